// What became of each write, as a user sees it in a real terminal (tmux):
// the line on row 25 after a failed command, the command log and the lines
// left after the end; the drive table handed to the commands and the drive
// check looking at the same drive; keys typed during a write.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/loop_device.h"

namespace velnosta::e2e {
namespace {

// A zolka of the test's own, first on PATH: it notes its command line and
// the drive table it was handed, then ends as its image's name says:
// E<n>.HDM with status n, KILL.HDM by SIGKILL, anything else with 0.
// PAUSE.HDM first makes a file "writing" and waits for the test's file GO;
// ROW25.HDM fills rows 24 and 25 with X.
void install_zolka(TmuxSession& session) {
    const std::string bin = session.path("bin");
    ::mkdir(bin.c_str(), 0755);
    std::ofstream(bin + "/zolka") << "#!/bin/sh\n"
                                     "eval file=\\${$(($# - 1))}\n"
                                     "printf '%s\\n' \"$*\" >> " +
                                         shell_word(session.path("trace")) +
                                         "\n"
                                         "printf '%s\\n' \"$VELNOSTA_DRIVES\" >> " +
                                         shell_word(session.path("drives-seen")) +
                                         "\n"
                                         "echo \"writing $file\"\n"
                                         "case $file in\n"
                                         "  PAUSE.HDM) : > " +
                                         shell_word(session.path("writing")) + "\n" +
                                         wait_for_gate(session.path("GO")) +
                                         " ;;\n"
                                         "  KILL.HDM) kill -KILL $$ ;;\n"
                                         "  ROW25.HDM) printf '\\033[24;1H%079d\\033[25;1H%079d' 0 0 | tr 0 X ;;\n"
                                         "  E*.HDM) n=${file#E}; exit \"${n%.HDM}\" ;;\n"
                                         "esac\n"
                                         "exit 0\n";
    ::chmod((bin + "/zolka").c_str(), 0755);
}

// The lines velnosta left after its last screen, each joined again where the
// pane wrapped it.
std::vector<std::string> closing_lines(TmuxSession& session) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(session.pane("-J")))
        if (line.rfind("velnosta: ", 0) == 0) lines.push_back(trimmed(line));
    return lines;
}

class Outcomes : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }

    // The shipped example configuration (key wait on) with verify off and
    // `settings` added, drives a: and b: on empty files, the test's zolka
    // first on PATH. Waits for the menu.
    bool start(TmuxSession& session, const std::string& settings, const std::string& arguments,
               const std::string& environment = "", const std::string& drives = "") {
        std::ofstream(session.path("VELNOSTA.CFG"))
            << velnosta::testing::example_configuration_with_verify_off(kSource) << settings;
        std::ofstream(session.path("a.img")) << "";
        std::ofstream(session.path("b.img")) << "";
        install_zolka(session);
        const std::string drive_list =
            drives.empty() ? "a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img") : drives;
        const std::string line = "env TERM=xterm-256color PATH=" + shell_word(session.path("bin")) + ":\"$PATH\" " +
                                 environment + " VELNOSTA_DRIVES=" + shell_word(drive_list) + " " +
                                 shell_word(kBinary) + " " + arguments;
        session.set_end_marker("[ended]");
        return session.start(80, 25, line) && eventually([&] { return session.raw(); }) &&
               session.shows("Floppy Disk Drive a:");
    }
};

