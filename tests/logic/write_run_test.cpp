#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "contract/outcome_line.h"
#include "contract/sjis.h"
#include "driver/driver.h"
#include "drives/drives.h"
#include "imager/exit_status.h"
#include "platform/platform.h"
#include "platform/screen_view.h"
#include "support/scripted_host.h"
#include "support/test_support.h"
#include "tools/write_outcome.h"
#include "tools/write_run.h"

namespace velnosta {
namespace {

using testing::trimmed;

// A run that has left the menu: drives a:, b:, c: (floppy) and e: (FD RAM
// disk at index 3), the detailed display on, no bell, no key-wait.
struct Bench {
    ScriptedHost host;
    Platform platform{host};
    RunState run{platform, {"velnosta"}};
    int status = -1;

    Bench(ToolId tool, std::vector<std::string> files) {
        platform.open_screen();
        run.tool = tool;
        run.files = std::move(files);
        DriveAssignmentList bytes{};
        bytes[0] = 0x90;
        bytes[1] = 0x91;
        bytes[2] = 0x92;
        bytes[4] = 0x98;
        scan_drive_list(bytes, run.drives);
        run.settings.detailed_display = kOn;
        run.settings.beep = kOff;
        run.settings.key_wait = kOff;
    }
    Bench& mark(const std::vector<int>& indexes) {
        for (int d : indexes) run.drives.marks[std::size_t(d)] = 1;
        run.selection.marked_count = static_cast<std::int16_t>(indexes.size());
        return *this;
    }
    // What backs each drive, in the drive table the commands are handed and in the log.
    Bench& backed(const std::map<std::string, std::string>& paths) {
        for (const auto& [drive, path] : paths) {
            host.backings[drive] = path;
            host.drives.backings.push_back({drive[0], 0x90, path});
        }
        return *this;
    }
    // Text left on the screen by the menu, so clearing shows.
    Bench& menu_text() {
        for (int row = 1; row <= 12; ++row) {
            platform.position_cursor(1, row);
            platform.print("menu row " + std::to_string(row));
        }
        return *this;
    }
    // Runs the write run to its end; a run that reaches its last write with
    // every command succeeding ends with success, any other with failure.
    void start(int expected_status = kSuccessStatus) {
        try {
            write_run(run);
        } catch (const ProgramEnd& end) {
            status = end.status;
        }
        EXPECT_EQ(status, expected_status);
        EXPECT_EQ(host.finished_status, expected_status);
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> texts;
        for (const auto& command : host.commands) texts.push_back(command.text);
        return texts;
    }
    std::string row(int r) { return trimmed(row_text(platform.screen(), r)); }
    std::string command_row(std::size_t command, int r) const {
        return trimmed(host.commands.at(command).screen_rows.at(std::size_t(r - 1)));
    }
    // Row r of the screen as it stood at key read `read`.
    std::string key_read_row(std::size_t read, int r) const {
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
        bench.menu_text();
        // Enter's check is given each write as the run then makes it.
        bench.host.check_answers = {ImageCheck{ImageCheck::Outcome::passed, {}, {}}};
        EXPECT_TRUE(images_writable(bench.run)) << c.what;
        bench.start();  // no key in the script: any prompt would throw
        EXPECT_EQ(bench.commands(), c.expected) << c.what;
        EXPECT_TRUE(bench.screen_blank()) << c.what;
        ASSERT_EQ(bench.host.checks.size(), 1u) << c.what;
        std::vector<std::string> checked;
        for (const PlannedWrite& write : bench.host.checks[0].writes)
            checked.push_back(write.command.substr(0, write.command.rfind(' ') + 1) + write.drive);
        EXPECT_EQ(checked, c.expected) << c.what;
    }
}

TEST(WriteRun, KeyWaitPromptsBeforeEveryWrite) {
    Bench bench(ToolId::zolka, {"A.HDM", "B.HDM", "C.HDM"});
    bench.mark({1});
    bench.run.settings.key_wait = kOn;
    bench.host.record_screens = true;
    bench.host.type("x\x03 ");  // Ctrl-C is an ordinary key here
    bench.start();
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
    bench.start(kFailureStatus);
    EXPECT_TRUE(bench.commands().empty());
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
    for (const auto& c : {Case{ToolId::zolka, 13, 14}, Case{ToolId::dcp, 14, 14}, Case{ToolId::dup98, 11, 11},
                          Case{ToolId::vfl, 13, 14}}) {
        Bench bench(c.tool, {"G.IMG", "H.IMG"});
        bench.mark({0});
        bench.run.settings.key_wait = kOn;
        bench.host.record_screens = true;
        bench.host.type("  ");
        bench.host.on_command = [&](TextScreen& screen) {
            EXPECT_EQ(screen.cursor_column, 1);
            EXPECT_EQ(screen.cursor_row, c.status_row + 1) << "the child's output starts under the status line";
        };
        bench.start();
        const int tool = static_cast<int>(c.tool);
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
        for (bool batch : {false, true}) {
            Bench bench(ToolId::dcp, {"GAME.DCP"});
            bench.run.settings.detailed_display = c.setting;
            bench.run.selection.cursor_index = 2;
            if (batch) bench.mark({2});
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
        EXPECT_EQ(bells_at_command, (std::vector<int>{0, c.bells / 2})) << "one bell per run, after it";
    }
}

TEST(WriteRun, EmptyFileTableEndsAtOnceWithoutClearing) {
    Bench bench(ToolId::zolka, {});
    bench.mark({0}).menu_text();
    bench.start(kFailureStatus);
    EXPECT_TRUE(bench.commands().empty());
    EXPECT_EQ(bench.row(1), "menu row 1");
    EXPECT_EQ(bench.row(13), "(現在  [1/1] を ﾄﾞﾗｲﾌﾞ a: に書き込み中)");
}

TEST(WriteRun, ScreenRestoredAfterEachRunButTheBottomRows) {
    Bench bench(ToolId::zolka, {"A.HDM", "B.HDM"});
    bench.mark({0}).menu_text();
    std::vector<bool> hidden_at_start;
    bench.host.on_command = [&](TextScreen& screen) {
        hidden_at_start.push_back(screen.cursor_hidden);
        for (int i = 0; i < 30; ++i) screen.scroll_up();
        for (int row = 1; row <= kScreenRows; ++row) screen.put_cell(5, row, 0x00, 'X', text_attribute::kPlainWhite);
        screen.cursor_hidden = false;
    };
    bench.start();
    ASSERT_EQ(bench.host.commands.size(), 2u);
    for (int r = 1; r <= 12; ++r) EXPECT_EQ(bench.command_row(1, r), "menu row " + std::to_string(r)) << r;
    // Row 24 as the child left it; row 25 too, until what became of the write is told there.
    EXPECT_EQ(bench.command_row(1, 24), "    X");
    EXPECT_EQ(bench.command_row(1, 25), "A.HDM to a: done (exit status 0)");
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
        bench.host.sense_answers[0x90] = {c.answers.begin(), c.answers.end()};
        bench.host.record_screens = true;
        bench.host.type(c.keys);
        bench.start(c.written ? kSuccessStatus : kFailureStatus);
        EXPECT_EQ(bench.host.sense_calls.size(), std::size_t(c.probes)) << c.what;
        EXPECT_TRUE(bench.host.keys.empty()) << c.what;
        EXPECT_EQ(bench.commands().size(), c.written ? 1u : 0u) << c.what;
        if (c.message.empty()) {
            EXPECT_TRUE(bench.host.keys_read_screens.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(bench.host.keys_read_screens.empty()) << c.what;
        EXPECT_EQ(bench.key_read_row(0, 14), c.message) << c.what;
        EXPECT_EQ(bench.key_read_row(0, 15), "何かキーを押して下さい、再開します。(ESCで中断)") << c.what;
        EXPECT_EQ(bench.key_read_row(0, 13), "") << c.what;
        if (!c.written) {
            // The message stays: the screen is not cleared.
            const ViewRow row = view_row(bench.platform.screen(), 14);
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
    EXPECT_EQ(sensed, (std::vector<int>{0x91, 0x92, 0x91}));
    EXPECT_EQ(bench.commands().size(), 4u);
    EXPECT_EQ(bench.commands()[2], "dlh e /l0 /g0 C.DLZ e:");

    Bench off(ToolId::dk, {"A.2HD", "B.2HD"});
    off.mark({0});
    off.start();
    EXPECT_TRUE(off.host.sense_calls.empty());
}

// Success only for a run that reached its last write with every command
// ending in status 0: a failed, killed or unstarted command anywhere, or an
// end before the last write, is a failure.
TEST(WriteRun, TheExitStatusTellsSuccessFromFailure) {
    struct Case {
        const char* what;
        int files;
        std::vector<int> marks;
        std::vector<CommandResult> results;  // the commands' in turn; the rest succeed
        std::string keys;                    // at the key-wait prompts, when there are any
        std::size_t commands;
        int status;
    };
    const Case cases[] = {
        {"a single write", 1, {}, {}, "", 1, kSuccessStatus},
        {"a single write that fails", 1, {}, {CommandResult::exited(13)}, "", 1, kFailureStatus},
        {"a batch", 3, {0, 1}, {}, "", 3, kSuccessStatus},
        {"a batch whose middle write fails",
         3,
         {0, 1},
         {CommandResult(), CommandResult::exited(12)},
         "",
         3,
         kFailureStatus},
        {"a batch whose last write fails",
         3,
         {0},
         {CommandResult(), CommandResult(), CommandResult::exited(1)},
         "",
         3,
         kFailureStatus},
        {"a command killed by Ctrl-C", 2, {0}, {CommandResult::killed(SIGINT)}, "", 2, kFailureStatus},
        {"a command that could not start", 2, {0}, {CommandResult::not_started(ENOMEM)}, "", 2, kFailureStatus},
        {"ESC at the second prompt after a good write", 2, {0}, {}, " \x1B", 1, kFailureStatus},
        {"every prompt answered", 2, {0}, {}, "  ", 2, kSuccessStatus},
    };
    // A command log that cannot be written changes nothing.
    {
        Bench bench(ToolId::zolka, {"F1.HDM", "F2.HDM"});
        bench.mark({0});
        bench.host.log_refusal = "the command log /x/log cannot be written: No space left on device";
        bench.start(kSuccessStatus);
    }
    for (const auto& c : cases) {
        std::vector<std::string> files;
        for (int k = 1; k <= c.files; ++k) files.push_back("F" + std::to_string(k) + ".HDM");
        Bench bench(ToolId::zolka, files);
        bench.mark(c.marks);
        if (!c.keys.empty()) bench.run.settings.key_wait = kOn;
        bench.host.type(c.keys);
        bench.host.command_results = {c.results.begin(), c.results.end()};
        SCOPED_TRACE(c.what);
        bench.start(c.status);
        EXPECT_EQ(bench.host.commands.size(), c.commands);
    }
}

// What became of each command, against row 25 after it, the command log and
// the closing lines: three files over a: and b:, the second one's command
// coming to `outcome`. A program that is not velnosta's imager gives only
// how it ended.
TEST(WriteRun, WhatBecameOfEachCommandIsShownLoggedAndToldAtTheEnd) {
    struct Case {
        CommandResult outcome;
        std::string text;  // "" for a success
    };
    std::vector<Case> cases = {{CommandResult::exited(0), ""}};
    for (const auto& status : imager::kExitStatusNames)
        if (status.status != imager::ExitStatus::written)
            cases.push_back(
                {CommandResult::exited(int(status.status)), "exit status " + std::to_string(int(status.status))});
    cases.push_back({CommandResult::exited(127), "exit status 127"});
    cases.push_back({CommandResult::killed(SIGKILL), "killed by signal SIGKILL"});
    cases.push_back({CommandResult::killed(SIGSEGV), "killed by signal SIGSEGV"});
    cases.push_back({CommandResult::killed(77), "killed by signal 77"});
    cases.push_back({CommandResult::not_started(ENOMEM), "not started: Cannot allocate memory"});
    cases.push_back({CommandResult::not_started(EAGAIN), "not started: Resource temporarily unavailable"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The second file's name holds a control byte: shown escaped everywhere.
        Bench bench(ToolId::zolka, {"F1.HDM",
                                    "F\x1B"
                                    "2.HDM",
                                    "F3.HDM"});
        bench.mark({0, 1}).menu_text();
        bench.host.backings = {{"a:", "/drives/a.img"}, {"b:", "/drives/b\tx.img"}};
        bench.host.command_results = {CommandResult::exited(0), c.outcome, CommandResult::exited(0)};
        bench.host.on_command = [](TextScreen& screen) {
            for (int column = 1; column <= 5; ++column) screen.put_cell(column, kScreenRows, 0x00, 'c', 0xE1);
        };
        bench.start(c.text.empty() ? kSuccessStatus : kFailureStatus);
        ASSERT_EQ(bench.host.commands.size(), 3u);
        EXPECT_EQ(bench.command_row(1, 25), "F1.HDM to a: done (exit status 0)");
        const std::string failure = "F\\x1B2.HDM to b: failed (" + c.text + ")";
        EXPECT_EQ(bench.command_row(2, 25), c.text.empty() ? "F\\x1B2.HDM to b: done (exit status 0)" : failure);
        EXPECT_EQ(bench.command_row(2, 24), "") << "the line stays on row 25";
        const std::string time(ScriptedHost::kLogTime);
        const std::vector<std::string> log = {
            time + "\tF1.HDM\ta:\t/drives/a.img\tzolka /fd /f F1.HDM a:\texit status 0\n",
            time + "\tF\\x1B2.HDM\tb:\t/drives/b\\x09x.img\tzolka /fd /f 'F\\x1B2.HDM' b:\t" +
                (c.text.empty() ? "exit status 0" : c.text) + "\n",
            time + "\tF3.HDM\ta:\t/drives/a.img\tzolka /fd /f F3.HDM a:\texit status 0\n",
        };
        EXPECT_EQ(bench.host.log, log);
        // Every write after the end, in order, the failed one as row 25 told it.
        EXPECT_EQ(bench.host.after_screen, "velnosta: F1.HDM to a: done (exit status 0)\nvelnosta: " +
                                               (c.text.empty() ? "F\\x1B2.HDM to b: done (exit status 0)" : failure) +
                                               "\nvelnosta: F3.HDM to a: done (exit status 0)\nvelnosta: " +
                                               (c.text.empty() ? "3 written" : "2 written") + " (0 verified), " +
                                               (c.text.empty() ? "0" : "1") + " failed\n");
    }
}

// Row 25 takes whole characters: a double-byte one that would end past its
// last column goes, rather than leave a lead byte the console would join to
// what is printed next.
TEST(WriteRun, RowTwentyFiveIsCutBetweenCharacters) {
    const struct {
        const char* what;
        std::string text;
        std::size_t bytes;
        std::string cut;
    } cases[] = {
        {"ASCII", "GAME.HDM to a:", 8, "GAME.HDM"},
        {"a pair that ends at the cut", sjis("ab表c"), 4, sjis("ab表")},
        {"a pair across the cut", sjis("ab表c"), 3, "ab"},
        {"half-width katakana, a byte each", sjis("ﾄﾞﾗｲﾌﾞ"), 3, sjis("ﾄﾞﾗ")},
        {"a half-width ruled line, two bytes",
         "a\x86\x44"
         "b",
         2, "a"},
        {"a lead byte alone at the end", "ab\x95", 3, "ab\x95"},
        {"shorter than the cut", "ab", 79, "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(shift_jis_cut(c.text, c.bytes), c.cut) << c.what;

    // A command not found, with the note on why velnosta's imager was not on
    // PATH in Japanese: the row ends at the pair that would cross column 79.
    Bench bench(ToolId::zolka, {"X.HDM", "Y.HDM"});
    bench.mark({0});
    bench.host.program_note = sjis("全角の説明が続きます全角の説明が続きます");
    bench.host.command_results = {CommandResult::exited(127), CommandResult::exited(0)};
    bench.start(kFailureStatus);
    // Row 25 as the next command found it.
    const std::string row = "X.HDM to a: failed (exit status 127: not found; " + bench.host.program_note + ")";
    ASSERT_TRUE(is_shift_jis_lead(std::uint8_t(row[kOutcomeColumns - 1]))) << "a pair crosses the last column";
    EXPECT_EQ(bench.command_row(1, 25), sjis_to_utf8(row.substr(0, kOutcomeColumns - 1)));
    EXPECT_EQ(bench.host.after_screen.find("velnosta: " + row + "\n"), 0u) << "the end tells it whole";
}

ImagerOutcome told(int status, const char* cause, const char* advice, const char* reason) {
    ImagerOutcome outcome;
    outcome.status = status;
    outcome.cause = cause;
    outcome.advice = advice;
    outcome.reason = reason;
    outcome.verified = ImagerOutcome::Verified::no;
    return outcome;
}

// The word as the imager gives it for the write of `image` to `drive`, believed as velnosta believes it.
CommandResult with_word(CommandResult result, ImagerOutcome word, const std::string& image, const std::string& drive) {
    word.image = image;
    word.drive = drive;
    result.believe(word, {image, drive});
    return result;
}

// velnosta-imager's word, where it agrees with how the command ended: row 25
// says the cause and the advice (the name shortened first); the closing
// lines the same for every write, whole, and below a failure what its reason
// adds; the log the words with the whole reason; the tally what was written
// and verified.
TEST(WriteRun, TheImagersWordIsShownWithItsCauseAndAdvice) {
    ImagerOutcome verified = told(0, "written", "", "A.HDM (raw 2HD) -> a: (/d/a.img): 1261568 bytes written");
    verified.verified = ImagerOutcome::Verified::yes;
    const std::string long_name = std::string(70, 'L') + ".HDM";
    const ImagerOutcome geometry = told(13, "wrong geometry", "format the disk (ufiformat -f 1232 /dev/sdb)",
                                        (long_name + ": drive b: (/dev/sdb) holds 2880 sectors of 512 bytes").c_str());
    ImagerOutcome part = told(15, "I/O error", "check the disk, try again", "C.HDM: drive a: (/d/a.img): writing");
    part.tracks_written = 37;
    part.tracks_total = 154;
    const ImagerOutcome unverified = told(0, "written", "", "D.HDM (raw 2HD) -> b: (/dev/sdb): 1261568 bytes written");
    // A wrapper that ran the imaging program and then failed ends otherwise than the line says.
    const ImagerOutcome wrapped = told(0, "written", "", "E.HDM (raw 2HD) -> a: (/d/a.img): 1261568 bytes written");
    // The longest words row 25 holds whole, and longer ones (a device's long name in the advice).
    ImagerOutcome longest = told(15, "broken off by SIGTERM", "write it again", "F.HDM: stopped");
    longest.signal = SIGTERM;
    longest.status = -1;
    longest.tracks_written = 153;
    longest.tracks_total = 154;
    ASSERT_EQ(outcome_in_few_words(longest).size(), kFewWordsBytes);
    const ImagerOutcome longer =
        told(13, "wrong geometry", "losetup --sector-size 1024 /dev/disk/by-id/usb-A-FLOPPY-0:0",
             "G.HDM: the disk has 512-byte sectors");
    ASSERT_GT(outcome_in_few_words(longer).size(), kFewWordsBytes);
    Bench bench(ToolId::zolka, {"A.HDM", long_name, "C.HDM", "E.HDM", "D.HDM", long_name, "G.HDM", "H.HDM"});
    bench.mark({0, 1}).backed({{"a:", "/d/a.img"}, {"b:", "/dev/sdb"}});
    bench.host.command_results = {with_word(CommandResult::exited(0), verified, "A.HDM", "a:"),
                                  with_word(CommandResult::exited(13), geometry, long_name, "b:"),
                                  with_word(CommandResult::exited(15), part, "C.HDM", "a:"),
                                  with_word(CommandResult::exited(1), wrapped, "E.HDM", "b:"),
                                  with_word(CommandResult::exited(0), unverified, "D.HDM", "a:"),
                                  with_word(CommandResult::killed(SIGTERM), longest, long_name, "b:"),
                                  with_word(CommandResult::exited(13), longer, "G.HDM", "a:")};
    bench.start(kFailureStatus);
    ASSERT_EQ(bench.host.commands.size(), 8u);
    EXPECT_EQ(bench.command_row(1, 25), "A.HDM to a: written, verified");
    // Shortened to the 79 columns the row takes: the name, never the cause or the advice.
    const std::string tail = ".HDM to b: wrong geometry: format the disk (ufiformat -f 1232 /dev/sdb)";
    EXPECT_EQ(bench.command_row(2, 25), "..." + std::string(79 - 3 - tail.size(), 'L') + tail);
    EXPECT_EQ(bench.command_row(3, 25), "C.HDM to a: I/O error, 37 of 154 tracks written: check the disk, try again");
    EXPECT_EQ(bench.command_row(4, 25), "E.HDM to b: failed (exit status 1)");
    EXPECT_EQ(bench.command_row(5, 25), "D.HDM to a: written, not verified");
    EXPECT_EQ(bench.command_row(6, 25),
              "...L.HDM to b: broken off by SIGTERM, 153 of 154 tracks written: write it again");
    EXPECT_EQ(bench.command_row(7, 25), "G.HDM to a: wrong geometry") << "the advice goes whole or not at all";
    EXPECT_EQ(bench.host.after_screen,
              "velnosta: A.HDM to a: written, verified\n"
              "velnosta: " +
                  long_name +
                  " to b: wrong geometry: format the disk (ufiformat -f 1232 /dev/sdb)\n"
                  "  /dev/sdb holds 2880 sectors of 512 bytes\n"
                  "velnosta: C.HDM to a: I/O error, 37 of 154 tracks written: check the disk, try again\n"
                  "  /d/a.img: writing\n"
                  "velnosta: E.HDM to b: failed (exit status 1)\n"
                  "velnosta: D.HDM to a: written, not verified\n"
                  "velnosta: " +
                  long_name +
                  " to b: broken off by SIGTERM, 153 of 154 tracks written: write it again\n"
                  "  F.HDM: stopped\n"
                  "velnosta: G.HDM to a: wrong geometry: losetup --sector-size 1024 /dev/disk/by-id/usb-A-FLOPPY-0:0\n"
                  "  the disk has 512-byte sectors\n"
                  "velnosta: H.HDM to b: done (exit status 0)\n"
                  "velnosta: 3 written (1 verified), 5 failed\n");
    // The log keeps the words and the whole reason in a field of its own after the six, as before.
    ASSERT_EQ(bench.host.log.size(), 8u);
    EXPECT_NE(
        bench.host.log[1].find("\texit status 13\twrong geometry: format the disk (ufiformat -f 1232 /dev/sdb) (" +
                               long_name + ": drive b: (/dev/sdb) holds 2880 sectors"),
        std::string::npos)
        << bench.host.log[1];
    EXPECT_NE(bench.host.log[3].find("\texit status 1\n"), std::string::npos) << "a word not believed is not logged";
}

// A signal that stopped the imaging program once its image was written
// (and verified) leaves a written disk: row 25, the tally and the run's own
// status count it written, and the log keeps the signal; the same signal
// while it verified leaves the write failed.
TEST(WriteRun, AWriteStoppedAfterItsLastTrackCountsAsWritten) {
    ImagerOutcome after = told(0, "stopped by SIGINT", "", "A.HDM (raw 2HD) -> a: (/d/a.img): 1261568 bytes written");
    after.status = -1;
    after.signal = SIGINT;
    after.whole = true;
    after.verified = ImagerOutcome::Verified::yes;
    after.tracks_written = after.tracks_total = 154;
    ImagerOutcome in_memory = told(0, "written", "", "B.HDM (raw 2HD) -> b: (/run/b.img): 1261568 bytes written");
    in_memory.unverified = "the file system keeps the file in memory";
    Bench bench(ToolId::zolka, {"A.HDM", "B.HDM", "C.HDM"});
    bench.mark({0, 1});
    bench.host.command_results = {with_word(CommandResult::killed(SIGINT), after, "A.HDM", "a:"),
                                  with_word(CommandResult::exited(0), in_memory, "B.HDM", "b:"),
                                  CommandResult::exited(0)};
    bench.start(kSuccessStatus);
    EXPECT_EQ(bench.command_row(1, 25), "A.HDM to a: written, verified, then stopped by SIGINT");
    EXPECT_EQ(bench.command_row(2, 25), "B.HDM to b: written, not verified: the file system keeps the file in memory");
    EXPECT_EQ(bench.host.after_screen,
              "velnosta: A.HDM to a: written, verified, then stopped by SIGINT\n"
              "velnosta: B.HDM to b: written, not verified: the file system keeps the file in memory\n"
              "velnosta: C.HDM to a: done (exit status 0)\n"
              "velnosta: 3 written (1 verified), 0 failed\n");
    ASSERT_EQ(bench.host.log.size(), 3u);
    EXPECT_NE(bench.host.log[0].find("\tkilled by signal SIGINT\twritten, verified, then stopped by SIGINT (A.HDM"),
              std::string::npos)
        << bench.host.log[0];

    ImagerOutcome verifying = told(15, "broken off by SIGINT", "write it again to verify it",
                                   "A.HDM: drive a: (/d/a.img): broken off while verifying");
    verifying.status = -1;
    verifying.signal = SIGINT;
    verifying.tracks_written = verifying.tracks_total = 154;
    Bench broken(ToolId::zolka, {"A.HDM", "B.HDM"});
    broken.mark({0});
    broken.host.command_results = {with_word(CommandResult::killed(SIGINT), verifying, "A.HDM", "a:"),
                                   CommandResult::exited(0)};
    broken.start(kFailureStatus);
    EXPECT_EQ(broken.command_row(1, 25), "A.HDM to a: broken off by SIGINT: write it again to verify it");
    EXPECT_NE(broken.host.after_screen.find("1 written (0 verified), 1 failed"), std::string::npos)
        << broken.host.after_screen;
}

// A word about another write (a wrapper that ran the imager for another drive
// or file) fails the command that was run for this one, with the reason, on
// row 25, after the end, in the tally and in the log, whatever its status.
TEST(WriteRun, AWordAboutAnotherWriteFailsTheCommand) {
    Bench bench(ToolId::zolka, {"A.HDM", "B.HDM", "C.HDM"});
    bench.mark({0, 1, 2});
    ImagerOutcome word = told(0, "written", "", "1261568 bytes written");
    word.verified = ImagerOutcome::Verified::yes;
    const auto about = [&](const char* image, const char* drive, const CommandSubject& subject) {
        ImagerOutcome named = word;
        named.image = image;
        named.drive = drive;
        CommandResult result = CommandResult::exited(0);
        result.believe(named, subject);
        return result;
    };
    bench.host.command_results = {about("A.HDM", "b:", {"A.HDM", "a:"}), about("C.HDM", "b:", {"B.HDM", "b:"}),
                                  about("C.HDM", "C:", {"C.HDM", "c:"})};
    bench.start(kFailureStatus);
    ASSERT_EQ(bench.host.commands.size(), 3u);
    EXPECT_EQ(bench.command_row(1, 25), "A.HDM to a: failed (the imager's word names b:, not a:)");
    EXPECT_EQ(bench.command_row(2, 25), "B.HDM to b: failed (the imager's word names C.HDM, not B.HDM)");
    EXPECT_EQ(bench.host.after_screen,
              "velnosta: A.HDM to a: failed (the imager's word names b:, not a:)\n"
              "velnosta: B.HDM to b: failed (the imager's word names C.HDM, not B.HDM)\n"
              "velnosta: C.HDM to c: written, verified\n"
              "velnosta: 1 written (1 verified), 2 failed\n");
    ASSERT_EQ(bench.host.log.size(), 3u);
    EXPECT_NE(bench.host.log[0].find("\texit status 0\tfailed (the imager's word names b:, not a:)\n"),
              std::string::npos)
        << bench.host.log[0];
}

// A run that ends early says what it wrote before: ESC at a prompt, and a
// termination signal, for which the lines stand ready before each write.
TEST(WriteRun, AnEarlyEndSaysWhatWasWrittenBeforeIt) {
    Bench bench(ToolId::zolka, {"A.HDM", "B.HDM", "C.HDM"});
    bench.mark({0});
    bench.run.settings.key_wait = kOn;
    bench.host.type("  \x1B");
    bench.start(kFailureStatus);
    EXPECT_EQ(bench.host.commands.size(), 2u);
    EXPECT_EQ(bench.host.after_screen,
              "velnosta: A.HDM to a: done (exit status 0)\n"
              "velnosta: B.HDM to a: done (exit status 0)\n"
              "velnosta: ended by ESC at file 3 of 3: 2 written (0 verified), 0 failed\n");
    EXPECT_EQ(bench.host.last_words,
              (std::vector<std::string>{"",
                                        "velnosta: A.HDM to a: done (exit status 0)\n"
                                        "velnosta: broken off at file 2 of 3: 1 written (0 verified), 0 failed\n",
                                        "velnosta: A.HDM to a: done (exit status 0)\n"
                                        "velnosta: B.HDM to a: done (exit status 0)\n"
                                        "velnosta: broken off at file 3 of 3: 2 written (0 verified), 0 failed\n"}));
    // ESC at the drive check before the second write.
    Bench checked(ToolId::zolka, {"A.HDM", "B.HDM"});
    checked.mark({0});
    checked.run.settings.drive_check = true;
    checked.host.sense_answers[0x90] = {0x00, 0x60};
    checked.host.type("\x1B");
    checked.start(kFailureStatus);
    EXPECT_EQ(checked.host.commands.size(), 1u);
    EXPECT_EQ(checked.host.after_screen,
              "velnosta: A.HDM to a: done (exit status 0)\n"
              "velnosta: ended by ESC at file 2 of 2: 1 written (0 verified), 0 failed\n");
    // ESC before anything was written: nothing to say.
    Bench none(ToolId::zolka, {"A.HDM", "B.HDM"});
    none.mark({0});
    none.run.settings.key_wait = kOn;
    none.host.type("\x1B");
    none.start(kFailureStatus);
    EXPECT_EQ(none.host.after_screen, "");
}

// A termination signal while a command runs: the command's end is waited
// for and told, in the log and the closing lines with the writes before it;
// row 25 is left empty under the screen the lines follow, no other command
// runs, and the run ends by the signal.
TEST(WriteRun, ASignalWhileACommandRunsEndsTheRunOnceTheCommandIsTold) {
    ImagerOutcome stopped = told(15, "broken off by SIGTERM", "write it again",
                                 "B.HDM: drive b: (/d/b.img): broken off before cylinder 20 head 0");
    stopped.signal = SIGTERM;
    stopped.status = -1;
    stopped.tracks_written = 40;
    stopped.tracks_total = 154;
    struct Case {
        const char* name;
        CommandResult second;
        const char* told;  // after "velnosta: B.HDM to b: "
        const char* logged;
    };
    const Case cases[] = {
        {"the imager's word", with_word(CommandResult::killed(SIGTERM), stopped, "B.HDM", "b:"),
         "broken off by SIGTERM, 40 of 154 tracks written: write it again\n  /d/b.img: broken off before cylinder 20 "
         "head 0",
         "\tkilled by signal SIGTERM\tbroken off by SIGTERM, 40 of 154 tracks written"},
        {"killed without a word", CommandResult::killed_after(SIGTERM),
         "failed (killed after SIGTERM, no word from the imager: the disk may hold part of the image)",
         "\tkilled after SIGTERM, no word from the imager: the disk may hold part of the image\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(ToolId::zolka, {"A.HDM", "B.HDM", "C.HDM"});
        bench.mark({0, 1}).backed({{"b:", "/d/b.img"}});
        bench.host.on_command = [](TextScreen& screen) {
            screen.put_cell(5, kScreenRows, 0x00, 'X', text_attribute::kPlainWhite);
        };
        bench.host.command_results = {CommandResult::exited(0), c.second};
        bench.host.signal_during_command = SIGTERM;
        bench.host.signal_at_command = 2;
        try {
            write_run(bench.run);
        } catch (const ProgramEnd& end) {
            bench.status = end.status;
        }
        EXPECT_EQ(bench.status, 128 + SIGTERM);
        EXPECT_EQ(bench.host.ended_by_signal, SIGTERM);
        EXPECT_EQ(bench.host.finished_status, kFailureStatus);
        EXPECT_EQ(bench.host.commands.size(), 2u) << "a command ran after the signal";
        ASSERT_EQ(bench.host.log.size(), 2u);
        EXPECT_NE(bench.host.log[1].find(c.logged), std::string::npos) << bench.host.log[1];
        EXPECT_EQ(bench.host.after_screen, std::string("velnosta: A.HDM to a: done (exit status 0)\n") +
                                               "velnosta: B.HDM to b: " + c.told +
                                               "\nvelnosta: broken off at file 2 of 3: 1 written (0 verified), 1 "
                                               "failed\n");
        EXPECT_EQ(bench.row(25), "");
    }
}

// The longest run, 99 files, each told after the end in its turn before
// the tally, the good ones too.
TEST(WriteRun, EveryWriteOfTheLongestRunIsToldAtTheEnd) {
    std::vector<std::string> files;
    for (int k = 1; k <= 99; ++k) files.push_back("F" + std::to_string(k) + ".HDM");
    Bench bench(ToolId::zolka, files);
    bench.mark({0, 1});
    bench.host.command_results.resize(99, CommandResult::exited(0));
    bench.host.command_results[49] = CommandResult::exited(12);
    bench.start(kFailureStatus);
    std::string expected;
    for (int k = 1; k <= 99; ++k)
        expected += "velnosta: F" + std::to_string(k) + ".HDM to " + (k % 2 == 1 ? "a:" : "b:") +
                    (k == 50 ? " failed (exit status 12)\n" : " done (exit status 0)\n");
    EXPECT_EQ(bench.host.after_screen, expected + "velnosta: 98 written (0 verified), 1 failed\n");
}

TEST(WriteRun, ARowTwentyFiveLineNeverScrollsTheScreen) {
    const std::string long_name(60, 'N');
    Bench bench(ToolId::zolka, {long_name + ".HDM", "B.HDM"});
    bench.mark({0}).menu_text();
    bench.host.command_results = {CommandResult::not_started(ENAMETOOLONG)};
    bench.start(kFailureStatus);
    ASSERT_EQ(bench.host.commands.size(), 2u);
    EXPECT_EQ(bench.command_row(1, 1), "menu row 1");
    const std::string row = bench.command_row(1, 25);
    EXPECT_EQ(row.substr(0, 3), "...") << row;
    EXPECT_LE(row.size(), 79u) << row;
    // The end names the file whole.
    EXPECT_NE(bench.host.after_screen.find(long_name + ".HDM to a: failed (not started: "), std::string::npos);
}

TEST(WriteRun, ALogThatCannotBeWrittenStopsNothingAndIsToldOnceAtTheEnd) {
    Bench bench(ToolId::zolka, {"A.HDM", "B.HDM", "C.HDM"});
    bench.mark({0, 1});
    bench.host.log_refusal = "the command log /x/log cannot be written: Permission denied";
    bench.host.command_results = {CommandResult::exited(0), CommandResult::exited(12)};
    bench.start(kFailureStatus);
    EXPECT_EQ(bench.host.commands.size(), 3u);
    EXPECT_EQ(bench.host.after_screen,
              "velnosta: A.HDM to a: done (exit status 0)\n"
              "velnosta: B.HDM to b: failed (exit status 12)\n"
              "velnosta: C.HDM to a: done (exit status 0)\n"
              "velnosta: 2 written (0 verified), 1 failed\n"
              "velnosta: the command log /x/log cannot be written: Permission denied\n");
}

// Every key a person presses answers the key-wait and the drive-check
// prompts, those with no code too (F1, Insert, Alt+x); ESC still ends; a
// report the terminal sends by itself answers neither.
TEST(WriteRun, AnyKeyAnswersThePromptsButNoReport) {
    Bench wait(ToolId::zolka, {"A.HDM", "B.HDM", "C.HDM", "D.HDM"});
    wait.mark({0});
    wait.run.settings.key_wait = kOn;
    wait.host.keys = {KeyEvent::cursor_report(5), KeyEvent::other_key(), KeyEvent::editing_key(key_number::kInsert),
                      KeyEvent::other_key(), KeyEvent::byte(0x1B)};
    wait.start(kFailureStatus);
    EXPECT_EQ(wait.commands().size(), 3u) << "F1, Insert and Alt+x each wrote one; the report none; ESC ended";

    Bench check(ToolId::zolka, {"A.HDM"});
    check.mark({0});
    check.run.settings.drive_check = true;
    check.host.sense_answers[0x90] = {kSenseNotReady, kSenseNotReady, kSenseReady};
    check.host.keys = {KeyEvent::cursor_report(5), KeyEvent::other_key(), KeyEvent::editing_key(key_number::kHelp)};
    check.start();
    EXPECT_EQ(check.host.sense_calls.size(), 3u) << "each key with no code probed again";
    EXPECT_EQ(check.commands().size(), 1u);
}

// Keys typed while a command ran never answer the next prompt: neither the
// key-wait prompt nor the drive check's.
TEST(WriteRun, KeysTypedDuringAWriteDoNotAnswerTheNextPrompt) {
    Bench wait(ToolId::zolka, {"A.HDM", "B.HDM"});
    wait.mark({0});
    wait.run.settings.key_wait = kOn;
    wait.host.type(" \x1B");
    wait.host.on_command = [&](TextScreen&) { wait.host.typed_ahead.push_back(KeyEvent::byte(' ')); };
    wait.start(kFailureStatus);
    EXPECT_EQ(wait.commands().size(), 1u) << "the key typed during A.HDM's write answered B.HDM's prompt";
    EXPECT_TRUE(wait.host.keys.empty());

    Bench check(ToolId::zolka, {"A.HDM", "B.HDM"});
    check.mark({0, 1});
    check.run.settings.drive_check = 1;
    check.host.sense_answers[0x91] = {kSenseNotReady, kSenseReady};
    check.host.type(" ");
    check.host.on_command = [&](TextScreen&) { check.host.typed_ahead.push_back(KeyEvent::byte(0x1B)); };
    check.start();
    EXPECT_EQ(check.commands().size(), 2u) << "the ESC typed during A.HDM's write ended the drive check";
    EXPECT_TRUE(check.host.keys.empty());
}

// The typical road through the whole program: one DCP image, Enter.
TEST(WriteRun, WholeProgramWritesOneImage) {
    ScriptedHost host;
    host.files["VELNOSTA.CFG"] = "dcp=2\n";
    host.drives.bytes[0] = 0x90;
    host.drives.bytes[1] = 0x91;
    host.type("\r");
    Platform platform(host);
    EXPECT_EQ(run_program(platform, {"velnosta", "GAME.DCP"}), kSuccessStatus);
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].text, "dcp -t -e -b GAME.DCP a:");
    EXPECT_EQ(host.finished_status, kSuccessStatus);
    for (const auto& text : screen_rows(platform.screen())) EXPECT_EQ(trimmed(text), "");
}

}  // namespace
}  // namespace velnosta
