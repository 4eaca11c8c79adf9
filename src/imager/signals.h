#pragma once
// The imaging program's signals, in one place. While a write runs, every
// signal whose default action would end the program is caught instead, so
// that the write can be broken off cleanly: what it started is ended, its
// temporary files removed, its last line printed, and then the program ends
// by that same signal, as the shell expects (128 + n). A crash signal gets
// only the removal of the registered temporary files before its default
// action. A write to a closed pipe never ends the program: SIGPIPE is
// ignored and the write fails with EPIPE, which the output drops.

#include <csignal>
#include <string>
#include <vector>

namespace velnosta::imager {

// Catches the ending signals for as long as it lives and restores the actions
// it replaced when it goes: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGSTKFLT,
// SIGPWR and the real-time signals. A signal ignored when the watch begins
// stays ignored. SIGPIPE is ignored while it lives. Watches may nest: the
// outermost one installs and restores, the inner ones share its state.
class SignalWatch {
  public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The first signal caught, 0 while none.
    int caught() const;
    // Whether that signal came from the terminal (Ctrl-C, Ctrl-\, a hangup).
    bool caught_from_terminal() const;
    // Readable from the moment a signal is caught, for poll(); never read it.
    int descriptor() const;
    // The signals caught since the last call, once for each time one came.
    std::vector<int> take_caught();
    // Ends the program by the first signal caught.
    [[noreturn]] void die() const;

  private:
    std::vector<unsigned> taken_;  // per signal number, how many take_caught() has given
};

// The first signal a watch caught in this run, 0 if none. It stays set after
// the watch has gone, so that the program can print its last line first and
// then end by it.
int signal_caught();

// The default action of `number` restored and the signal unblocked and
// raised: the program ends by it. Registered temporary files go first.
[[noreturn]] void die_of_signal(int number);

// SIGPIPE ignored from here on, for the whole run: output to a closed pipe
// is dropped instead of ending a write. A program started later gets SIGPIPE
// at its default again (see defaults_for_children), unless it was ignored
// when this program started.
void ignore_broken_pipe();

// The signals this module ignores on its own account, which a program it
// starts should get at their default action (posix_spawnattr_setsigdefault).
sigset_t defaults_for_children();

// A temporary file removed if the program dies of a crash signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) or of die_of_signal(),
// while the registration lives. The removal is the one thing done in the
// crash handler; then the action the signal had before takes its course.
class RemovedOnCrash {
  public:
    explicit RemovedOnCrash(const std::string& path);
    ~RemovedOnCrash();
    RemovedOnCrash(const RemovedOnCrash&) = delete;
    RemovedOnCrash& operator=(const RemovedOnCrash&) = delete;

    // False when the path could not be registered (too long, too many at once).
    bool registered() const { return slot_ >= 0; }

  private:
    int slot_ = -1;
};

// "SIGINT", "SIGRTMIN+2", or "signal 99".
std::string signal_name(int number);

}  // namespace velnosta::imager
