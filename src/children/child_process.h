#pragma once
// One way to run a child, for velnosta and its imaging program alike. The
// child starts in a process group of its own, so that a signal sent on
// reaches everything it started; its end is waited for by its pid, never by
// the end of its output, which a process it left behind may hold open for as
// long as that lives; what is left of its output is then read for a bounded
// time; and what it leaves behind, in its group or come to this process as
// their subreaper, is ended: SIGTERM, a grace time, then SIGKILL. A process
// runs one child at a time: every child it gains meanwhile is that child's.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnosta {

using ChildClock = std::chrono::steady_clock;

// How long what is left of a child has to end after a signal before the next
// step: SIGKILL after SIGTERM, giving up after SIGKILL.
inline constexpr std::chrono::milliseconds kChildGrace{5000};
// How long what is left of a child's output is read once it has ended.
inline constexpr std::chrono::milliseconds kOutputAfterEnd{1000};
// How often a wait looks again where nothing wakes it: for a process group,
// which no descriptor shows ending, or a child where the kernel gives no pidfd.
inline constexpr std::chrono::milliseconds kChildPause{20};

// This process the subreaper of what its children leave, for as long as this
// lives: an orphan of theirs becomes its child, to be seen ending and ended.
// As it was afterwards.
class ReapsWhatChildrenLeave {
  public:
    ReapsWhatChildrenLeave();
    ~ReapsWhatChildrenLeave();
    ReapsWhatChildrenLeave(const ReapsWhatChildrenLeave&) = delete;
    ReapsWhatChildrenLeave& operator=(const ReapsWhatChildrenLeave&) = delete;

  private:
    int was_ = 0;
};

// The empty set of signals.
inline sigset_t no_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    return signals;
}

struct ChildLaunch {
    enum class Output {
        shared,  // this process's standard output and error
        joined,  // standard output and error on one pipe, read as stream 0
        apart,   // each on a pipe of its own: streams 0 and 1
    };
    std::string program;                 // a path (find_program finds one on PATH)
    std::vector<std::string> arguments;  // the program's name first
    char* const* environment = nullptr;  // nullptr: this process's own
    sigset_t defaults = no_signals();    // signals the child starts with at their default action
    bool input_from_null = false;        // standard input from /dev/null, else this process's
    Output output = Output::shared;
    int kept = -1;      // a descriptor the child keeps open across its exec (-1: none)
    int terminal = -1;  // a terminal the child's group takes before the program runs, as a shell gives a job
};

enum class ChildEvent {
    done,       // what was waited for came
    stopped,    // the child stopped (stop_signal()), where stops were asked for
    woken,      // the wake descriptor is readable, or a signal interrupted the wait
    timed_out,  // the deadline passed first
};

class Child {
  public:
    // `output` takes what the child prints as it comes: its stream and the
    // bytes, and an empty piece once that stream has closed.
    using Output = std::function<void(int stream, std::string_view bytes)>;
    explicit Child(Output output = {});
    // Closes the descriptors; what still runs is left as it is.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // 0, or the errno of the start.
    int start(const ChildLaunch& launch);
    // The child's pid, which is also its group's; 0 before it started.
    pid_t pid() const { return pid_; }
    bool ended() const { return status_.has_value(); }
    // How it ended, as waitpid tells it (once ended()).
    int wait_status() const { return status_.value_or(0); }
    int stop_signal() const { return stop_signal_; }

    // `number` to every process of the child's group.
    void signal_group(int number) const;

    // Until the child ends (done), stops where `stops`, `wake` is readable,
    // or `deadline` passes; its output is read meanwhile.
    ChildEvent wait(std::optional<ChildClock::time_point> deadline = std::nullopt, int wake = -1, bool stops = false);
    // The same, woken by any of `wakes`.
    ChildEvent wait(std::optional<ChildClock::time_point> deadline, std::span<const int> wakes);
    // Until its output has closed (done) or `deadline` passes: what is left
    // of it once the child has ended.
    ChildEvent read_rest(ChildClock::time_point deadline, int wake = -1);
    // Until nothing of it is left (done), `wake` is readable, or `deadline` passes.
    ChildEvent wait_for_all(std::optional<ChildClock::time_point> deadline, int wake = -1);

    // Whether anything of it runs: its group, or a process come to this one
    // since it started. What has ended is reaped.
    bool anything_left();
    // Ends what is left: SIGTERM (unless `sent`, the signal it had already,
    // was SIGTERM), the grace time, then SIGKILL and the grace time again.
    void end_left(int sent = 0);
    // SIGKILL to what is left, and the grace time for it to go.
    void kill_left();

  private:
    template <typename Done>
    ChildEvent run(Done done, std::optional<ChildClock::time_point> deadline, std::span<const int> wakes, bool stops,
                   bool stepwise);
    void look_for_end(bool stops, bool& stopped);
    void read_from(std::size_t stream);
    bool output_open() const;
    std::vector<pid_t> gained_children() const;
    void send_left(int number);

    Output output_;
    pid_t pid_ = 0;
    int pidfd_ = -1;
    std::optional<int> status_;
    int stop_signal_ = 0;
    std::array<int, 2> outputs_ = {-1, -1};
    std::vector<pid_t> children_before_;  // this process's children when the child started
};

}  // namespace velnosta
