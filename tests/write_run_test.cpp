/*
 * Checks which commands write_run() gives the host for the chosen files and drives, and what the
 * screen shows before, during and after them. Bench builds a run as the menu leaves it; a test
 * then adds marks, settings, keys and sense answers, calls start() and reads back what the
 * scripted host recorded. All of that must be in place before start(), which plays the run to its
 * end and catches the ProgramEnd it throws. Screens are compared at three moments: at a key read,
 * at the start of a command and after the run. The last test takes the road through run_program()
 * instead.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "drives/drives.h"
#include "platform/platform.h"
#include "platform/screen_view.h"
#include "support/scripted_host.h"
#include "tools/write_run.h"

namespace velnosta {
namespace {

// Takes off the blanks that fill a row to the screen's width. Blanks at the left stay, so a text's
// column still counts in a comparison.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// A run that has left the menu: drives a:, b:, c: (floppy) and e: (FD RAM
// disk at index 3), the detailed display on, no bell, no key-wait.
struct Bench {
    // The order of these members matters: the platform is built over the host, and the run over
    // the platform.
    ScriptedHost host;
    Platform platform{host};
    RunState run{platform, {"velnosta"}};
    // No run ends with -1, so a write_run() that returned without throwing would fail the check in
    // start().
    int status = -1;

    Bench(ToolId tool, std::vector<std::string> files) {
        platform.open_screen();
        run.tool = tool;
        run.files = std::move(files);
        DriveAssignmentList bytes{};
        bytes[0] = 0x90;
        bytes[1] = 0x91;
        bytes[2] = 0x92;
        // Slot 4 stands for the letter e:. Slot 3 stays zero and the scan leaves no gap for it, so
        // e: becomes index 3 of the drive table, the number that mark() takes.
        bytes[4] = 0x98;
        scan_drive_list(bytes, run.drives);
        run.settings.detailed_display = kOn;
        run.settings.beep = kOff;
        run.settings.key_wait = kOff;
    }
    // Takes indexes of the drive table, not letters: 0 is a:, 3 is e:. It returns the bench so
    // that menu_text() can follow in the same statement.
    Bench& mark(std::initializer_list<int> indexes) {
        for (int d : indexes) run.drives.marks[std::size_t(d)] = 1;
        run.selection.marked_count = static_cast<std::int16_t>(indexes.size());
        return *this;
    }
    // Text left on the screen by the menu, so clearing shows.
    Bench& menu_text() {
        // Twelve rows, to stay above rows 13 to 15, where zolka has its status line and prompt.
        for (int row = 1; row <= 12; ++row) {
            platform.position_cursor(1, row);
            platform.print("menu row " + std::to_string(row));
        }
        return *this;
    }
    void start() {
        try {
            write_run(run);
        } catch (const ProgramEnd& end) {
            status = end.status;
        }
        // The status is 1 whether the run ended after its last write, at ESC or with no file at
        // all, so tests tell these apart by the commands and the screen.
        EXPECT_EQ(status, 1);
        EXPECT_EQ(host.finished_status, 1);
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> texts;
        for (const auto& command : host.commands) texts.push_back(command.text);
        return texts;
    }
    std::string row(int r) { return trimmed(row_text(platform.screen(), r)); }
    std::string command_row(std::size_t command, int r) const {
        // Rows count from 1, the recorded vector from 0. at() throws when fewer commands ran than
        // the test expects.
        return trimmed(host.commands.at(command).screen_rows.at(std::size_t(r - 1)));
    }
    // Row r of the screen as it stood at key read `read`.
    std::string key_read_row(std::size_t read, int r) const {
        // The recorded screen is one string with a newline between rows: for row 14 the first 13
        // lines are cut off the copy, then the text up to the next newline is taken. The tests
        // that use this set host.record_screens before start().
        std::string screen = host.keys_read_screens.at(read);
        for (int skip = 1; skip < r; ++skip) screen.erase(0, screen.find('\n') + 1);
        return trimmed(screen.substr(0, screen.find('\n')));
    }
    bool screen_blank() {
        for (int r = 1; r <= kScreenRows; ++r)
            if (!row(r).empty()) return false;
        return true;
    }
};

TEST(WriteRun, WhichFilesGoToWhichDrives) {
    struct Case {
        const char* what;
        int files;
        std::vector<int> marks;
        int cursor;
        std::vector<std::string> expected;
    };
    // Files go round the marked drives in table order, not in the order of marking: with indexes 0
    // and 2, files 1, 3 and 5 go to a:, 2 and 4 to c:. The table has four entries, 0 to 3, so
    // marks 5 and 6 lie behind its end; if no mark is left, the cursor's drive takes every file.
    const Case cases[] = {
        {"one file, nothing marked: the cursor's drive", 1, {}, 1, {"zolka /fd /f F1.HDM b:"}},
        {"one file, two marked: the first in drive order", 1, {2, 1}, 0, {"zolka /fd /f F1.HDM b:"}},
        {"five files over indexes 0 and 2",
         5,
         {0, 2},
         1,
         {"zolka /fd /f F1.HDM a:", "zolka /fd /f F2.HDM c:", "zolka /fd /f F3.HDM a:", "zolka /fd /f F4.HDM c:",
          "zolka /fd /f F5.HDM a:"}},
        {"two files on the cursor's drive marked by the menu",
         2,
         {1},
         1,
         {"zolka /fd /f F1.HDM b:", "zolka /fd /f F2.HDM b:"}},
        {"a mark beyond the drive table is never written to",
         3,
         {0, 5},
         1,
         {"zolka /fd /f F1.HDM a:", "zolka /fd /f F2.HDM a:", "zolka /fd /f F3.HDM a:"}},
        {"only marks beyond the drive table: the cursor's drive",
         2,
         {6},
         2,
         {"zolka /fd /f F1.HDM c:", "zolka /fd /f F2.HDM c:"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> files;
        for (int k = 1; k <= c.files; ++k) files.push_back("F" + std::to_string(k) + ".HDM");
        Bench bench(ToolId::zolka, files);
        bench.run.selection.cursor_index = static_cast<std::int16_t>(c.cursor);
        for (int d : c.marks) bench.mark({d});
        // Without text on the screen beforehand, the blank screen expected below would prove
        // nothing.
        bench.menu_text();
        bench.start();  // no key in the script: any prompt would throw
        EXPECT_EQ(bench.commands(), c.expected) << c.what;
        EXPECT_TRUE(bench.screen_blank()) << c.what;
    }
}

TEST(WriteRun, KeyWaitPromptsBeforeEveryWrite) {
    Bench bench(ToolId::zolka, {"A.HDM", "B.HDM", "C.HDM"});
    bench.mark({1});
    bench.run.settings.key_wait = kOn;
    bench.host.record_screens = true;
    // One key for each of the three prompts. Any key but ESC goes on.
    bench.host.type("x\x03 ");  // Ctrl-C is an ordinary key here
    bench.start();
    // Exactly one key read per file, checked first because the loop below looks into each of these
    // screens.
    ASSERT_EQ(bench.host.keys_read_screens.size(), 3u);
    const char* names[] = {"A.HDM", "B.HDM", "C.HDM"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string counter = "[" + std::to_string(i + 1) + "/3]";
        EXPECT_EQ(bench.key_read_row(i, 14),
                  std::string("ﾄﾞﾗｲﾌﾞ b: に ") + names[i] + " " + counter + " を書き込みます");
        EXPECT_EQ(bench.key_read_row(i, 15), "何かキーを押して下さい(ESCで終了)");
        EXPECT_EQ(bench.key_read_row(i, 13), "") << "the first status line is cleared";
        // When the write runs, the prompt has gone and the status line stands.
        EXPECT_EQ(bench.command_row(i, 13),
                  std::string("(現在 ") + names[i] + " " + counter + " を ﾄﾞﾗｲﾌﾞ b: に書き込み中)");
        EXPECT_EQ(bench.command_row(i, 14), "");
    }
    EXPECT_EQ(bench.commands().size(), 3u);
}

TEST(WriteRun, EscapeAtThePromptEndsWithoutWritingOrClearing) {
    Bench bench(ToolId::zolka, {"A.HDM", "B.HDM", "C.HDM"});
    bench.mark({0}).menu_text();
    bench.run.settings.key_wait = kOn;
    bench.host.type("\x1B");
    bench.start();
    EXPECT_TRUE(bench.commands().empty());
    // Neither the menu nor the prompt is wiped when the run is broken off.
    EXPECT_EQ(bench.row(1), "menu row 1");
    EXPECT_EQ(bench.row(14), "ﾄﾞﾗｲﾌﾞ a: に A.HDM [1/3] を書き込みます");
    EXPECT_EQ(bench.row(15), "何かキーを押して下さい(ESCで終了)");
}

TEST(WriteRun, StatusAndPromptRowsByTool) {
    struct Case {
        ToolId tool;
        int status_row;
        int prompt_row;
    };
    // dcp and dup98 have status line and prompt on the same row. There the exact text of the row,
    // compared when the command runs, also shows that no end of the prompt is left behind the
    // status line.
    for (const auto& c : {Case{ToolId::zolka, 13, 14}, Case{ToolId::dcp, 14, 14}, Case{ToolId::dup98, 11, 11},
                          Case{ToolId::vfl, 13, 14}}) {
        Bench bench(c.tool, {"G.IMG", "H.IMG"});
        bench.mark({0});
        bench.run.settings.key_wait = kOn;
        bench.host.record_screens = true;
        bench.host.type("  ");
        // Called while the command runs, with the screen as the child would find it.
        bench.host.on_command = [&](TextScreen& screen) {
            EXPECT_EQ(screen.cursor_column, 1);
            EXPECT_EQ(screen.cursor_row, c.status_row + 1) << "the child's output starts under the status line";
        };
        bench.start();
        const int tool = static_cast<int>(c.tool);
        // Looks at the second file, so the rows must also hold once a first command has run.
        EXPECT_EQ(bench.key_read_row(1, c.prompt_row), "ﾄﾞﾗｲﾌﾞ a: に H.IMG [2/2] を書き込みます") << tool;
        EXPECT_EQ(bench.command_row(1, c.status_row), "(現在 H.IMG [2/2] を ﾄﾞﾗｲﾌﾞ a: に書き込み中)") << tool;
    }
}

TEST(WriteRun, DetailedDisplayOnlyWhenOn) {
    struct Case {
        OnOffSetting setting;
        std::string row;
    };
    for (const auto& c :
         {Case{kOn, "(現在 GAME.DCP [1/1] を ﾄﾞﾗｲﾌﾞ c: に書き込み中)"}, Case{kOff, ""}, Case{kNotSet, ""}}) {
        // Drive c: is reached in both ways, by the cursor and by a mark, and the line has to be
        // the same.
        for (bool batch : {false, true}) {
            Bench bench(ToolId::dcp, {"GAME.DCP"});
            bench.run.settings.detailed_display = c.setting;
            bench.run.selection.cursor_index = 2;
            if (batch) bench.mark({2});
            // The cursor goes to row 15 even when row 14 stays empty, so the child's output starts
            // at the same place with or without the status line.
            bench.host.on_command = [](TextScreen& screen) { EXPECT_EQ(screen.cursor_row, 15); };
            bench.start();
            EXPECT_EQ(bench.command_row(0, 14), c.row) << c.setting << batch;
        }
    }
}

TEST(WriteRun, BellAfterEachRunOnlyWhenBeepIsOn) {
    struct Case {
        OnOffSetting beep;
        int bells;
    };
    for (const auto& c : {Case{kOn, 2}, Case{kOff, 0}, Case{kNotSet, 0}}) {
        Bench bench(ToolId::dk, {"A.2HD", "B.2HD"});
        bench.mark({0});
        bench.run.settings.beep = c.beep;
        std::vector<int> bells_at_command;
        bench.host.on_command = [&](TextScreen& screen) { bells_at_command.push_back(screen.bells_rung); };
        bench.start();
        EXPECT_EQ(bench.platform.screen().bells_rung, c.bells) << c.beep;
        // No bell has rung when the first command starts; at the second there is the one from the
        // first run, 2 / 2 = 1, or none with the beep off. The parentheses keep the macro from
        // splitting the list at its comma.
        EXPECT_EQ(bells_at_command, (std::vector<int>{0, c.bells / 2})) << "one bell per run, after it";
    }
}

TEST(WriteRun, EmptyFileTableEndsAtOnceWithoutClearing) {
    Bench bench(ToolId::zolka, {});
    bench.mark({0}).menu_text();
    bench.start();
    EXPECT_TRUE(bench.commands().empty());
    EXPECT_EQ(bench.row(1), "menu row 1");
    // The status line is written before the end of the table is noticed: no name between its two
    // blanks, and a count of 1/1.
    EXPECT_EQ(bench.row(13), "(現在  [1/1] を ﾄﾞﾗｲﾌﾞ a: に書き込み中)");
}

TEST(WriteRun, ScreenRestoredAfterEachRunButTheBottomRows) {
    Bench bench(ToolId::zolka, {"A.HDM", "B.HDM"});
    bench.mark({0}).menu_text();
    std::vector<bool> hidden_at_start;
    bench.host.on_command = [&](TextScreen& screen) {
        hidden_at_start.push_back(screen.cursor_hidden);
        // Thirty scrolls are more than the 25 rows, so nothing of the menu is left. With the X in
        // every row and the cursor switched on, this is a child that leaves nothing as it was.
        for (int i = 0; i < 30; ++i) screen.scroll_up();
        for (int row = 1; row <= kScreenRows; ++row) screen.put_cell(5, row, 0x00, 'X', text_attribute::kPlainWhite);
        screen.cursor_hidden = false;
    };
    bench.start();
    ASSERT_EQ(bench.host.commands.size(), 2u);
    // The screen as the second command found it, so after the first run was cleaned up and before
    // this child wrote.
    for (int r = 1; r <= 12; ++r) EXPECT_EQ(bench.command_row(1, r), "menu row " + std::to_string(r)) << r;
    // Rows 24 and 25 still carry the first child's X, in column 5 behind four blanks.
    EXPECT_EQ(bench.command_row(1, 24), "    X");
    EXPECT_EQ(bench.command_row(1, 25), "    X");
    // The first child found the cursor visible, the second found it hidden although the first had
    // left it on: it is switched off after a run, not put back to its earlier state.
    EXPECT_EQ(hidden_at_start, (std::vector<bool>{false, true})) << "the cursor is hidden after a run";
}

// Drive check before each batch write, with the sense answers of drive a:.
TEST(WriteRun, DriveCheck) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> answers;  // the last one stands
        std::string keys;
        int probes;
        bool written;
        std::string message;  // row 14 at the first key read, or at the end after ESC
    };
    const std::string not_ready = "ドライブの準備が出来ていません。   Drive=a:";
    const std::string protect = "ライト・プロテクトを外して下さい。 Drive=a:";
    // 0x60 and 0x10 bring up a message and wait for a key; 0x00 and 0x40 end the check and the
    // file is written. Each key but ESC leads to one more probe, so 0x10, 0x60, 0x00 takes two
    // keys and three probes.
    const Case cases[] = {
        {"ready", {0x00}, "", 1, true, ""},
        {"not ready, then ready", {0x60, 0x00}, " ", 2, true, not_ready},
        {"write-protected twice, then ready", {0x10, 0x10, 0x00}, "  ", 3, true, protect},
        {"not ready, then ESC", {0x60}, "\x1B", 1, false, not_ready},
        {"write-protected, then ESC", {0x10}, "\x1B", 1, false, protect},
        {"another status at the first probe", {0x40}, "", 1, true, ""},
        // The check ends at the other status; it never probes again unasked.
        {"another status after a message", {0x60, 0x40, 0x00}, " ", 2, true, not_ready},
        {"write-protected, then not ready, then ready", {0x10, 0x60, 0x00}, "  ", 3, true, protect},
    };
    for (const auto& c : cases) {
        Bench bench(ToolId::zolka, {"G.HDM"});
        bench.mark({0}).menu_text();
        bench.run.settings.drive_check = true;
        // Answers are filed by device address, and 0x90 is drive a:, the one marked.
        bench.host.sense_answers[0x90] = {c.answers.begin(), c.answers.end()};
        bench.host.record_screens = true;
        bench.host.type(c.keys);
        bench.start();
        EXPECT_EQ(bench.host.sense_calls.size(), std::size_t(c.probes)) << c.what;
        // No key may be left over: together with the probe count this shows that each message
        // waited exactly once.
        EXPECT_TRUE(bench.host.keys.empty()) << c.what;
        EXPECT_EQ(bench.commands().size(), c.written ? 1u : 0u) << c.what;
        if (c.message.empty()) {
            EXPECT_TRUE(bench.host.keys_read_screens.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(bench.host.keys_read_screens.empty()) << c.what;
        EXPECT_EQ(bench.key_read_row(0, 14), c.message) << c.what;
        EXPECT_EQ(bench.key_read_row(0, 15), "何かキーを押して下さい、再開します。(ESCで中断)") << c.what;
        // The status line is not there yet: the drive check comes before it.
        EXPECT_EQ(bench.key_read_row(0, 13), "") << c.what;
        if (!c.written) {
            // The message stays: the screen is not cleared.
            const ViewRow row = view_row(bench.platform.screen(), 14);
            // Both messages put "Drive" at index 35: 16 wide characters and 3 blanks, or 17 and 1,
            // make 35 columns.
            EXPECT_EQ(row[35].text + row[36].text + row[37].text, "Dri") << c.what;
            EXPECT_EQ(bench.row(1), "menu row 1") << c.what;
        }
    }
}

TEST(WriteRun, DriveCheckProbesMarkedFloppiesByIndexAndNeverRamDisks) {
    Bench bench(ToolId::dlh, {"A.DLZ", "B.DLZ", "C.DLZ", "D.DLZ"});
    bench.mark({1, 2, 3});
    bench.run.settings.drive_check = true;
    bench.start();
    std::vector<int> sensed;
    for (const auto& call : bench.host.sense_calls) sensed.push_back(call.device_address);
    // The files go to b:, c:, e: and b: again. The third goes to the RAM disk and is not probed,
    // so four writes make three calls.
    EXPECT_EQ(sensed, (std::vector<int>{0x91, 0x92, 0x91}));
    EXPECT_EQ(bench.commands().size(), 4u);
    EXPECT_EQ(bench.commands()[2], "dlh e /l0 /g0 C.DLZ e:");

    // The same bench with drive_check left alone: the writes to a floppy go ahead without a probe.
    Bench off(ToolId::dk, {"A.2HD", "B.2HD"});
    off.mark({0});
    off.start();
    EXPECT_TRUE(off.host.sense_calls.empty());
}

// The typical road through the whole program: one DCP image, Enter.
TEST(WriteRun, WholeProgramWritesOneImage) {
    ScriptedHost host;
    host.files["VELNOSTA.CFG"] = "dcp=2\n";
    host.drives.bytes[0] = 0x90;
    host.drives.bytes[1] = 0x91;
    // A single Enter accepts the menu as it stands, with the cursor on the first drive, so the
    // image goes to a:.
    host.type("\r");
    Platform platform(host);
    // Here the status comes back as a return value; there is no ProgramEnd to catch as in
    // Bench::start().
    EXPECT_EQ(run_program(platform, {"velnosta", "GAME.DCP"}), 1);
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].text, "dcp -t -e -b GAME.DCP a:");
    EXPECT_EQ(host.finished_status, 1);
    for (const auto& text : screen_rows(platform.screen())) EXPECT_EQ(trimmed(text), "");
}

}  // namespace
}  // namespace velnosta
