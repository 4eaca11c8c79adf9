/*
 * Keeps the process-wide signal state and carries it from the handlers to ordinary code. The
 * outermost SignalWatch installs on_ending_signal, which counts each signal, notes the first and
 * writes a byte to a pipe so that a poll() wakes. Ordinary code then reads the counts and can end
 * the program through die_of_signal. RemovedOnCrash keeps paths in fixed slots, which the crash
 * handler and die_of_signal unlink. The plain variables have no lock, so watches and registrations
 * must not be made or destroyed in two threads at once.
 */
#include "imager/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace velnosta::imager {

namespace {

// The signals whose default action ends the program, other than the crash
// signals and SIGPIPE; the real-time signals are added at run time, their
// numbers are not constants.
constexpr std::array kEndingSignals = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// How many temporary files may be registered at once.
constexpr std::size_t kCrashSlots = 4;

// What the handlers read and write: lock-free atomics and fixed buffers only.
std::atomic<int> first_caught{0};
std::atomic<bool> first_from_terminal{false};
std::array<std::atomic<unsigned>, NSIG> received{};
std::atomic<int> wake_write{-1};

// A slot's bytes may change only while its crash_armed flag is false, since a handler can read
// them at any moment while it is true.
std::array<char[PATH_MAX], kCrashSlots> crash_paths{};
std::array<std::atomic<bool>, kCrashSlots> crash_armed{};
std::array<struct sigaction, NSIG> actions_before_crash{};

// An atomic built on a lock could deadlock when a handler interrupts the code that holds the lock.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<unsigned>::is_always_lock_free);

// The watch's own state, touched outside the handlers only.
int watch_depth = 0;
int wake_read = -1;
std::array<struct sigaction, NSIG> actions_before_watch{};
std::array<bool, NSIG> installed{};
struct sigaction pipe_action_before_watch {};
bool watch_ignored_pipe = false;
// Stays set for the rest of the run, unlike watch_ignored_pipe, which is cleared with the
// outermost watch.
bool run_ignored_pipe = false;
std::array<bool, kCrashSlots> crash_slot_used{};
int crash_registrations = 0;

bool terminal_signal(int number) { return number == SIGINT || number == SIGQUIT || number == SIGHUP; }

// Runs inside the crash handler, so it is held to lock-free loads and unlink, which is
// async-signal-safe.
void remove_registered_files() {
    for (std::size_t slot = 0; slot < kCrashSlots; ++slot)
        if (crash_armed[slot].load()) ::unlink(crash_paths[slot]);
}

extern "C" void on_ending_signal(int number, siginfo_t* info, void*) {
    // The interrupted code may be about to look at errno, which the write below can change.
    const int saved_errno = errno;
    if (number > 0 && number < NSIG) received[std::size_t(number)].fetch_add(1);
    // The terminal sends its signals from the kernel, not from a process.
    const bool from_terminal = terminal_signal(number) && info != nullptr && info->si_code == SI_KERNEL;
    int none = 0;
    // The origin is stored before the number, so whoever sees a non-zero first_caught finds the
    // flag that belongs to it. SIGINT followed by SIGTERM leaves SIGINT here.
    if (first_caught.load() == 0) {
        first_from_terminal.store(from_terminal);
        first_caught.compare_exchange_strong(none, number);
    }
    const int descriptor = wake_write.load();
    const char byte = 0;
    // The pipe does not block. When it is full the byte is lost at no cost: the pipe is readable
    // already, and the count is in received.
    if (descriptor >= 0) (void)!::write(descriptor, &byte, 1);
    errno = saved_errno;
}

extern "C" void on_crash_signal(int number, siginfo_t*, void*) {
    remove_registered_files();
    // The action from before takes over: the default (a core dump), or a
    // sanitizer's report. Blocked while this handler runs, the raised signal
    // is delivered as it returns.
    ::sigaction(number, &actions_before_crash[std::size_t(number)], nullptr);
    ::raise(number);
}

template <typename Each>
void for_each_ending_signal(Each each) {
    for (const int number : kEndingSignals) each(number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) each(number);
}

// With SA_SIGINFO set the action holds sa_sigaction instead, so sa_handler may be compared only
// without that flag.
bool ignored(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

SignalWatch::SignalWatch() : taken_(NSIG, 0) {
    // An inner watch sets up only its own taken_. As that starts at zero, its first take_caught()
    // also gives the signals counted since the outermost watch began.
    if (watch_depth++ > 0) return;
    // Cleared before any handler is installed, so that a signal arriving during the set-up is not
    // wiped out.
    first_caught = 0;
    first_from_terminal = false;
    for (auto& count : received) count = 0;
    int ends[2];
    // If no pipe can be had, both ends stay -1: signals are still caught and counted, but
    // descriptor() gives -1, which poll() passes over.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read = ends[0];
        wake_write = ends[1];
    }
    struct sigaction action {};
    action.sa_sigaction = on_ending_signal;
    // Blocking calls other than poll() go on after the handler; the one
    // handler at a time, so that the first signal is told right.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for_each_ending_signal([&](int number) { sigaddset(&action.sa_mask, number); });
    for_each_ending_signal([&](int number) {
        struct sigaction& before = actions_before_watch[std::size_t(number)];
        // The old action is read before it is replaced. For a signal found ignored, such as SIGHUP
        // under nohup, installed stays false and the destructor leaves it alone.
        installed[std::size_t(number)] = ::sigaction(number, nullptr, &before) == 0 && !ignored(before) &&
                                         ::sigaction(number, &action, nullptr) == 0;
    });
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    watch_ignored_pipe = ::sigaction(SIGPIPE, nullptr, &pipe_action_before_watch) == 0 &&
                         !ignored(pipe_action_before_watch) && ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

SignalWatch::~SignalWatch() {
    if (--watch_depth > 0) return;
    for_each_ending_signal([&](int number) {
        if (installed[std::size_t(number)]) ::sigaction(number, &actions_before_watch[std::size_t(number)], nullptr);
        installed[std::size_t(number)] = false;
    });
    if (watch_ignored_pipe) ::sigaction(SIGPIPE, &pipe_action_before_watch, nullptr);
    watch_ignored_pipe = false;
    // The handlers are back to their old actions and the shared number is -1 before the close, so
    // no handler writes to a descriptor number that something else has since been given.
    const int descriptor = wake_write.exchange(-1);
    if (descriptor >= 0) ::close(descriptor);
    if (wake_read >= 0) ::close(wake_read);
    wake_read = -1;
}

int SignalWatch::caught() const { return first_caught.load(); }

bool SignalWatch::caught_from_terminal() const { return first_caught.load() != 0 && first_from_terminal.load(); }

int SignalWatch::descriptor() const { return wake_read; }

// Compares the running counts with what this object has already given: a count of 3 for a signal
// with 1 taken yields its number twice. The result is ordered by signal number, not by arrival.
std::vector<int> SignalWatch::take_caught() {
    std::vector<int> caught;
    for (int number = 1; number < NSIG; ++number) {
        const unsigned count = received[std::size_t(number)].load();
        for (; taken_[std::size_t(number)] < count; ++taken_[std::size_t(number)]) caught.push_back(number);
    }
    return caught;
}

void SignalWatch::die() const { die_of_signal(caught()); }

int signal_caught() { return first_caught.load(); }

void die_of_signal(int number) {
    remove_registered_files();
    // die() passes 0 when nothing was caught, which ends here. _Exit runs no destructors, so the
    // registered files had to go first.
    if (number <= 0 || number >= NSIG) std::_Exit(128);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
    // A signal that is blocked, perhaps since before this program started, would only stay pending
    // when raised.
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(number);
    std::_Exit(128 + number);  // a signal whose default does not end the program
}

void ignore_broken_pipe() {
    struct sigaction before {};
    if (::sigaction(SIGPIPE, nullptr, &before) != 0 || ignored(before)) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    run_ignored_pipe = ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

sigset_t defaults_for_children() {
    sigset_t signals;
    sigemptyset(&signals);
    // An ignored signal stays ignored across exec, while a caught one falls back to its default,
    // so SIGPIPE alone needs naming.
    if (run_ignored_pipe || watch_ignored_pipe) sigaddset(&signals, SIGPIPE);
    return signals;
}

RemovedOnCrash::RemovedOnCrash(const std::string& path) {
    // The path must fit with its terminator. An embedded NUL would cut it short, and unlink would
    // then be given a different name.
    if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos) return;
    for (std::size_t slot = 0; slot < kCrashSlots && slot_ < 0; ++slot)
        if (!crash_slot_used[slot]) slot_ = int(slot);
    if (slot_ < 0) return;
    crash_slot_used[std::size_t(slot_)] = true;
    std::memcpy(crash_paths[std::size_t(slot_)], path.c_str(), path.size() + 1);
    // Armed only once the whole path is copied, so a crash in between cannot unlink half a name.
    crash_armed[std::size_t(slot_)] = true;
    // Only the first registration installs the handlers. A second would save on_crash_signal as
    // the earlier action, and the handler would then restore itself.
    if (crash_registrations++ > 0) return;
    struct sigaction action {};
    action.sa_sigaction = on_crash_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (const int number : kCrashSignals) ::sigaction(number, &action, &actions_before_crash[std::size_t(number)]);
}

RemovedOnCrash::~RemovedOnCrash() {
    if (slot_ < 0) return;
    // Disarmed before the slot is given up, so that the next path is never copied into an armed
    // slot. The file itself is not removed here.
    crash_armed[std::size_t(slot_)] = false;
    crash_slot_used[std::size_t(slot_)] = false;
    if (--crash_registrations > 0) return;
    for (const int number : kCrashSignals) ::sigaction(number, &actions_before_crash[std::size_t(number)], nullptr);
}

std::string signal_name(int number) {
    if (number >= SIGRTMIN && number <= SIGRTMAX)
        return number == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
    // sigabbrev_np gives the name without its prefix, "INT" for SIGINT, and null for a number it
    // does not know.
    if (const char* name = ::sigabbrev_np(number)) return std::string("SIG") + name;
    return "signal " + std::to_string(number);
}

}  // namespace velnosta::imager
