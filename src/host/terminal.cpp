#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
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
#include <ctime>
#include <optional>
#include <utility>

#include "children/child_process.h"
#include "contract/host_words.h"
#include "contract/sjis.h"
#include "host/child_environment.h"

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

// The crash path: the modes to put back, written before it is armed, and the
// terminal row under the screen, where the shell's line is to start (0: none known).
std::atomic<bool> g_crash_restore_armed{false};
std::atomic<int> g_crash_screen_bottom{0};
std::atomic<int> g_crash_transient_row{0};
int g_crash_input = -1;
int g_crash_output = -1;
termios g_crash_modes{};

// The process group of a command that runs, for the crash path to end, and
// whether it has the terminal, which that path takes back.
std::atomic<pid_t> g_running_group{0};
std::atomic<bool> g_group_has_terminal{false};
// This program's own process group, to take the terminal back to.
std::atomic<pid_t> g_own_group{0};

constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, kCrashSignals.size()> g_previous_crash_actions{};

// Bracketed paste off, default colours and a visible cursor: how the
// terminal is given back, to the shell and to each command.
constexpr char kGiveBackScreen[] = "\x1B[?2004l\x1B[0m\x1B[?25h";
// While keys are read, a paste comes bracketed, so that it is told from
// typing (and dropped).
constexpr std::string_view kBracketedPasteOn = "\x1B[?2004h";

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

// ESC [ row ; 1 H and `then`, with nothing but async-signal-safe calls.
void write_at_row(int descriptor, int terminal_row, std::string_view then) {
    if (terminal_row <= 0 || terminal_row > 9999 || then.size() > 8) return;
    char move[24] = "\x1B[";
    std::size_t length = 2;
    char digits[4];
    std::size_t count = 0;
    for (int row = terminal_row; row > 0; row /= 10) digits[count++] = static_cast<char>('0' + row % 10);
    while (count > 0) move[length++] = digits[--count];
    for (const char c : {';', '1', 'H'}) move[length++] = c;
    for (const char c : then) move[length++] = c;
    [[maybe_unused]] const ssize_t written = ::write(descriptor, move, length);
}

