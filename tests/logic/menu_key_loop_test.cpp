/*
 * Checks what the menu's key loop does with Enter, with a message left on rows 17 and 18, and with
 * Ctrl-C and Ctrl-Z. Enter's decision is tested on a bare run state: the loop either returns,
 * meaning the choice was accepted, or puts up a message and asks for another key, which the script
 * does not hold. The other tests start the whole program, usually bring it to a refusal or into
 * the preferences panel first, and then send the key in question. They judge the outcome by the
 * screen rows, the exit status and the host's record of suspends and commands.
 */
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace velnosta::menu_test {
namespace {

// The refusal for a batch in which some drive would have to take a second file while key-wait is
// not on. It fills both message rows, so a test that expects it gone has to look at 17 and 18.
const std::string kRefusal17 = "１ドライブで複数ファイル指定されています";
const std::string kRefusal18 = "[毎回ｷｰ入力待ち]をon にするか、VELNOSTA.CFG に -kw=on として下さい";

// The two drive messages differ in length but put "Drive=" in the same column: 16 full-width
// characters and three blanks here, 17 and one blank in the other, 35 columns either way.
std::string not_ready(const char* name) { return std::string("ドライブの準備が出来ていません。   Drive=") + name; }
std::string write_protected(const char* name) {
    return std::string("ライト・プロテクトを外して下さい。 Drive=") + name;
}

// The defaults describe a refused Enter with nothing marked and nothing probed, so each case names
// just what differs from that.
struct EnterCase {
    const char* what;
    std::vector<int> marked{};
    int files = 0;
    OnOffSetting key_wait = kOff;
    bool drive_check = false;
    int cursor = 0;
    // Judging by the cases, 0x60 reads as not ready and 0x10 as write-protected, while 0x40 and
    // 0x0F let the write go on.
    std::uint8_t sense = 0;  // what every drive answers
    // Expected:
    bool leaves = false;
    // Indexed by row of the drive list, not by letter: e: is index 2 because c: and d: are absent.
    std::vector<std::int16_t> marks = {0, 0, 0};  // a:, b:, e: afterwards
    std::string row17{};
    std::string row18{};
    // Empty means that Enter must not have probed a drive at all.
    std::vector<std::uint8_t> sensed{};  // the device addresses probed
};

// Drives a: and b: (floppy) and e: (FD RAM disk).
TEST(EnterValidation, MarksFilesKeyWaitAndDriveCheck) {
    // Three rules run through the table. More files than marked drives, an unmarked menu counting
    // as one drive, are refused unless key-wait is on: two drives take two files but not three.
    // When nothing is marked and the file count is not one, an accepted Enter marks the drive
    // under the cursor. The probe needs the drive check on, exactly one file and fewer than two
    // marks, and it goes to the drive under the cursor even when the mark is on another: marked a:
    // with the cursor on b: senses 0x91.
    const EnterCase cases[] = {
        // Nothing marked.
        {.what = "none, one file", .files = 1, .leaves = true},
        {.what = "none, two files, key-wait off", .files = 2, .row17 = kRefusal17, .row18 = kRefusal18},
        // Not set is not on: no imaging program here waits for the disk to be changed.
        {.what = "none, two files, key-wait not set",
         .files = 2,
         .key_wait = kNotSet,
         .cursor = 1,
         .row17 = kRefusal17,
         .row18 = kRefusal18},
        {.what = "none, two files, key-wait on", .files = 2, .key_wait = kOn, .leaves = true, .marks = {1, 0, 0}},
        {.what = "none, no file", .files = 0, .drive_check = true, .sense = 0x60, .leaves = true, .marks = {1, 0, 0}},
        // One marked.
        {.what = "one, one file, ready",
         .marked = {1},
         .files = 1,
         .drive_check = true,
         .leaves = true,
         .marks = {0, 1, 0},
         .sensed = {0x90}},
        {.what = "one, two files, key-wait off",
         .marked = {0},
         .files = 2,
         .marks = {1, 0, 0},
         .row17 = kRefusal17,
         .row18 = kRefusal18},
        {.what = "one, two files, key-wait not set",
         .marked = {1},
         .files = 2,
         .key_wait = kNotSet,
         .marks = {0, 1, 0},
         .row17 = kRefusal17,
         .row18 = kRefusal18},
        {.what = "one, two files, key-wait on",
         .marked = {0},
         .files = 2,
         .key_wait = kOn,
         .drive_check = true,
         .sense = 0x60,
         .leaves = true,
         .marks = {1, 0, 0}},
        {.what = "one, no file",
         .marked = {0},
         .files = 0,
         .drive_check = true,
         .cursor = 1,
         .sense = 0x60,
         .leaves = true,
         .marks = {1, 0, 0}},
        // Two marked: leave at once, no probe, unless one of them would take two files.
        {.what = "two, two files, key-wait off",
         .marked = {0, 1},
         .files = 2,
         .drive_check = true,
         .sense = 0x60,
         .leaves = true,
         .marks = {1, 1, 0}},
        {.what = "two, three files, key-wait off",
         .marked = {0, 1},
         .files = 3,
         .marks = {1, 1, 0},
         .row17 = kRefusal17,
         .row18 = kRefusal18},
        {.what = "two, four files, key-wait not set",
         .marked = {0, 1},
         .files = 4,
         .key_wait = kNotSet,
         .marks = {1, 1, 0},
         .row17 = kRefusal17,
         .row18 = kRefusal18},
        {.what = "two, four files, key-wait on",
         .marked = {0, 1},
         .files = 4,
         .key_wait = kOn,
         .drive_check = true,
         .sense = 0x60,
         .leaves = true,
         .marks = {1, 1, 0}},
        {.what = "two, one file, drive check",
         .marked = {0, 1},
         .files = 1,
         .drive_check = true,
         .sense = 0x60,
         .leaves = true,
         .marks = {1, 1, 0}},
        // The probe of a single file.
        {.what = "none, not ready",
         .files = 1,
         .drive_check = true,
         .cursor = 1,
         .sense = 0x60,
         .row17 = not_ready("b:"),
         .sensed = {0x91}},
        {.what = "none, write-protected",
         .files = 1,
         .drive_check = true,
         .sense = 0x10,
         .row17 = write_protected("a:"),
         .sensed = {0x90}},
        {.what = "one on a:, cursor on b: not ready",
         .marked = {0},
         .files = 1,
         .drive_check = true,
         .cursor = 1,
         .sense = 0x60,
         .marks = {1, 0, 0},
         .row17 = not_ready("b:"),
         .sensed = {0x91}},
        {.what = "one on b:, cursor on a: protected",
         .marked = {1},
         .files = 1,
         .key_wait = kOn,
         .drive_check = true,
         .sense = 0x10,
         .marks = {0, 1, 0},
         .row17 = write_protected("a:"),
         .sensed = {0x90}},
        {.what = "another status passes",
         .files = 1,
         .drive_check = true,
         .sense = 0x40,
         .leaves = true,
         .sensed = {0x90}},
        {.what = "low bits are not the status",
         .files = 1,
         .drive_check = true,
         .sense = 0x0F,
         .leaves = true,
         .sensed = {0x90}},
        {.what = "FD RAM disk is never probed",
         .files = 1,
         .drive_check = true,
         .cursor = 2,
         .sense = 0x60,
         .leaves = true},
        {.what = "drive check off", .files = 1, .sense = 0x60, .leaves = true},
    };
    for (const auto& c : cases) {
        MenuState state({0x90, 0x91, 0x00, 0x00, 0x98});
        state.set_files(c.files);
        state.run.settings.key_wait = c.key_wait;
        state.run.settings.drive_check = c.drive_check;
        // mark() raises marked_count along with the mark; setting the mark alone would leave the
        // two disagreeing before Enter is handled.
        for (int index : c.marked) state.mark(index);
        state.run.selection.cursor_index = static_cast<std::int16_t>(c.cursor);
        // All three addresses give the same answer, so the recorded calls, not the answer, show
        // which drive was probed.
        for (std::uint8_t address = 0x90; address <= 0x92; ++address) state.host.sense_answers[address] = {c.sense};
        state.host.type("\r");

        // A refused Enter makes the loop read again, and with the script empty that read throws,
        // which loop_returns reports as false.
        EXPECT_EQ(state.loop_returns(), c.leaves) << c.what;
        EXPECT_EQ((std::vector<std::int16_t>{state.run.drives.marks[0], state.run.drives.marks[1],
                                             state.run.drives.marks[2]}),
                  c.marks)
            << c.what;
        EXPECT_EQ(state.row(17), c.row17) << c.what;
        EXPECT_EQ(state.row(18), c.row18) << c.what;
        // Accepting and leaving a message are exact opposites here: an Enter that does not leave
        // the menu must have said why.
        EXPECT_EQ(state.run.message_pending, !c.leaves) << c.what;
        std::vector<std::uint8_t> sensed;
        for (const auto& call : state.host.sense_calls) sensed.push_back(call.device_address);
        EXPECT_EQ(sensed, c.sensed) << c.what;
        // The automatic mark has to raise the count as well as set the mark. A single file is
        // excepted, since it leaves the menu with no mark made.
        if (c.leaves && c.marked.empty() && c.files != 1) {
            EXPECT_EQ(state.run.selection.marked_count, 1) << c.what;
            EXPECT_TRUE(state.run.selection.any_marked()) << c.what;
        }
    }
}

// Both messages are tried, because their texts differ in length and the blanks before "Drive="
// have to make up for it.
TEST(EnterValidation, DriveStandsInColumn36) {
    for (std::uint8_t status : {std::uint8_t{0x60}, std::uint8_t{0x10}}) {
        MenuState state;
        state.set_files(1);
        state.run.settings.drive_check = true;
        state.host.sense_answers[0x90] = {status};
        state.host.type("\r");
        EXPECT_FALSE(state.loop_returns());
        EXPECT_EQ(cells_text(state.platform.screen(), 17, 36, 43), "Drive=a:") << int(status);
    }
}

// The automatic mark shows on its row, which stays highlighted.
TEST(EnterValidation, AutomaticMarkIsShown) {
    MenuState state({0x90, 0x91});
    // Two files with key-wait on and no drive marked is the combination that makes Enter place the
    // mark itself. With the cursor at index 1 it lands on b:, which is screen row 6.
    state.set_files(2);
    state.run.settings.key_wait = kOn;
    state.run.selection.cursor_index = 1;
    state.host.type("\r");
    EXPECT_TRUE(state.loop_returns());
    EXPECT_EQ(cells_text(state.platform.screen(), 6, 2, 25), " *Floppy Disk Drive b:  ");
    EXPECT_EQ(colour_at(state.platform.screen(), 2, 6), kCyan);
}

// After a refusal: which keys clear the message, and which leave it.
TEST(MenuKeyLoop, PendingMessage) {
    struct Case {
        const char* what;
        std::vector<KeyEvent> keys;
        bool message_stays;
    };
    const KeyEvent up = KeyEvent::editing_key(key_number::kCursorUp);
    const KeyEvent down = KeyEvent::editing_key(key_number::kCursorDown);
    const KeyEvent right = KeyEvent::editing_key(key_number::kCursorRight);
    const KeyEvent left = KeyEvent::editing_key(key_number::kCursorLeft);
    const auto byte = [](char c) { return KeyEvent::byte(static_cast<std::uint8_t>(c)); };
    // A key clears the message if it moves the highlight, toggles a mark or opens the panel. A key
    // without such an effect leaves it, so up counts as idle on the first row. In the "down, down"
    // case the first press moves from a: to b: and has already cleared the message when the second
    // finds no further row.
    const Case cases[] = {
        {"option letters", {byte('f'), byte('T'), byte('z')}, true},
        {"up on row 0", {up}, true},
        {"down, then down on the last row", {down, down}, false},
        {"left, 4 and 6", {left, byte('4'), byte('6')}, true},
        {"down", {down}, false},
        {"2", {byte('2')}, false},
        {"space", {byte(' ')}, false},
        {"right opens the panel", {right}, false},
    };
    for (const auto& c : cases) {
        ProgramRun run("dcp=2\n-kw=off\n");
        // Two files and no marked drive with key-wait off: this Enter is refused and puts up the
        // message. The case's own keys must be queued behind it.
        run.host.type("\r");
        run.host.keys.insert(run.host.keys.end(), c.keys.begin(), c.keys.end());
        run.start({"ONE.DCP", "TWO.DCP"});
        ASSERT_TRUE(run.waited_for_key) << c.what;
        EXPECT_EQ(run.row(17), c.message_stays ? kRefusal17 : "") << c.what;
        EXPECT_EQ(run.row(18), c.message_stays ? kRefusal18 : "") << c.what;
        // Clearing the message area leaves DCP's last option row alone.
        if (c.keys.front() != right) {
            // Column 27 is the first one right of the drive box. The row is compared only while
            // the panel stays closed.
            EXPECT_EQ(trimmed(cells_text(run.screen(), 13, 27, 80)), "    b[ on] :コピー終了時にベルを鳴らす")
                << c.what;
        }
    }
}

TEST(MenuKeyLoop, DownOnTheLastRowKeepsTheMessage) {
    ProgramRun run("-kw=off\n");
    // The first down reaches b:, the last of the two default drives, before Enter is refused. The
    // second down then has nowhere to go, unlike the same key in the table above, which starts
    // from a:.
    run.host.down().type("\r").down();
    run.start({"ONE.HDM", "TWO.HDM"});
    ASSERT_TRUE(run.waited_for_key);
    EXPECT_EQ(run.row(17), kRefusal17);
}

// Ctrl-C at a key read of the menu or of the preferences panel ends the run
// with the break message below the menu.
TEST(MenuKeyLoop, CtrlCReachesTheBreakHandler) {
    struct Case {
        const char* what;
        const char* configuration;
        std::vector<std::string> files;
        bool open_panel;
    };
    const Case cases[] = {
        {"menu", "", {"GAME.HDM"}, false},
        {"menu with a pending message", "-kw=off\n", {"ONE.HDM", "TWO.HDM"}, false},
        {"preferences panel", "", {"GAME.HDM"}, true},
    };
    for (const auto& c : cases) {
        ProgramRun run(c.configuration);
        // Two files are given only where key-wait is off, so this Enter leaves the refusal
        // standing when Ctrl-C arrives.
        if (c.files.size() > 1) run.host.type("\r");
        if (c.open_panel) run.host.right();
        // In the menu, q also ends the run with a failure status but writes nothing on row 17.
        // Should Ctrl-C be ignored there, the run would still end, and the check for the break
        // message would tell the two apart.
        run.host.type("\x03").type("q");
        run.start(c.files);
        EXPECT_FALSE(run.waited_for_key) << c.what;
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.row(17), "強制終了します") << c.what;
        // The refusal used this row too, so the break has to clear it and not just overwrite row
        // 17.
        EXPECT_EQ(run.row(18), "") << c.what;
        EXPECT_EQ(cells_text(run.screen(), 4, 1, 26), "╭────────────────────────╮") << c.what;
    }
}

// Ctrl-Z in the menu and in the preferences panel, where no key of theirs
// has that code, asks for a job-control suspend and changes nothing on the
// screen; at a prompt that waits for any key it is a key like any other.
TEST(MenuKeyLoop, CtrlZSuspendsInTheMenuAndThePanelAndAnswersAPrompt) {
    struct Case {
        const char* what;
        const char* configuration;
        std::vector<std::string> files;
        std::string keys;  // typed after the menu is up
        int suspends;
        std::size_t commands;
    };
    // Two Ctrl-Z in the panel show that it goes on reading keys after the first suspend. At the
    // prompt, space marks a:, Enter is accepted because key-wait is on, and Ctrl-Z answers the
    // first prompt: one command runs, no suspend is counted, and the run stops at the prompt for
    // the second file.
    const Case cases[] = {
        {"menu", "", {"GAME.HDM"}, "\x1A", 1, 0},
        {"menu with a pending message", "-kw=off\n", {"ONE.HDM", "TWO.HDM"}, "\r\x1A", 1, 0},
        {"preferences panel", "", {"GAME.HDM"}, "\x1A\x1A", 2, 0},
        {"key-wait prompt", "-kw=on\n", {"ONE.HDM", "TWO.HDM"}, " \r\x1A", 0, 1},
    };
    for (const auto& c : cases) {
        ProgramRun run(c.configuration);
        // Queued ahead of the typed keys, so the panel is already open when the first Ctrl-Z is
        // read.
        if (std::string(c.what) == "preferences panel") run.host.right();
        run.host.type(c.keys);
        run.start(c.files);
        // A suspend must return to the key read it came from, so the run still ends by asking for
        // a key beyond the script.
        ASSERT_TRUE(run.waited_for_key) << c.what;
        EXPECT_EQ(run.host.suspends, c.suspends) << c.what;
        EXPECT_EQ(run.host.commands.size(), c.commands) << c.what;
        // The prompt case is left out, since by then a write has run and the screen is no longer
        // the untouched menu.
        if (c.suspends > 0) {
            EXPECT_EQ(cells_text(run.screen(), 4, 1, 26), "╭────────────────────────╮") << c.what;
            EXPECT_EQ(run.row(17), c.files.size() > 1 ? kRefusal17 : "") << c.what << ": the message stays";
        }
    }
}

}  // namespace
}  // namespace velnosta::menu_test
