/*
 * Checks the option panel to the right of the drive list: which values it starts with, which
 * letters switch them, and what a redraw leaves alone. Letters are queued in the host before
 * start, the program runs until it waits for another key, and the values are then read back from
 * the screen cells rather than from the settings. The set and order of options depend on the kind
 * of file given as argument, so the expected values are tied to the file name in the same case.
 */
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace velnosta::menu_test {
namespace {

// The value texts of the panel rows 4 onward.
std::vector<std::string> panel_values(TextScreen& screen, int rows) {
    // Row 4 holds the first option, so five values are read from rows 4 to 8. The cells are not
    // trimmed, which is why the text for on carries a leading space to fill three columns.
    std::vector<std::string> values;
    for (int row = 4; row < 4 + rows; ++row) values.push_back(cells_text(screen, row, 33, 35));
    return values;
}

struct LetterCase {
    const char* file;
    const char* configuration;
    const char* keys;
    std::vector<std::string> values;
};

constexpr const char* ON = " on";
constexpr const char* OFF = "off";

TEST(OptionPanel, LettersToggleOnlyTheirOwnToolsOption) {
    // A letter works in either case and flips its value, so "vV" ends where it began. Letters
    // without a row in the panel change nothing. With dcp=2 the eighth value starts on: "virghlwx"
    // leaves it on and "sT" turns it off, while -Pt=off starts it off and "t" turns it on.
    const LetterCase cases[] = {
        {"GAME.HDM", "", "", {OFF, ON, OFF, OFF, OFF}},
        {"GAME.HDM", "", "v", {ON, ON, OFF, OFF, OFF}},
        {"GAME.HDM", "", "vV", {OFF, ON, OFF, OFF, OFF}},
        {"GAME.HDM", "", "Fi", {OFF, OFF, OFF, OFF, ON}},
        {"GAME.HDM", "", "sxbcegnoltuhw", {OFF, ON, OFF, OFF, OFF}},
        {"GAME.DCP", "dcp=2\n", "sT", {OFF, OFF, OFF, ON, OFF, OFF, OFF, OFF, ON, ON}},
        {"GAME.DCP", "dcp=2\n-Pt=off\n", "", {OFF, OFF, OFF, OFF, OFF, OFF, OFF, OFF, ON, ON}},
        {"GAME.DCP", "dcp=2\n-Pt=off\n", "t", {OFF, OFF, OFF, OFF, OFF, OFF, OFF, ON, ON, ON}},
        {"GAME.DCP", "dcp=2\n", "virghlwx", {OFF, OFF, OFF, OFF, OFF, OFF, OFF, ON, ON, ON}},
        {"GAME.DCU", "", "xW", {OFF, OFF, OFF, OFF, ON, OFF, ON}},
        {"GAME.2HD", "", "c", {ON, OFF}},
        {"GAME.2HD", "", "S", {OFF, ON}},
        {"GAME.2HD", "", "afbeghilnortuvwx", {OFF, OFF}},
        {"GAME.DLZ", "", "v", {OFF, ON, OFF, OFF, OFF, OFF, OFF}},
        {"GAME.DLZ", "", "xs", {ON, OFF, OFF, OFF, OFF, OFF, ON}},
        {"GAME.DLZ", "", "hltg", {OFF, OFF, ON, ON, ON, ON, OFF}},
        {"GAME.VFL", "", "v", {ON}},
        {"GAME.VFL", "", "sfcx", {OFF}},
    };
    for (const auto& c : cases) {
        ProgramRun run(c.configuration);
        run.host.type(c.keys);
        run.start({c.file});
        ASSERT_TRUE(run.waited_for_key) << c.file << " " << c.keys;
        // The length of the expected list sets how many rows are read, so a panel with more rows
        // than expected is caught by the blank-row check that follows.
        EXPECT_EQ(panel_values(run.screen(), static_cast<int>(c.values.size())), c.values) << c.file << " " << c.keys;
        // The row below the last option stays empty.
        EXPECT_EQ(trimmed(cells_text(run.screen(), 4 + static_cast<int>(c.values.size()), 27, 80)), "")
            << c.file << " " << c.keys;
    }
}

// Panel rows as the screen shows them, one for each spacing the texts use.
TEST(OptionPanel, RowsAsShown) {
    struct Case {
        const char* file;
        int row;
        const char* text;
    };
    // The row is the option's place in the panel plus 3: i is the fifth option for GAME.HDM and so
    // stands in row 8.
    const Case cases[] = {
        {"GAME.HDM", 8, "i[off] : フォーマット時のinter-leave"},
        {"GAME.DCU", 7, "e[off] :EMSを（あっても）使用しない"},
        {"GAME.VFL", 4, "v[off] :FDの出力後照合(Verify)する"},
    };
    for (const auto& c : cases) {
        ProgramRun run;
        run.start({c.file});
        ASSERT_TRUE(run.waited_for_key) << c.file;
        EXPECT_EQ(trimmed(cells_text(run.screen(), c.row, 31, 80)), c.text) << c.file;
    }
}

// A redraw covers the three value columns only, in cyan.
TEST(OptionPanel, RedrawKeepsTheRestOfTheRow) {
    ProgramRun run("");
    run.host.type("c");
    run.start({"GAME.2HD"});
    ASSERT_TRUE(run.waited_for_key);
    // trimmed keeps leading blanks, so the four spaces between the frame and the option letter are
    // part of the expected text.
    EXPECT_EQ(trimmed(cells_text(run.screen(), 4, 27, 80)), "    c[ on] :不要クラスタを消去");
    EXPECT_EQ(colour_at(run.screen(), 32, 4), kWhite);
    for (int column = 33; column <= 35; ++column) EXPECT_EQ(colour_at(run.screen(), column, 4), kCyan);
    EXPECT_EQ(colour_at(run.screen(), 36, 4), kWhite);
    // The drive list is untouched: a: still highlighted, nothing marked.
    EXPECT_EQ(cells_text(run.screen(), 5, 1, 26), "│  Floppy Disk Drive a:  │");
    EXPECT_EQ(colour_at(run.screen(), 2, 5), kCyan);
}

TEST(OptionPanel, Dup98IgnoresEveryLetter) {
    ProgramRun quiet("");
    quiet.start({"GAME.DUP"});
    ProgramRun run("");
    run.host.type("abcefghilnorstuvwxABCEFGHILNORSTUVWX");
    run.start({"GAME.DUP"});
    ASSERT_TRUE(quiet.waited_for_key);
    ASSERT_TRUE(run.waited_for_key);
    // Text and attributes are compared separately, since a letter that changed just a colour would
    // leave the row texts equal.
    EXPECT_EQ(screen_rows(run.screen()), screen_rows(quiet.screen()));
    EXPECT_EQ(run.screen().planes.attributes, quiet.screen().planes.attributes);
}

}  // namespace
}  // namespace velnosta::menu_test