void on_crash(int signal_number) {
    // A command that runs ends with this program, as on a termination signal;
    // the terminal comes back to this program's group before its modes.
    if (const pid_t group = g_running_group.exchange(0); group != 0) {
        kill(-group, SIGTERM);
        kill(-group, SIGCONT);
        if (g_group_has_terminal.load() && g_crash_input >= 0) tcsetpgrp(g_crash_input, g_own_group.load());
    }
    if (g_crash_restore_armed.load()) {
        // One attempt on a descriptor that does not block: a crash never waits for the terminal's reader.
        [[maybe_unused]] const ssize_t written = ::write(g_crash_output, kGiveBackScreen, sizeof kGiveBackScreen - 1);
        // A row no last screen keeps goes first; the shell's line below the rest.
        write_at_row(g_crash_output, g_crash_transient_row.load(), "\x1B[2K");
        write_at_row(g_crash_output, g_crash_screen_bottom.load(), "\n");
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

#ifdef VELNOSTA_TEST_HOOKS
// Test builds only: a file made the first time the terminal takes no more
// output, so that a test knows the output is held rather than guessing.
void note_output_held() {
    static bool noted = false;
    const char* path = std::getenv("VELNOSTA_TEST_NOTE_OUTPUT_HELD");
    if (noted || path == nullptr) return;
    noted = true;
    const int file = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) ::close(file);
}
#else
void note_output_held() {}
#endif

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
    if (!isatty(input_)) return sjis(_("velnosta: standard input is not a terminal"));
    if (!isatty(output_)) return sjis(_("velnosta: standard output is not a terminal"));
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') return sjis(_("velnosta: TERM is not set, so the terminal cannot be used"));
    if (std::strcmp(type, "dumb") == 0) return sjis(_("velnosta: a dumb terminal (TERM=dumb) cannot show the screen"));
    const TerminalSize seen = size();
    // TRANSLATORS: the terminal's columns and rows, then the fewest it needs.
    if (!seen.holds_screen())
        return host_format(sjis(_("velnosta: the terminal is %1$s x %2$s; it needs at least %3$s x %4$s")),
                           {std::to_string(seen.columns), std::to_string(seen.rows), std::to_string(kScreenColumns),
                            std::to_string(kFewestTerminalRows)});
    // TRANSLATORS: the system's reason (in English).
    if (tcgetattr(input_, &saved_->original) != 0)
        return host_format(sjis(_("velnosta: the terminal's modes cannot be read: %1$s")), {std::strerror(errno)});

    // Writes go through a description of their own that does not block, so
    // that a terminal nobody reads cannot keep a signal from being acted on;
    // the flags of the description the shell shares stay as they are.
    const std::string own_description = "/proc/self/fd/" + std::to_string(output_);
    writer_ = ::open(own_description.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    g_crash_input = input_;
    g_crash_output = writer_ >= 0 ? writer_ : output_;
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
    // Output processing is the same in both modes: the modes need not wait
    // for the output to drain, which a stopped terminal never does.
    undo_.emplace_back([this] {
        g_crash_restore_armed = false;
        tcsetattr(input_, TCSANOW, &saved_->original);
    });
    undo_.emplace_back([this] { write_bounded(kGiveBackScreen); });
}

void Terminal::reapply_raw_mode() {
    // Sent before keys are read again: whoever had the terminal may have left it off.
    owed_ = kBracketedPasteOn;
    termios raw = saved_->original;
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(input_, TCSANOW, &raw);  // only input and echo change: nothing queued is shown differently
}

void Terminal::hand_back() {
    owed_.clear();
    unwind(undo_);
}

void Terminal::close() {
    if (!open_) return;
    hand_back();
    open_ = false;
    if (g_open_terminal == this) g_open_terminal = nullptr;
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
    g_crash_output = output_;
}

TerminalSize Terminal::size() const {
    winsize window{};
    if (ioctl(output_, TIOCGWINSZ, &window) != 0 && ioctl(input_, TIOCGWINSZ, &window) != 0) return {};
    return {window.ws_col, window.ws_row};
}

void Terminal::write(std::string_view bytes) {
    // On the way out after a termination signal nothing waits for the terminal's reader.
    if (ending_signal_ != 0) return write_bounded(bytes);
    // The modes owed go in the same write as what follows them.
    std::string with_owed;
    if (!owed_.empty()) {
        with_owed = std::exchange(owed_, {}) + std::string(bytes);
        bytes = with_owed;
    }
    const int descriptor = writer_ >= 0 ? writer_ : output_;
    bool woken = false;
    while (!bytes.empty()) {
        // A termination signal ends the program even while the output does not flow.
        if (const int signal_number = g_termination.load()) die_of(signal_number);
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(std::size_t(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            note_output_held();
            pollfd ready[2] = {{descriptor, POLLOUT, 0}, {wake_read_, POLLIN, 0}};
            poll(ready, wake_read_ >= 0 ? 2 : 1, -1);
            if (wake_read_ >= 0 && ready[1].revents != 0) {
                drain(wake_read_);
                woken = true;
            }
        } else {
            break;  // the terminal is gone; nothing more can be shown
        }
    }
    // The signals taken from the wake here are still to be acted on by the next wait.
    if (woken) wake_loop();
}

void Terminal::write_bounded(std::string_view bytes) {
    constexpr int kGiveUpMilliseconds = 500;
    const int descriptor = writer_ >= 0 ? writer_ : output_;
    int waited = 0;
    while (!bytes.empty() && waited < kGiveUpMilliseconds) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(std::size_t(written));
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            constexpr int kStepMilliseconds = 50;
            pollfd ready{descriptor, POLLOUT, 0};
            poll(&ready, 1, kStepMilliseconds);
            waited += kStepMilliseconds;
        } else {
            return;
        }
    }
}

