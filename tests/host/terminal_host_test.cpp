// The terminal host on a pseudo-terminal: refusals, keys, frames, resizes,
// giving the terminal back, a child run and a terminal that goes away.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/posix_host.h"
#include "platform/console_output.h"
#include "platform/function_keys.h"
#include "support/pty.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

using velnosta::testing::Pty;
using velnosta::testing::ScopedEnvironment;

// Counts matches that do not overlap: the search goes on behind each one, so "aa" is found once in
// "aaa". `part` must not be empty, as the search moves forward by its length.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

// Each test gets its own pseudo-terminal, TERM value and blank screen. Tests write to `screen`
// through `output` and the host paints from it, so what pty.shown() returns is the effect of those
// writes.
class TerminalHost : public ::testing::Test {
  protected:
    // Larger than the 80 x 25 screen both ways, which leaves columns past 80 and rows past 25 for
    // the tests that check what happens outside it.
    Pty pty{100, 30};
    ScopedEnvironment term{"TERM", "xterm"};
    TextScreen screen;
    ConsoleOutput output;

    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test has to check the terminal
        // again.
        if (!pty.ready()) GTEST_SKIP() << pty.unavailable();
        // The exact byte strings expected below are those for a screen whose cursor is hidden.
        screen.cursor_hidden = true;
    }

    // Types the bytes and takes the key they make.
    KeyEvent key_after(PosixHost& host, std::string_view typed) {
        // The bytes must be typed first, since next_key waits for input. The call also paints the
        // screen it is given, so many tests type a key they ignore just to get a frame out.
        pty.type(typed);
        return host.next_key(screen);
    }
};

TEST_F(TerminalHost, RefusesWhatCannotShowTheScreen) {
    // A pipe is never a terminal. Each end takes one side of the host while the pseudo-terminal
    // takes the other, so each refusal has a single cause.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    {
        PosixHost host(pipe_ends[0], pty.slave());
        EXPECT_EQ(host.open_screen(), "velnosta: standard input is not a terminal");
    }
    {
        PosixHost host(pty.slave(), pipe_ends[1]);
        EXPECT_EQ(host.open_screen(), "velnosta: standard output is not a terminal");
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);

    // The null pointer is the case of TERM not being set at all, apart from the one where it is
    // set but empty.
    for (const char* type : {static_cast<const char*>(nullptr), "", "dumb"}) {
        ScopedEnvironment changed("TERM", type);
        PosixHost host(pty.slave(), pty.slave());
        EXPECT_NE(host.open_screen().find("TERM"), std::string::npos) << (type ? type : "unset");
    }

    // Taken before the last host is made, to compare with the modes after its refusal.
    const std::string before = pty.modes();
    // One column short with rows to spare, so the width alone must be enough to refuse.
    pty.resize(79, 40);
    PosixHost host(pty.slave(), pty.slave());
    EXPECT_EQ(host.open_screen(), "velnosta: the terminal is 79 x 40; it needs at least 80 x 24");
    EXPECT_EQ(pty.modes(), before) << "a refusal leaves the terminal alone";
    // Nothing has been read from the terminal so far, so this covers all the refusals above: none
    // of them drew anything.
    EXPECT_EQ(pty.shown(), "");
}

// A log that does not end in a line feed (a run cut off mid-line, an
// editor's last line) gets one before the first line of this run, so that
// line stands on its own.
TEST_F(TerminalHost, ALogNotEndingInALineFeedGetsOneFirst) {
    velnosta::testing::TempDir dir;
    const std::string log = dir / "velnosta.log";
    velnosta::testing::write_file(log, "an earlier line cut short");
    ScopedEnvironment named("VELNOSTA_LOG", log.c_str());
    PosixHost host(pty.slave(), pty.slave());
    // Two lines are logged because only the first needs the line feed put before it. One before
    // the second as well would leave an empty line and make four lines instead of three.
    for (const char* file : {"A.HDM", "B.HDM"})
        EXPECT_EQ(host.log_command({file, "a:", std::string("zolka /fd ") + file + " a:", CommandResult::exited(0)}),
                  "");
    const std::vector<std::string> lines = velnosta::testing::file_lines(log);
    ASSERT_EQ(lines.size(), 3u) << velnosta::testing::read_file(log);
    EXPECT_EQ(lines[0], "an earlier line cut short");
    EXPECT_NE(lines[1].find("\tA.HDM\ta:\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\tB.HDM\ta:\t"), std::string::npos) << lines[2];
    EXPECT_EQ(velnosta::testing::read_file(log).back(), '\n');
}