// Every outcome in one batch over a: and b:, key wait on: at each prompt row
// 25 tells what became of the write before it.
TEST_F(Outcomes, RowTwentyFiveTheLogAndTheClosingLinesTellEachFailure) {
    struct Case {
        const char* file;
        const char* result;  // as the log says it
        bool failed;
    };
    const std::vector<Case> cases = {
        {"OK1.HDM", "exit status 0", false},
        {"E2.HDM", "exit status 2", true},
        {"E3.HDM", "exit status 3", true},
        {"E10.HDM", "exit status 10", true},
        {"E11.HDM", "exit status 11", true},
        {"E12.HDM", "exit status 12", true},
        {"E13.HDM", "exit status 13", true},
        {"E14.HDM", "exit status 14", true},
        {"E15.HDM", "exit status 15", true},
        {"E16.HDM", "exit status 16", true},
        {"KILL.HDM", "killed by signal SIGKILL", true},
        {"OK2.HDM", "exit status 0", false},
    };
    TmuxSession session;
    std::string arguments;
    for (const Case& c : cases) arguments += std::string(" ") + c.file;
    const std::string log = session.path("velnosta.log");
    std::ofstream(log) << "an earlier line\n";
    ASSERT_TRUE(start(session, "dr=on\n", arguments, "VELNOSTA_LOG=" + shell_word(log))) << session.screen();
    session.send_keys("Enter");
    const char* drives[] = {"a:", "b:"};
    std::string previous_failure;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].file);
        // The prompt before file k + 1 (ZOLKA's prompt stands on row 14).
        ASSERT_TRUE(eventually([&] { return pane_row(session, 15).find("ESC") != std::string::npos; }))
            << session.pane();
        const std::string expected_row = k == 0 ? "" : previous_failure;
        EXPECT_TRUE(eventually([&] { return pane_row(session, 25) == expected_row; }))
            << "[" << pane_row(session, 25) << "] [" << expected_row << "]";
        session.send_keys("Space");
        ASSERT_TRUE(eventually([&] { return lines_of(file_text(session.path("trace"))).size() == k + 1; }));
        // What the stand-in ended with: a program that is not velnosta's imager tells no more.
        previous_failure = std::string(cases[k].file) + " to " + drives[k % 2] + " " +
                           (cases[k].failed ? "failed" : "done") + " (" + cases[k].result + ")";
    }
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(session.status(), 1);

    // Below the cleared last screen: one line per failed write, then the tally.
    std::vector<std::string> closing;
    for (std::size_t k = 0; k < cases.size(); ++k)
        if (cases[k].failed)
            closing.push_back(std::string("velnosta: ") + cases[k].file + " to " + drives[k % 2] + " failed (" +
                              cases[k].result + ")");
    closing.emplace_back("velnosta: 2 written (0 verified), 10 failed");
    EXPECT_EQ(closing_lines(session), closing) << session.pane();

    // The log: appended to, one line per command with its result.
    const std::vector<std::string> lines = lines_of(file_text(log));
    ASSERT_EQ(lines.size(), cases.size() + 1) << file_text(log);
    EXPECT_EQ(lines[0], "an earlier line");
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::vector<std::string> fields;
        std::stringstream line(lines[k + 1]);
        for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 6u) << lines[k + 1];
        EXPECT_EQ(fields[0].size(), 24u) << "time: " << fields[0];
        EXPECT_EQ(fields[1], cases[k].file);
        EXPECT_EQ(fields[2], drives[k % 2]);
        EXPECT_EQ(fields[3], session.path(k % 2 ? "b.img" : "a.img"));
        EXPECT_EQ(fields[4], std::string("zolka /fd /f ") + cases[k].file + " " + drives[k % 2]);
        EXPECT_EQ(fields[5], cases[k].result);
    }
}

TEST_F(Outcomes, ALogThatCannotBeWrittenStopsNoWriteAndIsToldOnce) {
    TmuxSession session;
    ASSERT_TRUE(start(session, "dr=on\n", "OK1.HDM E12.HDM OK2.HDM",
                      "VELNOSTA_LOG=" + shell_word(session.path("no/such/dir/velnosta.log"))));
    session.send_keys("Enter");
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(eventually([&] { return pane_row(session, 15).find("ESC") != std::string::npos; }))
            << session.pane();
        session.send_keys("Space");
        ASSERT_TRUE(eventually([&] { return lines_of(file_text(session.path("trace"))).size() == std::size_t(k); }));
    }
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(closing_lines(session), (std::vector<std::string>{
                                          "velnosta: E12.HDM to b: failed (exit status 12)",
                                          "velnosta: 2 written (0 verified), 1 failed",
                                          "velnosta: the command log " + session.path("no/such/dir/velnosta.log") +
                                              " cannot be written: No such file or directory",
                                      }))
        << session.pane();
}

TEST_F(Outcomes, WithoutALogNothingIsWrittenAndAllGoingWellLeavesOnlyTheTally) {
    TmuxSession session;
    ASSERT_TRUE(start(session, "dr=on\n-kw=off\n", "OK1.HDM OK2.HDM"));
    session.send_keys("Enter");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(lines_of(file_text(session.path("trace"))).size(), 2u);
    EXPECT_EQ(closing_lines(session), std::vector<std::string>{"velnosta: 2 written (0 verified), 0 failed"})
        << session.pane();
    // The directory holds what the test, its script and zolka put there.
    const std::set<std::string> known = {"VELNOSTA.CFG", "a.img",  "b.img",  "bin",   "trace", "drives-seen",
                                         "tmux.conf",    "run.sh", "before", "after", "pid",   "status"};
    for (const auto& entry : std::filesystem::directory_iterator(session.directory()))
        EXPECT_TRUE(known.count(entry.path().filename().string())) << "velnosta wrote " << entry.path();
}