Terminal::Wake Terminal::wait(int timeout_milliseconds, std::string& bytes, std::span<const int> also) {
    if (open_ && !owed_.empty()) write({});
    std::vector<pollfd> watched = {{input_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    for (const int descriptor : also) watched.push_back({descriptor, POLLIN, 0});
    const int ready = poll(watched.data(), watched.size(), timeout_milliseconds);
    if (ready < 0) return errno == EINTR ? Wake::signal : Wake::closed;
    if (ready == 0) return Wake::timeout;
    if (wake_read_ >= 0 && watched[1].revents != 0) {
        drain(wake_read_);
        return Wake::signal;
    }
    if (watched[0].revents == 0) return Wake::other;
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

void Terminal::note_screen_bottom(int terminal_row, int transient_row) {
    g_crash_screen_bottom = terminal_row;
    g_crash_transient_row = transient_row;
}

bool Terminal::take_resized() { return g_resized.exchange(false); }
bool Terminal::take_stop_request() { return g_stop_requested.exchange(false); }
bool Terminal::take_continued() { return g_continued.exchange(false); }
int Terminal::take_termination() {
    if (const int signal_number = g_termination.exchange(0)) ending_signal_ = signal_number;
    return ending_signal_;
}

void Terminal::suspend() {
    if (!open_) return;
    hand_back();
    stop_self();
    take_over();
}

void Terminal::die_of(int signal_number) {
    ending_signal_ = signal_number;
    close();
    if (!last_words_.empty()) write_bounded(last_words_);
    const struct sigaction default_action = action_of(SIG_DFL);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    std::_Exit(128 + signal_number);  // the signal's default action does not end a process
}

namespace {

// The dispositions while a command runs, with their undo, and the signals
// the child is to start with at their defaults.
struct CommandSignals {
    Undo undo;
    sigset_t child_defaults{};
};

// As system() does, Ctrl-C is the child's alone while it runs. With the
// screen taken over the terminating signals, resize, suspend and SIGCHLD
// keep this program's handlers, which only record; without it they get them
// for the time of the command (SIGQUIT only if it was not ignored).
CommandSignals set_command_signals(bool screen_taken_over) {
    CommandSignals signals;
    const struct sigaction previous_interrupt = install(SIGINT, action_of(SIG_IGN), signals.undo);
    bool quit_ignored = false;
    if (!screen_taken_over) {
        struct sigaction previous_quit {};
        sigaction(SIGQUIT, nullptr, &previous_quit);
        quit_ignored = is_ignored(previous_quit);
        for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT})
            install(signal_number, action_of(on_termination), signals.undo);
        install(SIGWINCH, action_of(on_resize), signals.undo);
        install(SIGCHLD, action_of(on_child), signals.undo);
    }
    sigemptyset(&signals.child_defaults);
    for (int signal_number : {SIGTERM, SIGHUP, SIGCHLD, SIGWINCH, SIGTSTP, SIGCONT})
        sigaddset(&signals.child_defaults, signal_number);
    if (!is_ignored(previous_interrupt)) sigaddset(&signals.child_defaults, SIGINT);
    if (!quit_ignored) sigaddset(&signals.child_defaults, SIGQUIT);
    return signals;
}

// Holds SIGTTOU off from before the terminal is given away until it is taken
// back: outside the foreground group, taking it back (or setting its modes)
// would ask this process to stop.
class TerminalStopsHeld {
  public:
    TerminalStopsHeld() {
        sigset_t hold{};
        sigemptyset(&hold);
        sigaddset(&hold, SIGTTOU);
        sigprocmask(SIG_BLOCK, &hold, &before_);
    }
    ~TerminalStopsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    TerminalStopsHeld(const TerminalStopsHeld&) = delete;
    TerminalStopsHeld& operator=(const TerminalStopsHeld&) = delete;

  private:
    sigset_t before_{};
};

#ifdef VELNOSTA_TEST_HOOKS
// Test builds only: the parent held back after a spawn, so that a child that
// would run ahead of what the parent does next always does.
void hold_after_spawn() {
    const char* milliseconds = std::getenv("VELNOSTA_TEST_HOLD_AFTER_SPAWN_MS");
    if (milliseconds == nullptr) return;
    const long held = std::atol(milliseconds);
    timespec left{held / 1000, (held % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        // SIGCHLD of a child that ended meanwhile: the rest of the hold still to go.
    }
}

// Test builds only: a file made once a termination signal has gone on to
// the command, so that a test knows when a second one is a second one.
void note_signal_sent_on() {
    const char* path = std::getenv("VELNOSTA_TEST_NOTE_SIGNAL_SENT_ON");
    if (path == nullptr) return;
    const int file = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) ::close(file);
}
#else
void hold_after_spawn() {}
void note_signal_sent_on() {}
#endif

// A job asked to stop that has not stopped by then is stopped for good.
constexpr std::chrono::milliseconds kStopGrace{1000};
// How long a command has to end after a termination signal went on to it:
// longer than velnosta's imager gives gw and then gw's group (a grace time
// each), so that the imager ends gw and says how far the write got.
constexpr auto kTerminationWait = 3 * kChildGrace;

CommandResult result_of(int wait_status) {
    return WIFSIGNALED(wait_status) ? CommandResult::killed(WTERMSIG(wait_status))
                                    : CommandResult::exited(WEXITSTATUS(wait_status));
}

}  // namespace

void Terminal::stop_with_job(const Child& job, bool in_foreground) {
    // The terminal comes back to this program's group in the modes it was
    // found in, so the shell that stopped job gets it as it gave it; on
    // SIGCONT the job gets it again, in the modes it had set.
    termios job_modes{};
    const bool job_modes_read = open_ && tcgetattr(input_, &job_modes) == 0;
    if (in_foreground) tcsetpgrp(input_, getpgrp());
    if (open_) tcsetattr(input_, TCSANOW, &saved_->original);
    stop_self();
    if (in_foreground) tcsetpgrp(input_, job.pid());
    if (job_modes_read) tcsetattr(input_, TCSANOW, &job_modes);
    job.signal_group(SIGCONT);
}

CommandResult Terminal::wait_for_command(Child& job, bool in_foreground, int& forwarded) {
    bool stop_asked = false;  // this program was asked to stop, and the job has not stopped since
    std::optional<ChildClock::time_point> stop_deadline;
    for (;;) {
        switch (job.wait(stop_deadline, wake_read_, true)) {
            case ChildEvent::done:
                return result_of(job.wait_status());
            case ChildEvent::stopped: {
                const int stop = job.stop_signal();
                if (in_foreground && (stop == SIGTTOU || stop == SIGTTIN) && !stop_asked) {
                    // Stopped for the terminal, not by the user: it is the job's; let it go on.
                    tcsetpgrp(input_, job.pid());
                    job.signal_group(SIGCONT);
                } else {
                    // Ctrl-Z, or a stop sent to this program: the whole job stops with it.
                    stop_asked = false;
                    stop_deadline.reset();
                    stop_with_job(job, in_foreground);
                }
                break;
            }
            case ChildEvent::timed_out:
                job.signal_group(SIGSTOP);
                stop_deadline.reset();
                break;
            case ChildEvent::woken:
                // Drained whether woken or interrupted: a byte left behind would wake the next wait at once.
                if (wake_read_ >= 0) drain(wake_read_);
                if (const int signal_number = g_termination.exchange(0)) {
                    job.signal_group(signal_number);
                    job.signal_group(SIGCONT);  // a stopped job ends too
                    forwarded = signal_number;
                    return {};
                }
                if (g_stop_requested.exchange(false)) {
                    job.signal_group(SIGTSTP);
                    stop_asked = true;
                    stop_deadline = ChildClock::now() + kStopGrace;
                }
                break;
        }
    }
}

bool Terminal::wait_after_termination(Child& job) const {
    const auto deadline = ChildClock::now() + kTerminationWait;
    for (;;) {
        const ChildEvent event = job.wait_for_all(deadline, wake_read_);
        if (event == ChildEvent::done) return false;
        if (event == ChildEvent::woken) {
            if (wake_read_ >= 0) drain(wake_read_);
            // Another termination signal cuts the wait short.
            if (g_termination.exchange(0) == 0) continue;
        }
        job.kill_left();
        return true;
    }
}

void Terminal::discard_input() const { tcflush(input_, TCIFLUSH); }

CommandResult Terminal::run_child(const std::string& command, std::string_view lead_in, char* const* environment,
                                  int handed) {
    // The child gets the terminal in the modes it was found in.
    if (open_) {
        owed_.clear();
        write(std::string(lead_in) + kGiveBackScreen);
        tcsetattr(input_, TCSANOW, &saved_->original);  // output processing is the same in both modes
    }
    CommandSignals signals = set_command_signals(open_);
    std::optional<ChildEnvironment> own_environment;
    char* const* envp = environment != nullptr ? environment : own_environment.emplace().get();

    const pid_t own_group = getpgrp();
    const bool in_foreground = tcgetpgrp(input_) == own_group;
    int forwarded = 0;
    CommandResult result;
    {
        TerminalStopsHeld held;
        // What the command leaves behind comes to this program, to be waited for and ended with it.
        const ReapsWhatChildrenLeave reaper;
        Child job;
        ChildLaunch launch;
        launch.program = "/bin/sh";
        launch.arguments = {"sh", "-c", command};
        launch.environment = envp;
        launch.defaults = signals.child_defaults;
        launch.kept = handed;
        // In the foreground the command's group takes the terminal, as a
        // job-control shell gives a job the terminal.
        if (in_foreground) launch.terminal = input_;
        if (const int error = job.start(launch); error != 0) {
            result = CommandResult::not_started(error);
        } else {
            hold_after_spawn();
            g_own_group = own_group;
            g_group_has_terminal = in_foreground;
            g_running_group = job.pid();
            result = wait_for_command(job, in_foreground, forwarded);
            if (forwarded != 0) {
                note_signal_sent_on();
                // The imaging program says how far its write got before it ends; one
                // that does not end in time says nothing, and is killed.
                const bool killed = wait_after_termination(job);
                result = killed || !job.ended() ? CommandResult::killed_after(forwarded) : result_of(job.wait_status());
            } else {
                job.end_left();
            }
            g_running_group = 0;
        }
        // Also after a failed start: the child may have taken the terminal
        // before its exec failed, and a key read would then find none.
        if (in_foreground) tcsetpgrp(input_, own_group);
    }
    unwind(signals.undo);
    // The run ends by it once the command is told (take_termination).
    if (forwarded != 0) ending_signal_ = forwarded;
    if (open_) reapply_raw_mode();
    return result;
}

}  // namespace velnosta
