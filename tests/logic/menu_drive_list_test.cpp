/*
 * Scripts key presses against a menu of drives and compares the drive rows read back cell by cell
 * from the text screen. Most tests fill a table of configuration, keys and expected rows; a fresh
 * program run plays the keys until the script is used up, and the screen at that moment is judged.
 * A row is reduced to its label plus a suffix for the highlight, so one string comparison covers
 * text, mark and cursor position. One test leaves the screen aside and toggles marks directly on a
 * bare run state, to hold the running count against the marks themselves.
 */
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace velnosta::menu_test {
namespace {

// One byte stands for each drive letter from a: on, so these three give rows a:, b: and c:. A zero
// byte gives its letter no row, as the RAM disk test shows.
const std::vector<std::uint8_t> kThreeFloppies = {0x90, 0x91, 0x92};

// Each drive row's label, with " <" when all its cells carry the highlight
// look and " ?" when its cells disagree.
std::vector<std::string> drive_rows(TextScreen& screen, int drives, bool highlighted(TextScreen&, int, int)) {
    // The box's sides stand in columns 1 and 26, which leaves 24 inner cells. A count of 24 is a
    // full highlight and 0 is none; anything between gets " ?", which no expected row contains, so
    // a half-drawn highlight fails the comparison.
    std::vector<std::string> rows;
    for (int i = 0; i < drives; ++i) {
        const int row = i + 5;
        int lit = 0;
        for (int column = 2; column <= 25; ++column) lit += highlighted(screen, column, row) ? 1 : 0;
        rows.push_back(cells_text(screen, row, 2, 25) + (lit == 24 ? " <" : lit == 0 ? "" : " ?"));
    }
    return rows;
}

// These share one signature so that drive_rows can take the highlight's look as a function
// pointer.
bool cyan(TextScreen& screen, int column, int row) { return colour_at(screen, column, row) == kCyan; }
bool yellow(TextScreen& screen, int column, int row) { return colour_at(screen, column, row) == kYellow; }
bool reversed(TextScreen& screen, int column, int row) { return reversed_at(screen, column, row); }

struct KeyCase {
    const char* what;
    const char* configuration;
    std::vector<KeyEvent> keys;
    std::vector<std::string> rows;
};

KeyEvent key(char c) { return KeyEvent::byte(static_cast<std::uint8_t>(c)); }
const KeyEvent kUp = KeyEvent::editing_key(key_number::kCursorUp);
const KeyEvent kDown = KeyEvent::editing_key(key_number::kCursorDown);
const KeyEvent kLeft = KeyEvent::editing_key(key_number::kCursorLeft);

// Each label is exactly 24 columns wide, as drive_rows reads it. The star takes the place of the
// second blank, so marking a drive does not shift its text.
const char* const kA = "  Floppy Disk Drive a:  ";
const char* const kB = "  Floppy Disk Drive b:  ";
const char* const kC = "  Floppy Disk Drive c:  ";
const char* const kMarkedA = " *Floppy Disk Drive a:  ";
const char* const kMarkedB = " *Floppy Disk Drive b:  ";
const char* const kMarkedC = " *Floppy Disk Drive c:  ";
// Must append the same suffix as drive_rows does for a fully highlighted row.
std::string lit(const char* label) { return std::string(label) + " <"; }

void run_cases(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
        ProgramRun run(c.configuration, kThreeFloppies);
        run.host.keys.assign(c.keys.begin(), c.keys.end());
        run.start({"GAME.HDM"});
        // Running out of keys proves that the whole script was read and the menu still stands. A
        // failure here returns from run_cases, so the remaining cases of the table are skipped.
        ASSERT_TRUE(run.waited_for_key) << c.what;
        EXPECT_EQ(drive_rows(run.screen(), 3, cyan), c.rows) << c.what;
    }
}

TEST(DriveList, Moves) {
    run_cases({
        {"start on a:", "", {}, {lit(kA), kB, kC}},
        {"down", "", {kDown}, {kA, lit(kB), kC}},
        {"down past the last row", "", {kDown, kDown, kDown, kDown}, {kA, kB, lit(kC)}},
        {"up on row 0", "", {kUp}, {lit(kA), kB, kC}},
        {"down then up", "", {kDown, kDown, kUp}, {kA, lit(kB), kC}},
        {"2 and 8 move too", "", {key('2'), key('2'), key('8')}, {kA, lit(kB), kC}},
        {"left, 4 and 6 do nothing", "", {kLeft, key('4'), key('6')}, {lit(kA), kB, kC}},
    });
}

TEST(DriveList, Marking) {
    // With move on, space toggles and then steps down, so a repeated space reaches the next drive.
    // On the last row the highlight cannot step, and the second space undoes the first. For
    // "unmark after moving back": space marks a: and goes to b:, up returns to a:, space unmarks
    // a: and goes to b: again.
    run_cases({
        {"space with move on marks and moves down", "", {key(' ')}, {kMarkedA, lit(kB), kC}},
        {"two spaces mark two drives", "", {key(' '), key(' ')}, {kMarkedA, kMarkedB, lit(kC)}},
        {"space on the last row stays there", "", {kDown, kDown, key(' ')}, {kA, kB, lit(kMarkedC)}},
        {"space on the last row twice unmarks", "", {kDown, kDown, key(' '), key(' ')}, {kA, kB, lit(kC)}},
        {"space with move off stays", "move=off\n", {key(' ')}, {lit(kMarkedA), kB, kC}},
        {"move off, mark and unmark", "move=off\n", {key(' '), key(' ')}, {lit(kA), kB, kC}},
        {"move off on a middle row", "move=off\n", {kDown, key(' ')}, {kA, lit(kMarkedB), kC}},
        {"unmark after moving back", "", {key(' '), kUp, key(' ')}, {kA, lit(kB), kC}},
        {"dr=on shows both marks after the first redraw", "dr=on\n", {}, {lit(kMarkedA), kMarkedB, kC}},
        {"dr=on, unmark a:", "dr=on\n", {key(' ')}, {kA, lit(kMarkedB), kC}},
    });
}

TEST(DriveList, MarkToggleKeepsTheCounts) {
    MenuState state({0x90, 0x91, 0x92});
    // Keeps the highlight where the test puts it, so cursor_index alone decides which drive is
    // toggled.
    state.run.settings.move = false;
    mark_toggle(state.run);
    EXPECT_EQ(state.run.selection.marked_count, 1);
    EXPECT_TRUE(state.run.selection.any_marked());
    state.run.selection.cursor_index = 2;
    mark_toggle(state.run);
    EXPECT_EQ(state.run.selection.marked_count, 2);
    // The count goes 1, 2, 1, 0: drive 0 on, drive 2 on, drive 2 off, drive 0 off.
    mark_toggle(state.run);
    state.run.selection.cursor_index = 0;
    mark_toggle(state.run);
    EXPECT_EQ(state.run.selection.marked_count, 0);
    EXPECT_FALSE(state.run.selection.any_marked());
    EXPECT_EQ(state.run.drives.marks[0] + state.run.drives.marks[1] + state.run.drives.marks[2], 0);
}

TEST(DriveList, HighlightStyles) {
    struct Case {
        const char* configuration;
        bool (*look)(TextScreen&, int, int);
    };
    // The last case shows that cursor=0 takes precedence over a colour setting.
    const Case cases[] = {
        {"color=6\n", yellow},
        {"color=13\n", cyan},
        {"cursor=2\n", cyan},
        {"cursor=0\n", reversed},
        {"cursor=0\ncolor=6\n", reversed},
    };
    for (const auto& c : cases) {
        ProgramRun run(c.configuration, kThreeFloppies);
        run.host.type(" ");
        run.start({"GAME.HDM"});
        ASSERT_TRUE(run.waited_for_key) << c.configuration;
        EXPECT_EQ(drive_rows(run.screen(), 3, c.look), (std::vector<std::string>{kMarkedA, lit(kB), kC}))
            << c.configuration;
        // Every row stays white, in either style; the box's sides are untouched.
        for (int row = 5; row <= 7; ++row) {
            // In the colour styles the highlighted row carries the highlight's own colour, so
            // white is compared for the reverse style alone.
            if (c.look == reversed) {
                EXPECT_EQ(colour_at(run.screen(), 2, row), kWhite) << c.configuration;
            }
            EXPECT_FALSE(reversed_at(run.screen(), 1, row)) << c.configuration;
            EXPECT_FALSE(reversed_at(run.screen(), 26, row)) << c.configuration;
        }
    }
}

TEST(DriveList, RamDiskRowsKeepTheirLabel) {
    // The fifth byte belongs to e:, yet e: is the second row because the three zero bytes between
    // take none. It is also the last row, so the highlight stays on it after the space.
    ProgramRun run("", {0x90, 0x00, 0x00, 0x00, 0x9D});
    run.host.down().type(" ");
    run.start({"GAME.HDM"});
    ASSERT_TRUE(run.waited_for_key);
    EXPECT_EQ(drive_rows(run.screen(), 2, cyan),
              (std::vector<std::string>{"  Floppy Disk Drive a:  ", " *FD Ram Disk Drive e:   <"}));
}

}  // namespace
}  // namespace velnosta::menu_test