// 80 x 24 is enough: row 2 is left out while it is blank, and the notice
// stands in for the screen while it is not.
TEST_F(TerminalHost, TwentyFourRowsShowTheScreenWithoutRowTwo) {
    // One row short of the least height. The inner block ends this host before the next one opens
    // the same terminal.
    pty.resize(80, 23);
    {
        PosixHost host(pty.slave(), pty.slave());
        EXPECT_EQ(host.open_screen(), "velnosta: the terminal is 80 x 23; it needs at least 80 x 24");
    }
    pty.resize(80, 24);
    PosixHost host(pty.slave(), pty.slave());
    ASSERT_EQ(host.open_screen(), "");
    // Rows 1, 3 and 25 are filled and row 2 stays blank, which is what allows it to be left out.
    output.write(screen, "\x1B[1;1Hbanner\x1B[3;1Hfile\x1B[25;1Hbottom");
    key_after(host, "a");
    const std::string first = pty.shown();
    EXPECT_NE(first.find("\x1B[2;1Hfile"), std::string::npos) << first;
    EXPECT_NE(first.find("\x1B[24;1Hbottom"), std::string::npos) << first;
    EXPECT_EQ(first.find("\x1B[25;"), std::string::npos);

    // With text in row 2 no row can be dropped, so the same 24 lines are now one too few.
    output.write(screen, "\x1B[2;1Hrow two");
    // Behind the notice only Ctrl-C counts.
    EXPECT_EQ(key_after(host, "b\x03"), KeyEvent::break_only());
    EXPECT_NE(pty.shown().find("velnosta needs a terminal of 80 x 25; this one is 80 x 24"), std::string::npos);
    // Erasing the row makes it blank again, and the screen fits once more without any resize.
    output.write(screen, "\x1B[2;1H\x1B[K");
    key_after(host, "c");
    const std::string back = pty.shown();
    EXPECT_NE(back.find("\x1B[2;1Hfile"), std::string::npos) << "painted again without row 2: " << back;
    host.finish(screen, 1);
}

TEST_F(TerminalHost, KeysThroughTheTerminal) {
    PosixHost host(pty.slave(), pty.slave());
    ASSERT_EQ(host.open_screen(), "");
    struct Case {
        const char* typed;
        KeyEvent key;
    };
    // The two forms of cursor up, ESC [ A and ESC O A, must give the same key, and the 0x7F that
    // terminals send for Backspace arrives as 0x08.
    const Case cases[] = {
        {"\x1B[A", KeyEvent::editing_key(key_number::kCursorUp)},
        {"\x1BOA", KeyEvent::editing_key(key_number::kCursorUp)},
        {"\x1B[D", KeyEvent::editing_key(key_number::kCursorLeft)},
        {"\r", KeyEvent::byte(0x0D)},    // ICRNL off
        {"\x03", KeyEvent::byte(0x03)},  // ISIG off: Ctrl-C is a key
        {"\x11", KeyEvent::byte(0x11)},  // IXON off
        {"\x7F", KeyEvent::byte(0x08)},
        {"q", KeyEvent::byte('q')},
    };
    // One host takes all the cases in turn, so a byte left over from one would show up as a wrong
    // key in the next.
    for (const auto& c : cases) EXPECT_EQ(key_after(host, c.typed), c.key) << c.typed;
    // A paste and the terminal's replies are no keys, even in pieces.
    pty.type("\x1B[200~q\r");
    // The paste opened by the previous write ends here, so q, Enter and Q all belong to it. The
    // colour reply after it is cut inside its own ending: ESC comes now and the backslash with the
    // next write, followed by a focus report, another reply and the only real key, x.
    pty.type("Q\x1B[201~\x1B]11;rgb:0000/0000/0000\x1B");
    EXPECT_EQ(key_after(host, "\\\x1B[I\x1B]10;rgb:ffff/ffff/ffff\x07x"), KeyEvent::byte('x'));

    // A lone ESC looks like the start of a longer sequence until nothing follows it, so the host
    // has to wait a little; the time is measured to keep that wait short.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(key_after(host, "\x1B"), KeyEvent::byte(0x1B));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(500)) << "a lone ESC must not wait for a long escape delay";
    host.finish(screen, 1);
}

