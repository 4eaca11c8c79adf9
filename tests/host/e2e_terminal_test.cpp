// The real program in a real terminal (tmux) and on a pipe: usage text on a
// pipe, suspend and resume, resizes. The ways out are in e2e_ways_out_test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

constexpr const char* kUsageLine = "use:velnosta.exe [Floppy Image file] [file...]";

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }

    // The program with one image, an empty configuration and one drive, in the menu.
    bool start_in_menu(TmuxSession& session, bool job_control = false, bool resume_gate = false) {
        std::ofstream(session.path("VELNOSTA.CFG")) << "\r\n";
        std::ofstream(session.path("GAME.DCP")) << "image";
        std::ofstream(session.path("disk")) << "";
        const std::string line = "env VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("disk")) + " " +
                                 shell_word(kBinary) + " GAME.DCP";
        return session.start(100, 30, line, job_control, resume_gate) && eventually([&] { return session.raw(); }) &&
               session.shows(kMenuText);
    }

    // A single write under way: the imaging program (DCP's stand-in) has said
    // so and waits for a file GO before it finishes, for at most 30 s.
    bool start_writing(TmuxSession& session, bool job_control = false, bool resume_gate = false) {
        std::ofstream(session.path("VELNOSTA.CFG")) << "dcp=2\n";
        std::ofstream(session.path("GAME.DCP")) << "image";
        std::ofstream(session.path("disk")) << "";
        mkdir(session.path("slow").c_str(), 0755);
        std::ofstream(session.path("slow/dcp"))
            << "#!/bin/sh\necho " << kWritingText << "\n"
            << wait_for_gate(session.path("GO")) << "[ -e " << shell_word(session.path("GO"))
            << " ] && echo finished > " << shell_word(session.path("FINISHED")) << "\n";
        chmod(session.path("slow/dcp").c_str(), 0755);
        const std::string line = "env PATH=" + shell_word(session.path("slow")) +
                                 ":\"$PATH\" VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("disk")) + " " +
                                 shell_word(kBinary) + " GAME.DCP";
        if (!session.start(100, 30, line, job_control, resume_gate) || !eventually([&] { return session.raw(); }))
            return false;
        session.send_keys("Enter");
        return session.shows(kWritingText);
    }
    static constexpr const char* kWritingText = "writing-slowly";
};

