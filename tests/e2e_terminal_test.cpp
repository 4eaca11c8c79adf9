// The real program in a real terminal (tmux) and on a pipe: usage text on a
// pipe, suspend and resume, resizes. The ways out are in e2e_ways_out_test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "support/tmux.h"

namespace velnosta {
namespace {

using velnosta::testing::eventually;
using velnosta::testing::Pty;
using velnosta::testing::shell_word;
using velnosta::testing::TmuxSession;

constexpr const char* kBinary = VELNOSTA_BINARY;
constexpr const char* kUsageLine = "use:velnosta.exe [Floppy Image file] [file...]";
constexpr const char* kMenuText = "Floppy Disk Drive a:";

// Fixture for the tests that need tmux; the pipe test stays outside it and so runs without tmux as
// well.
class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }

    // The program with one image, an empty configuration and one drive, in the menu.
    bool start_in_menu(TmuxSession& session, bool job_control = false) {
        // A lone line end makes the file exist without setting anything.
        std::ofstream(session.path("VELNOSTA.CFG")) << "\r\n";
        std::ofstream(session.path("GAME.DCP")) << "image";
        std::ofstream(session.path("disk")) << "";
        const std::string line = "env VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("disk")) + " " +
                                 shell_word(kBinary) + " GAME.DCP";
        // Raw mode shows that the program has taken over the terminal; keys or signals sent
        // earlier could reach it before it is ready for them.
        return session.start(100, 30, line, job_control) && eventually([&] { return session.raw(); });
    }
};

TEST(EndToEndPipe, UsageOnAPipe) {
    // Standard error is folded into the pipe, so text on either stream is read and compared.
    FILE* pipe = popen((shell_word(kBinary) + " < /dev/null 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[512];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    const int status = pclose(pipe);
    // A search from the right limited to position 0 tests for a prefix.
    EXPECT_EQ(text.rfind("velnosta.exe Ver 2.35\n\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string(kUsageLine) + "\n"), std::string::npos);
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << "plain text, no terminal codes";
    // pclose returns a wait status; the exit code in it is meaningful only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(EndToEnd, SuspendGivesTheTerminalBackAndResumeTakesItAgain) {
    TmuxSession session;
    ASSERT_TRUE(start_in_menu(session, true));
    // The test sends no SIGCONT itself: the shell of the job-control session continues the program
    // after it has noted the modes in the file stopped.
    ASSERT_EQ(kill(session.pid(), SIGTSTP), 0);
    ASSERT_TRUE(eventually([&] { return !velnosta::testing::file_text(session.path("stopped")).empty(); }))
        << "the program stopped and the shell got the terminal";
    // Equal text means that the shell saw the modes of before the start while the program was
    // stopped.
    EXPECT_EQ(velnosta::testing::file_text(session.path("stopped")),
              velnosta::testing::file_text(session.path("before")));
    EXPECT_TRUE(eventually([&] { return session.raw(); })) << "raw again once continued";
    EXPECT_TRUE(session.shows(kMenuText)) << "the screen painted again after the shell cleared it\n"
                                          << session.screen();
    session.send_keys("q");
    ASSERT_TRUE(session.ended());
    EXPECT_EQ(session.status(), 1);
    EXPECT_TRUE(session.modes_unchanged());
}

TEST_F(EndToEnd, ResizesRepaintAndATooSmallTerminalRecovers) {
    TmuxSession session;
    ASSERT_TRUE(start_in_menu(session));
    ASSERT_TRUE(session.shows(kMenuText));
    session.resize(120, 40);
    EXPECT_TRUE(session.shows(kMenuText)) << session.screen();
    // Both sides fall below 80 x 25 here, and the program must stay alive to recover at 90 x 28.
    session.resize(70, 20);
    EXPECT_TRUE(session.shows("velnosta needs a terminal of 80 x 25; this one is 70 x 20")) << session.screen();
    session.resize(90, 28);
    // Both conditions are tested on one capture, so a screen with the menu and leftovers of the
    // notice does not pass.
    EXPECT_TRUE(eventually([&] {
        const std::string shown = session.visible_screen();
        return shown.find(kMenuText) != std::string::npos && shown.find("this one is") == std::string::npos;
    })) << session.screen();
    session.send_keys("q");
    ASSERT_TRUE(session.ended());
    EXPECT_EQ(session.status(), 1);
    EXPECT_TRUE(session.modes_unchanged());
}

}  // namespace
}  // namespace velnosta