TEST_F(TerminalHost, FramesAreDiffsAndTheModesComeBackExactly) {
    const std::string before = pty.modes();
    PosixHost host(pty.slave(), pty.slave());
    ASSERT_EQ(host.open_screen(), "");
    EXPECT_NE(pty.modes(), before);

    key_after(host, "a");
    const std::string first = pty.shown();
    EXPECT_NE(first.find("\x1B[2J"), std::string::npos);
    // Blank cells are written too in the first frame: the screen is empty here, so there must be
    // at least one space for each of its cells.
    EXPECT_GE(count(first, " "), std::size_t(kScreenColumns * kScreenRows));
    // rfind with position 0 matches only at the very start, so this checks the beginning of the
    // output and not just that the sequence is somewhere in it.
    EXPECT_EQ(first.rfind("\x1B[?2004h", 0), 0u) << "bracketed paste on while keys are read";

    // One cell changes, so the next frame must be just the move to row 5, column 10 and the X,
    // without clearing or repainting.
    output.write(screen, "\x1B[5;10HX");
    key_after(host, "b");
    EXPECT_EQ(pty.shown(), "\x1B[5;10HX");

    // This makes row 17 the lowest one with text, below the X in row 5. finish therefore goes to
    // row 17 and steps down with CR LF, which leaves the shell's prompt on a line of its own.
    output.write(screen, "\x1B[17;1Hbye\n");
    host.finish(screen, 1);
    EXPECT_EQ(pty.shown(), "\x1B[17;1Hbye\x1B[0m\x1B[17;1H\r\n\x1B[?2004l\x1B[0m\x1B[?25h")
        << "last frame, the cursor in column 1 below its lowest row that is not blank in default colours, "
           "bracketed paste off, a visible cursor";
    EXPECT_EQ(pty.modes(), before);
    host.finish(screen, 1);
    EXPECT_EQ(pty.shown(), "") << "a second finish does nothing";
}

TEST_F(TerminalHost, ResizeRepaintsAndATooSmallTerminalShowsANotice) {
    PosixHost host(pty.slave(), pty.slave());
    ASSERT_EQ(host.open_screen(), "");
    output.write(screen, "\x1B[3;3Hkept");
    key_after(host, "a");
    // Reads off the first frame, so that the notice checked later is not mixed with it.
    pty.shown();

    pty.resize(60, 20);
    // The size is changed before the signal is raised, so a host that asks for the size on
    // SIGWINCH already gets 60 x 20.
    raise(SIGWINCH);
    // Behind the notice keys do nothing; Ctrl-C only breaks, where the read allows it.
    EXPECT_EQ(key_after(host, "b\r\x1B[2~\x03"), KeyEvent::break_only());
    const std::string notice = pty.shown();
    EXPECT_NE(notice.find("60 x 20"), std::string::npos) << notice;
    // The notice replaces the screen entirely; no part of its text may show in a terminal too
    // small for it.
    EXPECT_EQ(notice.find("kept"), std::string::npos);

    pty.resize(120, 40);
    raise(SIGWINCH);
    // Nothing of what was typed behind the notice is left to come.
    EXPECT_EQ(key_after(host, "c"), KeyEvent::byte('c'));
    // "kept" has not changed since the first frame, so a mere diff would leave it out. Finding it
    // after a clear shows that the whole screen was painted again.
    const std::string repainted = pty.shown();
    EXPECT_NE(repainted.find("\x1B[2J"), std::string::npos);
    EXPECT_NE(repainted.find("kept"), std::string::npos);
    host.finish(screen, 1);
}