// What a command leaves on row 25 gives way to the words on its write, the
// rest of the row blanked; row 24 keeps it. The same words twice, as for one
// image written twice to one drive, each time.
TEST_F(Outcomes, RowTwentyFiveTellsTheWriteOverWhatTheCommandLeftThere) {
    TmuxSession session;
    ASSERT_TRUE(start(session, "", "ROW25.HDM ROW25.HDM ROW25.HDM"));
    const std::string xs(79, 'X');
    session.send_keys("Enter");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find("[1/3]") != std::string::npos; })) << session.pane();
    session.send_keys("Space");
    for (const char* next : {"[2/3]", "[3/3]"}) {
        ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find(next) != std::string::npos; }))
            << session.pane();
        EXPECT_TRUE(row_is(session, 25, "ROW25.HDM to a: done (exit status 0)")) << session.pane();
        EXPECT_EQ(pane_row(session, 24), xs) << session.pane();
        session.send_keys("Space");
    }
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(session.status(), 0);
}

// The last screen stays whole when the run ends at a prompt: the closing
// lines come below its 25 rows.
TEST_F(Outcomes, ClosingLinesStandBelowALastScreenThatStays) {
    TmuxSession session;
    ASSERT_TRUE(start(session, "", "E12.HDM OK2.HDM"));
    session.send_keys("Enter");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 15).find("ESC") != std::string::npos; })) << session.pane();
    session.send_keys("Space");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find("OK2.HDM") != std::string::npos; }))
        << session.pane();
    session.send_keys("Escape");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    // The whole pane with what scrolled off: the menu's 25 rows, then the line.
    const std::vector<std::string> lines = lines_of(session.scrollback());
    ASSERT_GE(lines.size(), 26u) << session.scrollback();
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_NE(lines[13].find("OK2.HDM"), std::string::npos) << "the prompt stays on row 14";
    EXPECT_EQ(trimmed(lines[24]), "E12.HDM to a: failed (exit status 12)");
    EXPECT_EQ(trimmed(lines[25]), "velnosta: E12.HDM to a: failed (exit status 12)");
    ASSERT_GE(lines.size(), 27u) << session.scrollback();
    EXPECT_EQ(trimmed(lines[26]), "velnosta: ended by ESC at file 2 of 2: 0 written (0 verified), 1 failed");
}

// A termination signal ends the run early: the lines say what was written
// before it, then velnosta dies of the signal. At a prompt, and while a
// command runs: the command gets the signal too, and its end is told first.
TEST_F(Outcomes, ATerminationSignalLeavesWhatWasWrittenBeforeIt) {
    struct Case {
        const char* files;
        bool during_the_command;
        std::vector<std::string> closing;
    };
    const Case cases[] = {
        {"OK1.HDM OK2.HDM", false, {"velnosta: broken off at file 2 of 2: 1 written (0 verified), 0 failed"}},
        {"OK1.HDM PAUSE.HDM",
         true,
         {"velnosta: PAUSE.HDM to a: failed (killed by signal SIGTERM)",
          "velnosta: broken off at file 2 of 2: 1 written (0 verified), 1 failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        TmuxSession session;
        ASSERT_TRUE(start(session, "", c.files));
        session.send_keys("Enter");
        ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find("[1/2]") != std::string::npos; }))
            << session.pane();
        session.send_keys("Space");
        ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find("[2/2]") != std::string::npos; }))
            << session.pane();
        if (c.during_the_command) {
            session.send_keys("Space");
            ASSERT_TRUE(session.shows("writing PAUSE.HDM")) << session.pane();
            ASSERT_TRUE(session.made("writing"));
        }
        ASSERT_EQ(::kill(session.pid(), SIGTERM), 0);
        // Should the signal miss the command, it ends now rather than after its 30 s.
        if (c.during_the_command) std::ofstream(session.path("GO")) << "";
        ASSERT_TRUE(session.shows("[ended]")) << session.pane();
        EXPECT_EQ(session.status(), 128 + SIGTERM);
        EXPECT_EQ(closing_lines(session), c.closing) << session.pane();
        EXPECT_TRUE(session.modes_unchanged());
    }
}