TEST(EndToEndPipe, UsageOnAPipe) {
    FILE* pipe = popen((shell_word(kBinary) + " < /dev/null 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[512];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    const int status = pclose(pipe);
    EXPECT_EQ(text.rfind(kBanner + "\n\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string(kUsageLine) + "\n"), std::string::npos);
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << "plain text, no terminal codes";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// SIGTSTP the program handles: it gives the terminal back before it stops.
// SIGSTOP it cannot: it finds out once continued. Either way the shell
// clears the screen meanwhile, and the visible pane shows the menu again
// only if the program paints it anew.
TEST_F(EndToEnd, SuspendAndResumeTakeTheTerminalAgainAndRepaint) {
    struct Case {
        int signal_number;
        bool gives_the_terminal_back;
    };
    for (const Case c : {Case{SIGTSTP, true}, Case{SIGSTOP, false}}) {
        SCOPED_TRACE(strsignal(c.signal_number));
        TmuxSession session;
        ASSERT_TRUE(start_in_menu(session, true));
        ASSERT_TRUE(session.shows(kMenuText));
        ASSERT_EQ(kill(session.pid(), c.signal_number), 0);
        ASSERT_TRUE(eventually([&] { return !velnosta::testing::file_text(session.path("stopped")).empty(); }))
            << "the program stopped and the shell got the terminal";
        if (c.gives_the_terminal_back) {
            EXPECT_EQ(velnosta::testing::file_text(session.path("stopped")),
                      velnosta::testing::file_text(session.path("before")));
        }
        EXPECT_TRUE(eventually([&] { return session.raw(); })) << "raw again once continued";
        EXPECT_TRUE(session.shows(kMenuText)) << "the screen painted again after the shell cleared it\n"
                                              << session.screen();
        session.send_keys("q");
        ASSERT_TRUE(session.ended());
        EXPECT_EQ(session.status(), 1);
        EXPECT_TRUE(session.modes_unchanged());
    }
}

// Ctrl-Z in the menu and in the preferences panel suspends as SIGTSTP does:
// the shell gets the terminal in the modes it gave, its word on the stop
// ("[1] + Stopped", then the test's marker) stands in column 1 below the
// lowest row that is not blank (ZOLKA's last option on row 8; the panel's
// last row on row 6, its blanked rows under it), and fg paints the screen
// again, where the keys act as before.
TEST_F(EndToEnd, CtrlZInTheMenuAndThePanelSuspendsAndFgRepaints) {
    constexpr const char* kStopped = "<stopped>";
    struct Case {
        const char* what;
        const char* before;  // keys that lead there, then the text that shows it
        const char* shown;
        bool signal;        // SIGTSTP sent instead of Ctrl-Z typed
        const char* after;  // the keys that quit from there
        int lowest;         // the lowest row that is not blank, and what it shows
        const char* lowest_text;
    };
    const Case cases[] = {
        {"Ctrl-Z in the menu", "", kMenuText, false, "q", 8, "i[off]"},
        {"Ctrl-Z in the preferences panel", "Right", "毎回ｷｰ入力待ち", false, "Enter q", 6, "毎回終了時BEEP"},
        {"SIGTSTP in the menu", "", kMenuText, true, "q", 8, "i[off]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmuxSession session;
        session.set_stop_marker(kStopped);
        ASSERT_TRUE(start_in_menu(session, true, true));
        if (*c.before != '\0') session.send_keys(c.before);
        ASSERT_TRUE(session.shows(c.shown)) << session.screen();
        if (c.signal) {
            ASSERT_EQ(kill(session.pid(), SIGTSTP), 0);
        } else {
            session.send_keys("C-z");
        }
        ASSERT_TRUE(session.shows(kStopped)) << session.screen();
        EXPECT_EQ(velnosta::testing::file_text(session.path("stopped")),
                  velnosta::testing::file_text(session.path("before")));
        const std::vector<std::string> rows = lines_of(session.screen());
        ASSERT_GT(rows.size(), std::size_t(c.lowest + 1)) << session.screen();
        EXPECT_EQ(rows[0], kBanner) << session.screen();
        EXPECT_NE(rows[std::size_t(c.lowest - 1)].find(c.lowest_text), std::string::npos) << session.screen();
        // The shell's word on the row below, in column 1.
        const std::string& shells_word = rows[std::size_t(c.lowest)];
        EXPECT_TRUE(shells_word.starts_with("[1]") || shells_word.starts_with(kStopped)) << session.screen();
        EXPECT_TRUE(session.cursor_visible());

        std::ofstream(session.path("resume")) << "";
        ASSERT_TRUE(eventually([&] { return session.raw() && session.screen().find(kStopped) == std::string::npos; }))
            << "painted anew once continued\n"
            << session.screen();
        EXPECT_TRUE(session.shows(c.shown)) << session.screen();
        session.send_keys(c.after);
        ASSERT_TRUE(session.ended()) << session.screen();
        EXPECT_EQ(session.status(), 1);
        EXPECT_TRUE(session.modes_unchanged());
    }
}

// Ctrl-C while an imaging program runs is the program's alone: it ends, and
// velnosta goes on to its own end instead of dying of the signal.
TEST_F(EndToEnd, CtrlCWhileWritingEndsOnlyTheImagingProgram) {
    TmuxSession session;
    ASSERT_TRUE(start_writing(session)) << session.screen();
    session.send_keys("C-c");
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(session.status(), 1);
    EXPECT_TRUE(velnosta::testing::file_text(session.path("FINISHED")).empty())
        << "the imaging program was not stopped";
    EXPECT_TRUE(session.modes_unchanged());
}

// Ctrl-Z while an imaging program runs stops the whole job: the shell gets
// the terminal in the modes it gave, and fg takes the imaging program along.
TEST_F(EndToEnd, CtrlZWhileWritingStopsTheJobAndFgGoesOn) {
    TmuxSession session;
    ASSERT_TRUE(start_writing(session, true)) << session.screen();
    session.send_keys("C-z");
    ASSERT_TRUE(eventually([&] { return !velnosta::testing::file_text(session.path("stopped")).empty(); }))
        << "the job stopped and the shell got the terminal\n"
        << session.screen();
    EXPECT_EQ(velnosta::testing::file_text(session.path("stopped")),
              velnosta::testing::file_text(session.path("before")));
    std::ofstream(session.path("GO")) << "";
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(session.status(), 0) << "the write went on to its end";
    EXPECT_EQ(velnosta::testing::file_text(session.path("FINISHED")), "finished\n")
        << "the imaging program went on after fg";
    EXPECT_TRUE(session.modes_unchanged());
}

// A process's state letter from /proc (T: stopped).
char process_state(pid_t pid) {
    const std::string stat = velnosta::testing::file_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 ? stat[close + 2] : '?';
}

// SIGTSTP sent to velnosta while an imaging program runs stops the whole job
// at once, the shell gets the terminal in the modes it gave, and fg resumes
// the job whole.
TEST_F(EndToEnd, StopSentWhileWritingStopsTheJobAtOnceAndFgResumesItWhole) {
    TmuxSession session;
    ASSERT_TRUE(start_writing(session, true, true)) << session.screen();
    const std::string children = velnosta::testing::Pty::command_output("pgrep -P " + std::to_string(session.pid()));
    const pid_t imaging = std::atoi(children.c_str());
    ASSERT_GT(imaging, 0) << "no imaging program under velnosta";
    ASSERT_EQ(kill(session.pid(), SIGTSTP), 0);
    ASSERT_TRUE(eventually([&] { return !velnosta::testing::file_text(session.path("stopped")).empty(); },
                           std::chrono::seconds(2)))
        << "velnosta did not stop at once\n"
        << session.screen();
    EXPECT_EQ(velnosta::testing::file_text(session.path("stopped")),
              velnosta::testing::file_text(session.path("before")));
    EXPECT_EQ(process_state(session.pid()), 'T');
    EXPECT_EQ(process_state(imaging), 'T') << "the imaging program ran on while the job was stopped";

    std::ofstream(session.path("resume")) << "";
    EXPECT_TRUE(eventually([&] { return process_state(imaging) != 'T'; })) << "the imaging program was not resumed";
    std::ofstream(session.path("GO")) << "";
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(session.status(), 0) << "the write went on to its end";
    EXPECT_EQ(velnosta::testing::file_text(session.path("FINISHED")), "finished\n");
    EXPECT_TRUE(session.modes_unchanged());
}

// What the terminal sends by itself is no key: a paste (bracketed, as the
// program asks the terminal for), an OSC 11 colour reply, whose "rgb" would
// switch ZOLKA's r, and a focus report. In the menu they neither quit nor
// switch an option; at the key-wait prompt they answer nothing. A key typed
// after them shows they have been read.
TEST_F(EndToEnd, PastesAndTerminalRepliesAreNoKeys) {
    const std::string osc_reply = "-l \"$(printf '\\033]11;rgb:0000/0000/0000\\033\\\\')\"";
    const std::string focus = "-l \"$(printf '\\033[I\\033[O')\"";
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";
    std::ofstream(session.path("disk")) << "";
    const std::string line = "env PATH=" + shell_word(kSource + "/examples/bin") +
                             ":\"$PATH\" VELNOSTA_TRACE=" + shell_word(session.path("trace")) +
                             " VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("disk")) + " " +
                             shell_word(kBinary) + " A.HDM B.HDM";
    ASSERT_TRUE(session.start(100, 30, line) && eventually([&] { return session.raw(); }) && session.shows(kMenuText));

    session.paste("vq");
    session.send_keys(osc_reply);
    session.send_keys(focus);
    session.paste("\x1B");
    session.send_keys("f");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 5).find("f[off]") != std::string::npos; }))
        << "the key after them\n"
        << session.screen();
    EXPECT_NE(pane_row(session, 4).find("v[off]"), std::string::npos) << session.screen();
    EXPECT_NE(pane_row(session, 6).find("r[off]"), std::string::npos) << session.screen();

    session.send_keys("Enter");
    ASSERT_TRUE(session.shows("A.HDM [1/2]")) << session.screen();
    session.paste("q");
    session.send_keys(osc_reply);
    session.send_keys(focus);
    session.send_keys("C-z");  // a key here, as any other
    ASSERT_TRUE(session.shows("B.HDM [2/2]")) << session.screen();
    EXPECT_EQ(lines_of(velnosta::testing::file_text(session.path("trace"))).size(), 1u)
        << "only the key answered the prompt";
    session.paste("x");
    session.send_keys(osc_reply);
    session.send_keys("Escape");
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(session.status(), 1) << "ended by ESC at the second prompt";
    EXPECT_EQ(lines_of(velnosta::testing::file_text(session.path("trace"))).size(), 1u);
    EXPECT_TRUE(session.modes_unchanged());
}

// At the key-wait prompt F1, Insert and Alt+x each go on, as a letter does;
// a cursor-position report arriving there does not.
TEST_F(EndToEnd, AnyKeyAtThePromptGoesOnButAReportDoesNot) {
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";
    std::ofstream(session.path("disk")) << "";
    const std::string line = "env PATH=" + shell_word(kSource + "/examples/bin") +
                             ":\"$PATH\" VELNOSTA_TRACE=" + shell_word(session.path("trace")) +
                             " VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("disk")) + " " +
                             shell_word(kBinary) + " A.HDM B.HDM C.HDM D.HDM";
    ASSERT_TRUE(session.start(100, 30, line) && eventually([&] { return session.raw(); }) && session.shows(kMenuText));
    const auto lines_written = [&] {
        const std::string trace = velnosta::testing::file_text(session.path("trace"));
        return std::count(trace.begin(), trace.end(), '\n');
    };
    session.send_keys("Enter");
    ASSERT_TRUE(session.shows("A.HDM [1/4]")) << session.screen();
    // The report, then F1: had the report answered, F1 would answer the
    // second prompt and no third one would ever show "C.HDM [3/4]" after IC.
    session.send_keys("-l \"$(printf '\\033[5;10R')\"");
    const char* keys[] = {"F1", "IC", "M-x"};
    const char* next[] = {"B.HDM [2/4]", "C.HDM [3/4]", "D.HDM [4/4]"};
    for (int i = 0; i < 3; ++i) {
        session.send_keys(keys[i]);
        EXPECT_TRUE(session.shows(next[i])) << keys[i] << " did not answer the prompt\n" << session.screen();
        EXPECT_EQ(lines_written(), i + 1) << keys[i];
    }
    session.send_keys("Escape");
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(session.status(), 1);
    EXPECT_EQ(lines_written(), 3);
}

TEST_F(EndToEnd, ResizesRepaintAndATooSmallTerminalRecovers) {
    TmuxSession session;
    ASSERT_TRUE(start_in_menu(session));
    session.resize(120, 40);
    EXPECT_TRUE(session.shows(kMenuText)) << session.screen();
    session.resize(70, 20);
    EXPECT_TRUE(session.shows("velnosta needs a terminal of 80 x 24; this one is 70 x 20")) << session.screen();
    session.resize(90, 28);
    EXPECT_TRUE(eventually([&] {
        const std::string shown = session.screen();
        return shown.find(kMenuText) != std::string::npos && shown.find("this one is") == std::string::npos;
    })) << session.screen();
    session.send_keys("q");
    ASSERT_TRUE(session.ended());
    EXPECT_EQ(session.status(), 1);
    EXPECT_TRUE(session.modes_unchanged());
}

}  // namespace
}  // namespace velnosta::e2e