TEST_F(TerminalHost, ChildRunsInTheOriginalModesAndTheScreenIsPaintedAgain) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char directory_template[] = "/tmp/velnosta-host-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    const std::string child_modes = std::string(directory_template) + "/modes";

    // Two states are kept: `before`, which the child must find, and `raw`, taken once the screen
    // is open, which must be back after the child.
    const std::string before = pty.modes();
    PosixHost host(pty.slave(), pty.slave());
    ASSERT_EQ(host.open_screen(), "");
    const std::string raw = pty.modes();
    // The cursor is left at the start of row 24, between two filled rows, so that what is
    // repainted can be told from what is left to the child's output.
    output.write(screen, "\x1B[23;1Hstatus\x1B[25;1Hbottom\x1B[24;1H");
    key_after(host, "a");
    pty.shown();

    // With a null new action sigaction only reads. The handler is compared afterwards to show that
    // whatever the run did about SIGINT was undone.
    struct sigaction interrupt_before {};
    sigaction(SIGINT, nullptr, &interrupt_before);
    // The child interrupts its parent, as a Ctrl-C would: it must not end this process.
    host.run_command("kill -INT $PPID; stty -g -F " + pty.slave_path() + " > " + child_modes, {}, screen);
    struct sigaction interrupt_after {};
    sigaction(SIGINT, nullptr, &interrupt_after);
    EXPECT_EQ(interrupt_after.sa_handler, interrupt_before.sa_handler);

    // The child wrote its modes from inside the run, the only moment when they can be seen; by now
    // the terminal is raw again.
    std::ifstream file(child_modes);
    std::stringstream recorded;
    recorded << file.rdbuf();
    EXPECT_EQ(recorded.str(), before) << "the child ran in the terminal's own modes";
    EXPECT_EQ(pty.modes(), raw) << "raw again afterwards";

    const std::string handing_over = pty.shown();
    EXPECT_EQ(handing_over, "\x1B[24;1H\x1B[?2004l\x1B[0m\x1B[?25h")
        << "the cursor placed, bracketed paste off, colours reset, cursor shown";

    // The repaint comes with the next key and not at the end of run_command, so a key is needed
    // before looking at it.
    key_after(host, "b");
    const std::string after = pty.shown();
    EXPECT_EQ(after.rfind("\x1B[?2004h", 0), 0u) << "bracketed paste on again before keys are read";
    EXPECT_NE(after.find("status"), std::string::npos) << "rows 1 to 23 painted again";
    // Row 25 still holds "bottom" in `screen`, so its absence here shows that the row was skipped
    // on purpose and not because it was blank.
    EXPECT_EQ(after.find("bottom"), std::string::npos) << "row 25 keeps what the child left";
    // Of row 24 only what lies past the screen is touched (blanked).
    for (std::size_t at = after.find("\x1B[24;"); at != std::string::npos; at = after.find("\x1B[24;", at + 1))
        EXPECT_EQ(after.substr(at, 11), "\x1B[24;81H\x1B[K") << "row 24 painted again";
    // Below the screen's 25 rows of the 30 the terminal has, all is blanked.
    EXPECT_NE(after.find("\x1B[26;1H\x1B[J"), std::string::npos) << "the rows below the screen keep the child's output";
    host.finish(screen, 1);
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(child_modes.c_str());
    ::rmdir(directory_template);
}

TEST_F(TerminalHost, AFailingCommandIsNoFailure) {
    PosixHost host(pty.slave(), pty.slave());
    ASSERT_EQ(host.open_screen(), "");
    // The exit status is not looked at here: what counts is that the host still paints and reads
    // keys afterwards.
    host.run_command("exit 3", {}, screen);
    EXPECT_EQ(key_after(host, "z"), KeyEvent::byte('z')) << "the run goes on";
    host.finish(screen, 1);
}

TEST_F(TerminalHost, ATerminalThatGoesAwayEndsTheRun) {
    PosixHost host(pty.slave(), pty.slave());
    ASSERT_EQ(host.open_screen(), "");
    // A key read while the terminal is still there shows that the host works before the loss.
    key_after(host, "a");
    // Closing the master side hangs up the terminal, so no more input can come. next_key is called
    // directly after it, as there is nothing left to type into, and must return the closed event
    // instead of waiting.
    pty.close_master();
    EXPECT_EQ(host.next_key(screen), KeyEvent::input_closed());
}

}  // namespace
}  // namespace velnosta