// A key typed while a disk is written does not answer the next prompt: the
// user must press one once the prompt is there.
TEST_F(Outcomes, AKeyTypedDuringAWriteDoesNotAnswerTheNextPrompt) {
    TmuxSession session;
    ASSERT_TRUE(start(session, "", "PAUSE.HDM OK2.HDM"));
    session.send_keys("Enter");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 15).find("ESC") != std::string::npos; })) << session.pane();
    session.send_keys("Space");
    ASSERT_TRUE(session.shows("writing PAUSE.HDM")) << session.pane();
    ASSERT_TRUE(session.made("writing"));
    session.send_keys("x");
    // The command has the terminal in the modes velnosta found it in, echo
    // on: once the echo shows, the key waits in the terminal, typed while the
    // command runs.
    ASSERT_TRUE(session.shows("writing PAUSE.HDM\nx")) << session.pane();
    std::ofstream(session.path("GO")) << "";
    ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find("OK2.HDM") != std::string::npos; }))
        << session.pane();
    // ESC comes after the kept key, if the key was kept: read first, the key
    // would write OK2.HDM and end the batch. Dropped, ESC ends the run at the
    // second prompt.
    session.send_keys("Escape");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    const std::vector<std::string> written = lines_of(file_text(session.path("trace")));
    ASSERT_EQ(written.size(), 1u) << "the key typed during the write answered";
    EXPECT_NE(written[0].find("PAUSE.HDM"), std::string::npos) << written[0];
    EXPECT_EQ(session.status(), 1);
}

// The commands see the drive table the menu showed, in the syntax read; the
// drive check of a: looks at what backs a:, whatever its byte.
TEST_F(Outcomes, TheCheckAndTheCommandLookAtTheSameDrive) {
    TmuxSession session;
    const std::string x = session.path("x.img");
    const std::string y = session.path("y.img");
    const std::string drives = "c:80=/dev/null,b:90=" + y + ",a:91=" + x;
    std::ofstream(y) << "";
    ASSERT_TRUE(start(session, "-c=on\n", "OK1.HDM", "", drives)) << session.pane();
    // a: (byte 91) is unit 0, backed by x.img, which does not exist.
    session.send_keys("Enter");
    EXPECT_TRUE(eventually([&] { return pane_row(session, 17).find("Drive=a:") != std::string::npos; }))
        << session.pane();
    EXPECT_EQ(file_text(session.path("trace")), "") << "written to a drive that is not ready";

    std::ofstream(x) << "";
    session.send_keys("Enter");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(file_text(session.path("trace")), "/fd /f OK1.HDM a:\n");
    EXPECT_EQ(file_text(session.path("drives-seen")), "a:91=" + x + ",b:90=" + y + "\n");
}

// The drive check in the menu on real block devices: a read-only loop device
// is write-protected and an unbound one holds no disk, although either
// opens for writing; nothing is written to them.
TEST_F(Outcomes, TheDriveCheckJudgesBlockDevicesAsTheWriterDoes) {
    if (const std::string why = velnosta::testing::loop_devices_unavailable(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* what;
        bool read_only;
        const char* message;  // row 17
    };
    const Case cases[] = {
        {"read-only", true, "ライト・プロテクトを外して下さい。 Drive=a:"},
        {"unbound", false, "ドライブの準備が出来ていません。   Drive=a:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmuxSession session;
        const std::string backing = session.path("disk.img");
        std::ofstream(backing) << std::string(1261568, '\xE5');
        std::optional<velnosta::testing::LoopDevice> bound;
        std::optional<velnosta::testing::UnboundLoopDevice> unbound;
        if (c.read_only)
            bound.emplace(backing, "--sector-size 1024 -r");
        else
            unbound.emplace(session.directory());
        const std::string& device = c.read_only ? bound->path() : unbound->path();
        ASSERT_FALSE(device.empty()) << "cannot make the loop device";
        ASSERT_TRUE(start(session, "-c=on\n", "OK1.HDM", "", "a:90=" + device)) << session.pane();
        session.send_keys("Enter");
        EXPECT_TRUE(eventually([&] { return pane_row(session, 17) == c.message; })) << session.pane();
        EXPECT_EQ(file_text(session.path("trace")), "") << "written to a drive the check should have stopped";
        session.send_keys("Escape");
        EXPECT_TRUE(session.shows("[ended]")) << session.pane();
    }
}

}  // namespace
}  // namespace velnosta::e2e
