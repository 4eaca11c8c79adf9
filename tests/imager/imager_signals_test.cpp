// The imaging program's signal module on its own, without gw: what a watch
// catches and gives back, how the program ends by a signal, and what a crash
// removes. Whatever could end the test process runs in a child.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imager/signals.h"
#include "support/pty.h"
#include "support/test_support.h"

namespace velnosta::imager {
namespace {

using velnosta::testing::TempDir;

// The timeout of 0 makes poll answer at once, and nothing is read from the descriptor, so a test
// can ask again without changing what the watch holds.
bool readable(int descriptor) {
    pollfd watched{descriptor, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

// A null new action makes sigaction report the current one without changing it. The flag is tested
// first because, with SA_SIGINFO set, the handler is held in sa_sigaction and sa_handler says
// nothing.
bool handled_by_default(int number) {
    struct sigaction action {};
    ::sigaction(number, nullptr, &action);
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Runs `body` in a child without core dumps; its wait status.
int in_child(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // A body that returns counts as exit status 0. _exit runs no exit handlers and no
        // destructors of the frames copied from the parent, so a TempDir of the calling test is
        // not deleted by the child.
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // This is the raw wait status, not an exit code: callers need WIFSIGNALED and WIFEXITED to
    // tell a death by signal from an ordinary end.
    return status;
}

TEST(SignalWatch, CatchesEverySignalThatWouldEndTheProgramAndPutsTheActionBack) {
    const int numbers[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,  SIGALRM,      SIGVTALRM, SIGPROF,
                           SIGXCPU, SIGXFSZ, SIGPOLL, SIGSTKFLT, SIGPWR,  SIGRTMIN, SIGRTMIN + 3, SIGRTMAX};
    for (const int number : numbers) {
        SCOPED_TRACE(signal_name(number));
        // The default action must be in force before the watch starts, or the comparison after it
        // would prove nothing.
        ASSERT_TRUE(handled_by_default(number));
        {
            SignalWatch watch;
            // From the second pass on, signal_caught() still gives the number of the pass before,
            // so the 0 here shows that a new outermost watch starts afresh.
            EXPECT_EQ(watch.caught(), 0);
            EXPECT_FALSE(readable(watch.descriptor()));
            ::raise(number);
            EXPECT_EQ(watch.caught(), number);
            EXPECT_FALSE(watch.caught_from_terminal()) << "raised by the program itself";
            EXPECT_TRUE(readable(watch.descriptor()));
            ::raise(number);
            // raise returns only after the handler has run, so the second signal cannot merge with
            // a pending first one, and the same number is listed twice.
            EXPECT_EQ(watch.take_caught(), (std::vector<int>{number, number}));
            EXPECT_EQ(watch.take_caught(), std::vector<int>{}) << "each one is given once";
            // Taking the signals does not reset the descriptor, so readability means that a signal
            // has come at some time, not that one is waiting to be taken.
            EXPECT_TRUE(readable(watch.descriptor())) << "it stays readable";
        }
        EXPECT_TRUE(handled_by_default(number)) << "the action from before is back";
        EXPECT_EQ(signal_caught(), number) << "the signal is still known after the watch";
    }
}

TEST(SignalWatch, TheFirstSignalCountsAndInnerWatchesShareIt) {
    SignalWatch outer;
    ::raise(SIGUSR1);
    {
        SignalWatch inner;
        EXPECT_EQ(inner.caught(), SIGUSR1) << "an inner watch does not forget what the outer one caught";
        ::raise(SIGTERM);
        // Taking through the inner watch also gives the signal caught before that watch existed.
        EXPECT_EQ(inner.take_caught(), (std::vector<int>{SIGUSR1, SIGTERM}));
    }
    EXPECT_EQ(outer.caught(), SIGUSR1);
    ::raise(SIGHUP);
    EXPECT_FALSE(handled_by_default(SIGHUP)) << "the outer watch still catches";
    // What the inner watch took is given again to the outer one. The list goes by signal number,
    // not by arrival: SIGHUP is 1 and was raised last, yet it stands before SIGUSR1 and SIGTERM.
    EXPECT_EQ(outer.take_caught(), (std::vector<int>{SIGHUP, SIGUSR1, SIGTERM}));
}

TEST(SignalWatch, ASignalIgnoredBeforeStaysIgnored) {
    ::signal(SIGUSR2, SIG_IGN);
    {
        SignalWatch watch;
        ::raise(SIGUSR2);
        EXPECT_EQ(watch.caught(), 0);
        EXPECT_FALSE(readable(watch.descriptor()));
    }
    struct sigaction action {};
    ::sigaction(SIGUSR2, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    ::signal(SIGUSR2, SIG_DFL);
}

TEST(SignalWatch, AClosedPipeFailsTheWriteAndEndsNothing) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    {
        // With the read end closed, a write raises SIGPIPE, whose default action would end the
        // test process; under the watch the write returns an error instead.
        SignalWatch watch;
        EXPECT_EQ(::write(ends[1], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
        EXPECT_EQ(watch.caught(), 0);
        // An ignored signal stays ignored across exec, so a program started during the watch would
        // inherit that. The set names the signals to put back to default for it.
        sigset_t defaults = defaults_for_children();
        EXPECT_EQ(sigismember(&defaults, SIGPIPE), 1) << "a program started now gets SIGPIPE at its default";
    }
    ::close(ends[1]);
    EXPECT_TRUE(handled_by_default(SIGPIPE));
    sigset_t defaults = defaults_for_children();
    EXPECT_EQ(sigismember(&defaults, SIGPIPE), 0);
}

TEST(SignalWatch, ForTheWholeRunSigpipeIsIgnoredUnlessItWasIgnoredBefore) {
    // ignore_broken_pipe() lasts for the rest of the process, so it runs in a child. Exit status 1
    // means no pipe, 2 a write that did not fail with EPIPE, and 3 SIGPIPE absent from the set.
    int status = in_child([] {
        ignore_broken_pipe();
        sigset_t defaults = defaults_for_children();
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(1);
        ::close(ends[0]);
        if (::write(ends[1], "x", 1) != -1 || errno != EPIPE) ::_exit(2);
        ::_exit(sigismember(&defaults, SIGPIPE) == 1 ? 0 : 3);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    status = in_child([] {
        ::signal(SIGPIPE, SIG_IGN);
        ignore_broken_pipe();
        sigset_t defaults = defaults_for_children();
        ::_exit(sigismember(&defaults, SIGPIPE) == 0 ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ignored before, it stays ignored for children";
}

TEST(SignalWatch, TheProgramEndsByTheSignalCaughtAndItsTemporaryFilesGo) {
    TempDir dir;
    const std::string path = dir / "copy";
    velnosta::testing::write_file(path, "x");
    for (const int number : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGRTMIN + 1}) {
        SCOPED_TRACE(signal_name(number));
        const int status = in_child([&] {
            RemovedOnCrash removed(path);
            SignalWatch watch;
            ::raise(number);
            // If the signal was not caught, the child goes on to exit status 0, and the
            // WIFSIGNALED check in the parent fails.
            if (watch.caught() == number) watch.die();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status);
        // The parent must see a real death by this signal, not an exit code that stands for it, as
        // shells and other callers tell the two apart.
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_FALSE(std::filesystem::exists(path));
        // The child removed the file, so the next signal needs a new one.
        velnosta::testing::write_file(path, "x");
    }
}

TEST(SignalWatch, ACrashRemovesTheRegisteredFilesAndNothingElse) {
    TempDir dir;
    const std::string registered = dir / "registered";
    const std::string released = dir / "released";
    struct Crash {
        const char* name;
        int number;
        std::function<void()> crash;
    };
    const Crash crashes[] = {
        {"segmentation fault by kill", SIGSEGV, [] { ::kill(::getpid(), SIGSEGV); }},
        {"abort", SIGABRT, [] { std::abort(); }},
        {"bus error", SIGBUS, [] { ::raise(SIGBUS); }},
        {"floating point", SIGFPE, [] { ::raise(SIGFPE); }},
        {"illegal instruction", SIGILL, [] { ::raise(SIGILL); }},
    };
    struct sigaction before {};
    ::sigaction(SIGSEGV, nullptr, &before);
    for (const Crash& crash : crashes) {
        SCOPED_TRACE(crash.name);
        // Both files are written anew for each crash: the one before removed the registered file,
        // and the released one must exist for its survival to mean something.
        velnosta::testing::write_file(registered, "x");
        velnosta::testing::write_file(released, "x");
        const int status = in_child([&] {
            { RemovedOnCrash no_longer(released); }
            RemovedOnCrash removed(registered);
            // Without a registration the crash would prove nothing, so the child leaves with
            // status 1, which the parent reports as not ended by a signal.
            if (!removed.registered()) ::_exit(1);
            crash.crash();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status);
#ifndef VELNOSTA_SANITIZED  // there the sanitizer's report takes over, and ends the program its own way
        EXPECT_EQ(WTERMSIG(status), crash.number);
#endif
        EXPECT_FALSE(std::filesystem::exists(registered));
        EXPECT_TRUE(std::filesystem::exists(released)) << "a registration that has gone removes nothing";
    }
    struct sigaction after {};
    ::sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction) << "the action from before is back";
}

TEST(SignalWatch, CtrlCAtTheTerminalIsToldFromAKill) {
    velnosta::testing::Pty pty(80, 25);
    if (!pty.ready()) GTEST_SKIP() << pty.unavailable();
    // The child writes one byte here once its watch is in place. Ctrl-C typed earlier could meet
    // the default action and end the child.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child needs a session of its own before it can take the pty as controlling terminal;
    // only then does the terminal send its SIGINT to the child.
    if (child == 0) {
        ::setsid();
        ::ioctl(pty.slave(), TIOCSCTTY, 0);
        ::close(ready[0]);
        SignalWatch watch;
        (void)!::write(ready[1], "r", 1);
        // The wait is limited to 30 seconds, so a key that never becomes a signal ends in status 2
        // instead of a hang. Status 1 means SIGINT came but was not told as the terminal's.
        pollfd watched{watch.descriptor(), POLLIN, 0};
        ::poll(&watched, 1, 30'000);
        ::_exit(watch.caught() == SIGINT ? (watch.caught_from_terminal() ? 0 : 1) : 2);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that dies early gives end of file, and
    // the read returns 0 instead of blocking.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Byte 3 is the terminal's interrupt character: the line discipline turns it into a SIGINT
    // sent by the kernel, not by a process.
    pty.type("\x03");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << WEXITSTATUS(status);
}

TEST(SignalWatch, SignalNames) {
    EXPECT_EQ(signal_name(SIGINT), "SIGINT");
    // On Linux SIGPOLL and SIGIO are one number, so only one of the names can be given.
    EXPECT_EQ(signal_name(SIGPOLL), "SIGPOLL");
    EXPECT_EQ(signal_name(SIGRTMIN), "SIGRTMIN");
    // Real-time signals are named by their distance from SIGRTMIN, which the C library settles at
    // run time.
    EXPECT_EQ(signal_name(SIGRTMIN + 2), "SIGRTMIN+2");
    EXPECT_EQ(signal_name(999), "signal 999");
}

}  // namespace
}  // namespace velnosta::imager
