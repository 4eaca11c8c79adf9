/*
 * Starts a child with posix_spawn in a process group of its own, passes its output to a callback,
 * and reaps or ends what it leaves. Child::start takes a list of this process's children first, so
 * later lists can be compared with it to find orphans that have arrived since. The public waits
 * all go through run, one poll loop over the output pipes, the pidfd and the caller's wake
 * descriptors, and differ in the condition that counts as done. Orphans outside the child's group
 * are seen only while this process is their subreaper, which ReapsWhatChildrenLeave arranges.
 */
#include "children/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <utility>

namespace velnosta {

namespace {

// The argv or envp form of a list of strings; it points into them.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    // The strings must outlive the result and stay unchanged; the closing null pointer is how exec
    // finds the end of the list.
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Owns both ends, so an early return from start closes whatever was opened. An end handed on must
// be replaced by -1 here, or the destructor closes it under its new owner.
struct Pipe {
    int read = -1;
    int write = -1;
    int open() {
        int ends[2];
        // Close-on-exec keeps these descriptors out of the program; the child gets only the copies
        // dup2 makes on its standard output and error.
        if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
        read = ends[0];
        write = ends[1];
        return 0;
    }
    ~Pipe() {
        close_write();
        if (read >= 0) ::close(read);
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// This process's children now, as each of its threads' list in /proc has them.
std::vector<pid_t> children_of_this_process() {
    // A thread that ends between readdir and the open gives a stream that fails, which adds
    // nothing. Without /proc the list is empty.
    std::vector<pid_t> children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return children;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    ::closedir(tasks);
    return children;
}

// Signal 0 tests without sending; EPERM still means that something is there. A negative pid asks
// about a whole group. An ended process not yet reaped counts as existing, so callers reap first.
bool exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Rounded up, so 0 means the deadline has come: 0.3 ms left gives 1, not a timeout too early. A
// passed deadline gives 0 rather than a negative number, which poll would take as no limit.
int milliseconds_until(ChildClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ChildClock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

ReapsWhatChildrenLeave::ReapsWhatChildrenLeave() {
    int was = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0) was_ = was;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

ReapsWhatChildrenLeave::~ReapsWhatChildrenLeave() { ::prctl(PR_SET_CHILD_SUBREAPER, was_); }

Child::Child(Output output) : output_(std::move(output)) {}

Child::~Child() {
    for (const int output : outputs_)
        if (output >= 0) ::close(output);
    if (pidfd_ >= 0) ::close(pidfd_);
}

// Meant for one call per Child. The list of children is taken before the spawn, so the child
// itself counts as gained until it is reaped.
int Child::start(const ChildLaunch& launch) {
    children_before_ = children_of_this_process();
    const std::size_t streams = launch.output == ChildLaunch::Output::apart    ? 2
                                : launch.output == ChildLaunch::Output::joined ? 1
                                                                               : 0;
    std::array<Pipe, 2> pipes;
    for (std::size_t i = 0; i < streams; ++i)
        if (const int error = pipes[i].open(); error != 0) return error;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.input_from_null) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (streams > 0) {
        posix_spawn_file_actions_adddup2(&actions, pipes[0].write, STDOUT_FILENO);
        // Joined has one stream, so index 0 serves standard error too; apart has two, so standard
        // error gets pipe 1.
        posix_spawn_file_actions_adddup2(&actions, pipes[streams - 1].write, STDERR_FILENO);
    }
    // A descriptor duplicated onto itself loses its close-on-exec flag in the child alone.
    if (launch.kept >= 0) posix_spawn_file_actions_adddup2(&actions, launch.kept, launch.kept);
    // The group takes the terminal before the program runs anything: a
    // program that sets the terminal's modes at once is then never outside
    // the foreground.
    if (launch.terminal >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&actions, launch.terminal);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group numbered by the child's own pid, which is what lets -pid_ name the
    // group in every later kill and waitpid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &launch.defaults);
    // Signals blocked in this process would otherwise stay blocked in the child across its exec.
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // A copy, because the argv form needs writable char pointers and launch is const; it has to
    // live until posix_spawn returns.
    std::vector<std::string> argument_text = launch.arguments;
    const std::vector<char*> arguments = pointers_to(argument_text);
    char* const* environment = launch.environment != nullptr ? launch.environment : environ;
    pid_t child = 0;
    const int error =
        ::posix_spawn(&child, launch.program.c_str(), &actions, &attributes, arguments.data(), environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, reading the pipe would never reach its end, even with
    // every writer in the child gone.
    for (Pipe& pipe : pipes) pipe.close_write();
    if (error != 0) return error;
    pid_ = child;
    // Ownership of the read ends moves to this object, leaving -1 for the Pipe destructor to pass
    // over.
    for (std::size_t i = 0; i < streams; ++i) outputs_[i] = std::exchange(pipes[i].read, -1);
    // On failure this is -1, and run then looks for the end every kChildPause instead of being
    // woken by it.
    pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
    return 0;
}

void Child::signal_group(int number) const {
    // Before a start pid_ is 0, and kill with 0 would signal this process's own group.
    if (pid_ > 0) ::kill(-pid_, number);
}

bool Child::output_open() const { return outputs_[0] >= 0 || outputs_[1] >= 0; }

// Never blocks. Once status_ is set it is not asked again, so the first answer stands; a result of
// 0 from waitpid means still running and changes nothing.
void Child::look_for_end(bool stops, bool& stopped) {
    stopped = false;
    if (status_ || pid_ <= 0) return;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG | (stops ? WUNTRACED : 0));
    if (got == pid_ && WIFSTOPPED(status)) {
        stop_signal_ = WSTOPSIG(status);
        stopped = true;
    } else if (got == pid_) {
        status_ = status;
    } else if (got < 0 && errno == ECHILD) {
        // Reaped elsewhere: how it ended is not known, and so never a success.
        status_ = W_EXITCODE(255, 0);
    }
}

// One read for each readiness, at most 4096 bytes, so a child that prints without pause cannot
// keep run from checking its deadline. End of file and lasting errors both close the stream.
void Child::read_from(std::size_t stream) {
    char buffer[4096];
    const ssize_t count = ::read(outputs_[stream], buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (count > 0) {
        if (output_) output_(int(stream), std::string_view(buffer, std::size_t(count)));
        return;
    }
    ::close(outputs_[stream]);
    // Marked closed before the callback hears of it; run leaves a stream at -1 out of its poll.
    outputs_[stream] = -1;
    if (output_) output_(int(stream), {});
}

// Each round checks for a stop, then done, then the deadline, and only then sleeps, so a child
// that has ended counts as done even if the deadline has passed too. Done does not mean its output
// was read to the end; read_rest is for that.
template <typename Done>
ChildEvent Child::run(Done done, std::optional<ChildClock::time_point> deadline, std::span<const int> wakes, bool stops,
                      bool stepwise) {
    for (;;) {
        bool stopped = false;
        look_for_end(stops, stopped);
        if (stopped) return ChildEvent::stopped;
        if (done()) return ChildEvent::done;
        // Poll takes -1 as no limit. Where the wait must look again by itself the value is capped:
        // 3000 ms left becomes 20, while 7 stays 7.
        int timeout = -1;
        if (deadline) {
            timeout = milliseconds_until(*deadline);
            if (timeout == 0) return ChildEvent::timed_out;
        }
        // Nothing shows a group ending, nor a child without its pidfd.
        if ((stepwise || (!status_ && pidfd_ < 0)) && (timeout < 0 || timeout > int(kChildPause.count())))
            timeout = int(kChildPause.count());
        std::vector<pollfd> watched;
        // Maps a place in watched to its stream, -1 for the pidfd. With stream 0 closed and stream
        // 1 open, place 0 is stream 1, place 1 the pidfd, and wake_at is 2.
        std::array<int, 3> stream_of{-1, -1, -1};
        for (std::size_t i = 0; i < outputs_.size(); ++i)
            if (outputs_[i] >= 0) {
                stream_of[watched.size()] = int(i);
                watched.push_back({outputs_[i], POLLIN, 0});
            }
        // Left out once the end is known: the pidfd of an ended child stays readable and would
        // make every poll return at once.
        if (!status_ && pidfd_ >= 0) watched.push_back({pidfd_, POLLIN, 0});
        const std::size_t wake_at = watched.size();
        for (const int wake : wakes)
            if (wake >= 0) watched.push_back({wake, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR) return ChildEvent::woken;
            continue;
        }
        // Output is read before the wakes are looked at, so what is ready is delivered even when
        // the wait ends as woken. Any revents will do, since a hang-up is also learned through
        // read. The pidfd needs no handling here: the next round's look_for_end reaps.
        for (std::size_t i = 0; i < wake_at; ++i)
            if (stream_of[i] >= 0 && watched[i].revents != 0) read_from(std::size_t(stream_of[i]));
        for (std::size_t i = wake_at; i < watched.size(); ++i)
            if (watched[i].revents != 0) return ChildEvent::woken;
    }
}

ChildEvent Child::wait(std::optional<ChildClock::time_point> deadline, int wake, bool stops) {
    return run([this] { return ended(); }, deadline, std::span<const int>(&wake, 1), stops, false);
}

ChildEvent Child::wait(std::optional<ChildClock::time_point> deadline, std::span<const int> wakes) {
    return run([this] { return ended(); }, deadline, wakes, false, false);
}

ChildEvent Child::read_rest(ChildClock::time_point deadline, int wake) {
    return run([this] { return !output_open(); }, deadline, std::span<const int>(&wake, 1), false, false);
}

// Stepwise, because a group's end wakes nothing: anything_left runs again at least every
// kChildPause.
ChildEvent Child::wait_for_all(std::optional<ChildClock::time_point> deadline, int wake) {
    return run([this] { return !anything_left(); }, deadline, std::span<const int>(&wake, 1), false, true);
}

std::vector<pid_t> Child::gained_children() const {
    std::vector<pid_t> gained;
    for (const pid_t child : children_of_this_process())
        if (std::find(children_before_.begin(), children_before_.end(), child) == children_before_.end())
            gained.push_back(child);
    return gained;
}

// Reaping comes before the question whether the group exists, since ended members would still
// answer to it. Every waitpid here may collect the child itself, so each one keeps its status for
// status_.
bool Child::anything_left() {
    if (pid_ <= 0) return false;
    bool stopped = false;
    look_for_end(false, stopped);
    // The group's members that have come to this process, and every other
    // process that has, once ended.
    for (int status = 0;;) {
        const pid_t got = ::waitpid(-pid_, &status, WNOHANG);
        if (got <= 0) break;
        if (got == pid_ && !status_) status_ = status;
    }
    bool left = exists(-pid_);
    // Catches what left the group, such as a daemon with its own session, once it has become this
    // process's child.
    for (const pid_t gained : gained_children()) {
        int status = 0;
        if (::waitpid(gained, &status, WNOHANG) == gained) {
            if (gained == pid_ && !status_) status_ = status;
            continue;
        }
        left = true;
    }
    return left;
}

// One process may get the signal more than once, through its group and again by its own pid.
void Child::send_left(int number) {
    signal_group(number);
    for (const pid_t gained : gained_children()) {
        ::kill(gained, number);
        // A group leader takes its group with it.
        if (::getpgid(gained) == gained) ::kill(-gained, number);
    }
}

// A child already sent SIGTERM by the caller goes straight to SIGKILL. Otherwise any result but
// done, an interrupted wait included, leads there as well.
void Child::end_left(int sent) {
    if (!anything_left()) return;
    if (sent != SIGTERM) {
        send_left(SIGTERM);
        send_left(SIGCONT);  // a stopped process acts on it too
        if (wait_for_all(ChildClock::now() + kChildGrace) == ChildEvent::done) return;
    }
    kill_left();
}

void Child::kill_left() {
    const auto deadline = ChildClock::now() + kChildGrace;
    // What is killed may leave processes of its own, which come to this one.
    while (anything_left() && ChildClock::now() < deadline) {
        // Sent again each round, about every 20 ms, to reach newly arrived orphans; after
        // kChildGrace it gives up, whatever is left.
        send_left(SIGKILL);
        wait_for_all(std::min(deadline, ChildClock::now() + kChildPause));
    }
}

}  // namespace velnosta
