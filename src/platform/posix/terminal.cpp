#include "platform/posix/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/posix/child_environment.h"

namespace velnosta {

struct Terminal::SavedModes {
    termios original{};
};

namespace {

// What the signal handlers touch: only these, and only async-signal-safe calls.
std::atomic<int> g_wake_descriptor{-1};
std::atomic<bool> g_resized{false};
std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_continued{false};
std::atomic<int> g_termination{0};

// The crash path: the modes to put back, written before it is armed.
std::atomic<bool> g_crash_restore_armed{false};
int g_crash_input = -1;
int g_crash_output = -1;
termios g_crash_modes{};

constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, kCrashSignals.size()> g_previous_crash_actions{};

// Default colours and a visible cursor: how the terminal is given back.
constexpr char kGiveBackScreen[] = "\x1B[0m\x1B[?25h";

constexpr std::array<int, 4> kTerminatingSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

Terminal* g_open_terminal = nullptr;

// Wakes the key loop from a signal handler; errno is left as the handler found it.
void wake_loop() {
    const int saved_errno = errno;
    if (const int descriptor = g_wake_descriptor.load(); descriptor >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(descriptor, &byte, 1);
    }
    errno = saved_errno;
}

void on_resize(int) {
    g_resized = true;
    wake_loop();
}

void on_stop_request(int) {
    g_stop_requested = true;
    wake_loop();
}

void on_continue(int) {
    g_continued = true;
    wake_loop();
}

void on_termination(int signal_number) {
    g_termination = signal_number;
    wake_loop();
}

void on_child(int) { wake_loop(); }

void on_crash(int signal_number) {
    if (g_crash_restore_armed.load()) {
        [[maybe_unused]] const ssize_t written = ::write(g_crash_output, kGiveBackScreen, sizeof kGiveBackScreen - 1);
        tcsetattr(g_crash_input, TCSANOW, &g_crash_modes);
    }
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        if (kCrashSignals[i] == signal_number) sigaction(signal_number, &g_previous_crash_actions[i], nullptr);
    raise(signal_number);  // delivered to the previous handler once this one returns
}

using Undo = std::vector<std::function<void()>>;

struct sigaction action_of(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return action;  // no SA_RESTART: a signal also interrupts the wait
}

// Sets the disposition and leaves its undo; returns the one replaced.
struct sigaction install(int signal_number, const struct sigaction& action, Undo& undo) {
    struct sigaction previous {};
    sigaction(signal_number, &action, &previous);
    undo.push_back([signal_number, previous] { sigaction(signal_number, &previous, nullptr); });
    return previous;
}

void unwind(Undo& undo) {
    while (!undo.empty()) {
        auto step = std::move(undo.back());
        undo.pop_back();
        step();
    }
}

void drain(int descriptor) {
    char buffer[64];
    while (::read(descriptor, buffer, sizeof buffer) > 0) {
    }
}

void restore_at_exit() {
    if (g_open_terminal != nullptr) g_open_terminal->close();
}

bool is_ignored(const struct sigaction& action) { return action.sa_handler == SIG_IGN; }

// Stops this process as Ctrl-Z would, unless job control ignores SIGTSTP;
// true once continued after a stop.
bool stop_self() {
    struct sigaction previous {};
    const struct sigaction stop = action_of(SIG_DFL);
    sigaction(SIGTSTP, &stop, &previous);
    const bool stops = !is_ignored(previous);
    if (stops) raise(SIGTSTP);  // stopped here until SIGCONT
    sigaction(SIGTSTP, &previous, nullptr);
    return stops;
}

}  // namespace

Terminal::Terminal(int input_descriptor, int output_descriptor)
    : input_(input_descriptor), output_(output_descriptor), saved_(std::make_unique<SavedModes>()) {
    int descriptors[2];
    if (pipe2(descriptors, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_read_ = descriptors[0];
        wake_write_ = descriptors[1];
        g_wake_descriptor = wake_write_;
    }
}

Terminal::~Terminal() {
    close();
    if (g_wake_descriptor.load() == wake_write_) g_wake_descriptor = -1;
    if (wake_read_ >= 0) ::close(wake_read_);
    if (wake_write_ >= 0) ::close(wake_write_);
}

std::string Terminal::open() {
    if (open_) return {};
    if (!isatty(input_)) return "velnosta: standard input is not a terminal";
    if (!isatty(output_)) return "velnosta: standard output is not a terminal";
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') return "velnosta: TERM is not set, so the terminal cannot be used";
    if (std::strcmp(type, "dumb") == 0) return "velnosta: a dumb terminal (TERM=dumb) cannot show the screen";
    const TerminalSize seen = size();
    if (!seen.holds_screen())
        return "velnosta: the terminal is " + std::to_string(seen.columns) + " x " + std::to_string(seen.rows) +
               "; it needs at least " + std::to_string(kScreenColumns) + " x " + std::to_string(kScreenRows);
    if (tcgetattr(input_, &saved_->original) != 0)
        return std::string("velnosta: the terminal's modes cannot be read: ") + std::strerror(errno);

    g_crash_input = input_;
    g_crash_output = output_;
    g_crash_modes = saved_->original;
    static const bool registered = std::atexit(restore_at_exit) == 0;
    (void)registered;
    g_open_terminal = this;
    open_ = true;
    take_over();
    return {};
}

void Terminal::take_over() {
    g_resized = false;
    g_stop_requested = false;
    g_continued = false;

    for (int signal_number : kTerminatingSignals) install(signal_number, action_of(on_termination), undo_);
    install(SIGTSTP, action_of(on_stop_request), undo_);
    install(SIGCONT, action_of(on_continue), undo_);
    install(SIGWINCH, action_of(on_resize), undo_);
    // Only imaging programs are children; the wake tells their wait that one ended or stopped.
    install(SIGCHLD, action_of(on_child), undo_);
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        sigaction(kCrashSignals[i], nullptr, &g_previous_crash_actions[i]);
        install(kCrashSignals[i], action_of(on_crash), undo_);
    }

    reapply_raw_mode();
    g_crash_restore_armed = true;
    undo_.emplace_back([this] {
        g_crash_restore_armed = false;
        tcsetattr(input_, TCSADRAIN, &saved_->original);
    });
    undo_.emplace_back([this] { write(kGiveBackScreen); });
}

void Terminal::reapply_raw_mode() {
    termios raw = saved_->original;
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(input_, TCSANOW, &raw);  // only input and echo change: nothing queued is shown differently
}

void Terminal::hand_back() { unwind(undo_); }

void Terminal::close() {
    if (!open_) return;
    hand_back();
    open_ = false;
    if (g_open_terminal == this) g_open_terminal = nullptr;
}

TerminalSize Terminal::size() const {
    winsize window{};
    if (ioctl(output_, TIOCGWINSZ, &window) != 0 && ioctl(input_, TIOCGWINSZ, &window) != 0) return {};
    return {window.ws_col, window.ws_row};
}

void Terminal::write(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t written = ::write(output_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(std::size_t(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            pollfd ready{output_, POLLOUT, 0};
            poll(&ready, 1, 100);
        } else {
            return;  // the terminal is gone; nothing more can be shown
        }
    }
}

Terminal::Wake Terminal::wait(int timeout_milliseconds, std::string& bytes) {
    pollfd watched[2] = {{input_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    const int ready = poll(watched, wake_read_ >= 0 ? 2 : 1, timeout_milliseconds);
    if (ready < 0) return errno == EINTR ? Wake::signal : Wake::closed;
    if (ready == 0) return Wake::timeout;
    if (wake_read_ >= 0 && watched[1].revents != 0) {
        drain(wake_read_);
        return Wake::signal;
    }
    if (watched[0].revents & POLLNVAL) return Wake::closed;
    char buffer[256];
    const ssize_t got = ::read(input_, buffer, sizeof buffer);
    if (got > 0) {
        bytes.append(buffer, std::size_t(got));
        return Wake::input;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Wake::signal;
    return Wake::closed;  // end of file or a read error: the terminal is gone
}

bool Terminal::take_resized() { return g_resized.exchange(false); }
bool Terminal::take_stop_request() { return g_stop_requested.exchange(false); }
bool Terminal::take_continued() { return g_continued.exchange(false); }
int Terminal::take_termination() { return g_termination.exchange(0); }

void Terminal::suspend() {
    if (!open_) return;
    hand_back();
    stop_self();
    take_over();
}

void Terminal::die_of(int signal_number) {
    close();
    const struct sigaction default_action = action_of(SIG_DFL);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    std::_Exit(128 + signal_number);  // the signal's default action does not end a process
}

CommandResult Terminal::run_child(const std::string& command, std::string_view lead_in) {
    // The child gets the terminal in the modes it was found in. The handlers
    // of the terminating signals, resize, suspend and SIGCHLD stay as they
    // are: they only record, and what they record is acted on below or after
    // the child.
    if (open_) {
        write(std::string(lead_in) + kGiveBackScreen);
        tcsetattr(input_, TCSANOW, &saved_->original);  // output processing is the same in both modes
    }

    // While the child runs, as system() does: Ctrl-C is the child's alone.
    Undo during;
    const struct sigaction previous_interrupt = install(SIGINT, action_of(SIG_IGN), during);
    // With the screen taken over SIGQUIT has this program's handler; without, it may be ignored.
    bool quit_ignored = false;
    if (!open_) {
        struct sigaction previous_quit {};
        sigaction(SIGQUIT, nullptr, &previous_quit);
        quit_ignored = is_ignored(previous_quit);
        for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) install(signal_number, action_of(on_termination), during);
        install(SIGWINCH, action_of(on_resize), during);
        install(SIGCHLD, action_of(on_child), during);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults{};
    sigemptyset(&defaults);
    for (int signal_number : {SIGTERM, SIGHUP, SIGCHLD, SIGWINCH}) sigaddset(&defaults, signal_number);
    if (!is_ignored(previous_interrupt)) sigaddset(&defaults, SIGINT);
    if (!quit_ignored) sigaddset(&defaults, SIGQUIT);
    sigset_t no_mask{};
    sigemptyset(&no_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    // In the foreground the child gets a process group of its own and the
    // terminal with it, as a shell gives a job: a signal passed on then reaches
    // everything the command started, not only the shell that runs it.
    const pid_t own_group = getpgrp();
    const bool in_foreground = tcgetpgrp(input_) == own_group;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (in_foreground) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags = short(flags | POSIX_SPAWN_SETPGROUP);
    }
    posix_spawnattr_setflags(&attributes, flags);
    // SIGTTOU is held off from before the terminal is given away until it is
    // taken back: outside the foreground group, taking it back would ask this
    // process to stop. The child starts with no signal held.
    sigset_t before_hold{};
    if (in_foreground) {
        sigset_t hold{};
        sigemptyset(&hold);
        sigaddset(&hold, SIGTTOU);
        sigprocmask(SIG_BLOCK, &hold, &before_hold);
    }

    char shell_name[] = "sh";
    char command_switch[] = "-c";
    char* arguments[] = {shell_name, command_switch, const_cast<char*>(command.c_str()), nullptr};
    pid_t child = 0;
    int forwarded = 0;
    CommandResult result;
    const ChildEnvironment environment;
    if (const int spawn_error = posix_spawn(&child, "/bin/sh", nullptr, &attributes, arguments, environment.get());
        spawn_error != 0) {
        result = CommandResult::not_started(spawn_error);
    } else {
        const pid_t target = in_foreground ? -child : child;
        if (in_foreground) tcsetpgrp(input_, child);
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(child, &status, WNOHANG | WUNTRACED);
            if (ended == child && WIFSTOPPED(status)) {
                // Ctrl-Z stopped the child's group: stop here too, so that the
                // shell sees the job stopped, and take the child along on fg.
                if (in_foreground) tcsetpgrp(input_, own_group);
                if (stop_self() && in_foreground) tcsetpgrp(input_, child);
                kill(target, SIGCONT);
                continue;
            }
            if (ended == child) {
                result = WIFSIGNALED(status) ? CommandResult::killed(WTERMSIG(status))
                                             : CommandResult::exited(WEXITSTATUS(status));
                break;
            }
            if (ended < 0 && errno != EINTR) break;
            if (const int signal_number = g_termination.exchange(0)) {
                kill(target, signal_number);
                forwarded = signal_number;
            }
            pollfd woken{wake_read_, POLLIN, 0};
            // Drained whether woken or interrupted: a byte left behind would wake the next wait at once.
            if (poll(&woken, wake_read_ >= 0 ? 1 : 0, 200) != 0 && wake_read_ >= 0) drain(wake_read_);
        }
        if (in_foreground) tcsetpgrp(input_, own_group);
    }
    if (in_foreground) sigprocmask(SIG_SETMASK, &before_hold, nullptr);
    posix_spawnattr_destroy(&attributes);
    unwind(during);

    if (forwarded != 0) die_of(forwarded);
    if (open_) reapply_raw_mode();
    return result;
}

}  // namespace velnosta
