#include "imager/gw_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "contract/visible_text.h"
#include "imager/formats/d88.h"
#include "imager/signals.h"
#include "imager/tool_output.h"

namespace velnosta::imager {

namespace {

using Clock = std::chrono::steady_clock;

// How long gw has to end after a forwarded signal, and what it left behind
// after SIGTERM, before the next step.
constexpr std::chrono::milliseconds kSignalGrace{5000};
// How long what is left of gw's output is read once gw has ended: a process
// it left behind may hold its output open for as long as it lives.
constexpr std::chrono::milliseconds kOutputAfterEnd{1000};
// How often the end of gw is looked for where the kernel gives no pidfd.
constexpr int kExitPollMilliseconds = 50;

// C0 controls and DEL: a name that holds one could print a line of its own
// in gw's output.
bool holds_control(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// The image for gw, readable by this user alone, removed on every way out.
class TemporaryImage {
  public:
    // gw knows the file's format by its suffix. Empty path() and error() set
    // when it cannot be made.
    TemporaryImage(const std::vector<std::uint8_t>& data, std::string_view suffix) {
        const char* directory = std::getenv("TMPDIR");
        std::string name = directory != nullptr && *directory != '\0' ? directory : "/tmp";
        if (holds_control(name)) {
            error_ = "TMPDIR holds a control character: " + visible_controls(name);
            return;
        }
        // A relative name is never taken by gw for an option.
        if (!name.starts_with('/')) name.insert(0, "./");
        name += "/velnosta-gw-XXXXXX" + std::string(suffix);
        const int descriptor = ::mkstemps(name.data(), int(suffix.size()));
        if (descriptor < 0) {
            error_ = std::strerror(errno);
            return;
        }
        path_ = name;
        removed_on_crash_.emplace(path_);
        bool written = ::fchmod(descriptor, 0600) == 0;
        for (std::size_t done = 0; written && done < data.size();) {
            const ssize_t count = ::write(descriptor, data.data() + done, data.size() - done);
            if (count < 0 && errno == EINTR) continue;
            written = count > 0;
            if (written) done += std::size_t(count);
        }
        const int saved_errno = errno;
        if (::close(descriptor) != 0) written = false;
        if (!written) {
            remove();
            error_ = std::strerror(saved_errno);
        }
    }
    ~TemporaryImage() { remove(); }
    TemporaryImage(const TemporaryImage&) = delete;
    TemporaryImage& operator=(const TemporaryImage&) = delete;

    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    void remove() {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
        removed_on_crash_.reset();
    }

  private:
    std::string path_;
    std::string error_;
    std::optional<RemovedOnCrash> removed_on_crash_;
};

std::vector<std::string> environment_for_gw() {
    constexpr std::string_view kUnbuffered = "PYTHONUNBUFFERED=";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!std::string_view(*entry).starts_with(kUnbuffered)) environment.emplace_back(*entry);
    environment.push_back(std::string(kUnbuffered) + "1");  // gw's lines as they are written
    return environment;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe() {
        close_write();
        if (read >= 0) ::close(read);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// What gw starts and leaves behind comes to this program to be reaped, so
// that its end can be seen; as it was afterwards.
class ReapsWhatGwLeaves {
  public:
    ReapsWhatGwLeaves() {
        int was = 0;
        if (::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0) was_ = was;
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~ReapsWhatGwLeaves() { ::prctl(PR_SET_CHILD_SUBREAPER, was_); }
    ReapsWhatGwLeaves(const ReapsWhatGwLeaves&) = delete;
    ReapsWhatGwLeaves& operator=(const ReapsWhatGwLeaves&) = delete;

  private:
    int was_ = 0;
};

void pause_briefly() {
    const timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
}

// gw, started in a process group of its own: not the terminal's foreground
// group this program is in, whose ending would end this program and its
// shell. Every signal this program catches goes on to that group.
class GwProcess {
  public:
    GwProcess(SignalWatch& signals, std::function<void(std::string_view)> take)
        : signals_(signals), take_(std::move(take)) {}
    ~GwProcess() {
        for (const int output : outputs_)
            if (output >= 0) ::close(output);
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    GwProcess(const GwProcess&) = delete;
    GwProcess& operator=(const GwProcess&) = delete;

    // 0, or the error of the start.
    int start(std::vector<std::string> argument_text) {
        Pipe out;
        Pipe err;
        if (out.read < 0 || err.read < 0) return errno;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // gw reads nothing, and a background group reading the terminal would stop.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        const sigset_t defaults = defaults_for_children();
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
        argument_text.insert(argument_text.begin(), "gw");
        std::vector<std::string> environment_text = environment_for_gw();
        const std::vector<char*> arguments = pointers_to(argument_text);
        const std::vector<char*> environment = pointers_to(environment_text);
        const int error = ::posix_spawnp(&child_, "gw", &actions, &attributes, arguments.data(), environment.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        out.close_write();
        err.close_write();
        if (error != 0) return error;
        // The descriptors are this object's from here on.
        outputs_ = {std::exchange(out.read, -1), std::exchange(err.read, -1)};
        pidfd_ = int(::syscall(SYS_pidfd_open, child_, 0));
        return 0;
    }

    bool ended() const { return wait_status_.has_value(); }
    // The first signal sent on to gw before it had ended, 0 if none.
    int signal_while_running() const { return signal_while_running_; }
    int wait_status() const { return wait_status_.value_or(0); }
    bool output_open() const { return outputs_[0] >= 0 || outputs_[1] >= 0; }

    // Reads gw's output and forwards the signals caught until `done()`
    // holds or the deadline has passed.
    template <typename Done>
    void run(Done done, std::optional<Clock::time_point> deadline = std::nullopt) {
        for (;;) {
            forward_signals();
            look_for_end();
            if (done()) return;
            int timeout = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left.count() <= 0) return;
                timeout = int(left.count());
            }
            if (!ended() && pidfd_ < 0 && (timeout < 0 || timeout > kExitPollMilliseconds))
                timeout = kExitPollMilliseconds;
            std::array<pollfd, 4> watched{};
            std::size_t count = 0;
            for (const int output : outputs_)
                if (output >= 0) watched[count++] = {output, POLLIN, 0};
            if (!ended() && pidfd_ >= 0) watched[count++] = {pidfd_, POLLIN, 0};
            // Readable for good once a signal has come: later ones interrupt poll().
            if (signals_.caught() == 0 && signals_.descriptor() >= 0)
                watched[count++] = {signals_.descriptor(), POLLIN, 0};
            if (::poll(watched.data(), count, timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (std::size_t i = 0; i < count; ++i)
                if (watched[i].revents != 0) read_from(watched[i].fd);
        }
    }

    // Ends what is left of gw's process group, gw included: SIGTERM (unless
    // `sent`, the signal the group had already, was SIGTERM), then SIGKILL
    // after the grace time.
    void end_group(int sent) {
        if (!group_alive()) return;
        if (sent != SIGTERM) {
            ::kill(-child_, SIGTERM);
            if (wait_for_group(kSignalGrace)) return;
        }
        ::kill(-child_, SIGKILL);
        wait_for_group(kSignalGrace);
    }

    // The lines not yet ended by a newline.
    void flush_output() {
        for (LineSplitter& lines : lines_) lines.flush(take_);
    }

  private:
    void forward_signals() {
        for (const int number : signals_.take_caught()) {
            if (child_ <= 0) continue;
            if (!ended() && signal_while_running_ == 0) signal_while_running_ = number;
            ::kill(-child_, number);
        }
    }

    void look_for_end() {
        if (ended() || child_ <= 0) return;
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_) wait_status_ = status;
    }

    void read_from(int descriptor) {
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            if (outputs_[i] != descriptor) continue;
            char buffer[4096];
            const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
            if (count > 0) {
                lines_[i].feed(std::string_view(buffer, std::size_t(count)), take_);
                return;
            }
            lines_[i].flush(take_);
            ::close(descriptor);
            outputs_[i] = -1;
        }
    }

    // gw itself once it has ended, and anything of its group that has.
    bool group_alive() {
        if (child_ <= 0) return false;
        if (!ended()) look_for_end();
        if (ended())
            while (::waitpid(-child_, nullptr, WNOHANG) > 0) {
            }
        return ::kill(-child_, 0) == 0 || errno == EPERM;
    }

    bool wait_for_group(std::chrono::milliseconds grace) {
        const auto deadline = Clock::now() + grace;
        while (group_alive()) {
            if (Clock::now() >= deadline) return false;
            pause_briefly();
        }
        return true;
    }

    SignalWatch& signals_;
    std::function<void(std::string_view)> take_;
    pid_t child_ = -1;
    int pidfd_ = -1;
    std::optional<int> wait_status_;
    int signal_while_running_ = 0;
    std::array<int, 2> outputs_ = {-1, -1};
    std::array<LineSplitter, 2> lines_;
};

// The tracks gw has finished: those before the one it last said it writes
// (gw writes cylinder by cylinder, both heads, from 0).
int tracks_before(const std::optional<TrackPosition>& last_track, const Geometry& geometry) {
    if (!last_track) return 0;
    return std::min(last_track->cylinder * geometry.heads + last_track->head, geometry.tracks());
}

std::string broken_off(int number, const std::optional<TrackPosition>& last_track, const Geometry& geometry,
                       bool started) {
    const std::string by = "broken off by " + signal_name(number);
    if (!started) return by + " before gw ran";
    if (!last_track) return by + " before gw wrote a track";
    const int total = geometry.tracks();
    const int written = tracks_before(last_track, geometry);
    return by + " while gw wrote track " + std::to_string(last_track->cylinder) + "." +
           std::to_string(last_track->head) + " (" + std::to_string(written) + " of " + std::to_string(total) +
           " tracks written): the disk now holds part of the image";
}

GwEnd end_of(int wait_status) {
    if (WIFSIGNALED(wait_status)) return {GwEnd::How::killed, WTERMSIG(wait_status)};
    return {GwEnd::How::exited, WEXITSTATUS(wait_status)};
}

// "2HD and 1.44MB": the geometries gw writes here.
std::string gw_geometries() {
    std::vector<std::string_view> names;
    for (const Geometry& geometry : known_geometries())
        if (!geometry.gw_format.empty()) names.push_back(geometry.name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return text;
}

// What goes to gw: a uniform image as its raw dump, which gw knows by the
// .img suffix and --format names the geometry of; one laid out track by
// track as a D88 made from its own sectors, which gw reads itself.
struct GwImage {
    std::vector<std::uint8_t> made;  // the D88; a raw dump is the image's own data
    std::string_view suffix;
    std::string_view format;  // empty: no --format
};

GwImage gw_image_of(const DiskImage& image) {
    if (image.per_track()) return {formats::d88_of(image), ".d88", {}};
    return {{}, ".img", image.geometry.gw_format};
}

bool says_written(const GwTranscript& transcript) {
    return transcript.outcome == GwOutcome::all_verified || transcript.outcome == GwOutcome::some_not_verified ||
           transcript.outcome == GwOutcome::none_verified;
}

}  // namespace

std::optional<std::string_view> gw_format_of(const Geometry& geometry) {
    if (geometry.gw_format.empty()) return std::nullopt;
    return geometry.gw_format;
}

std::optional<std::string> gw_refusal(const DiskImage& image) {
    if (image.per_track() || gw_format_of(image.geometry)) return std::nullopt;
    return "a Greaseweazle drive takes " + gw_geometries() + " images only, not " + std::string(image.geometry.name);
}

Geometry gw_track_shape(const DiskImage& image) {
    if (!image.per_track()) return image.geometry;
    return {image.geometry.name, int(image.tracks.size()) / kTrackByTrackHeads, kTrackByTrackHeads, 0, 0};
}

std::vector<std::string> gw_write_arguments(const velnosta::GreaseweazleBacking& drive, std::string_view format,
                                            bool verify, const std::string& file) {
    std::vector<std::string> arguments = {"write", std::string("--drive=") + drive.drive_select};
    if (!drive.port.empty()) arguments.push_back("--device=" + drive.port);
    // --dd, not its newer name --densel (v1.16.3 on): every gw from v1.13 takes it.
    if (drive.density_select != '\0') arguments.push_back(std::string("--dd=") + drive.density_select);
    if (!format.empty()) arguments.push_back("--format=" + std::string(format));
    if (!verify) arguments.emplace_back("--no-verify");
    arguments.push_back(file);
    return arguments;
}

GwResult write_through_gw(const DiskImage& image, const velnosta::GreaseweazleBacking& drive, bool verify,
                          const GwWriteEvents& events) {
    if (const std::optional<std::string> refusal = gw_refusal(image))
        return {ExitStatus::refused_target, false, *refusal};
    if (holds_control(drive.port))
        return {ExitStatus::refused_target, false,
                "the port name holds a control character: " + visible_controls(drive.port)};
    const GwRequest request{verify, drive.port};
    const Geometry shape = gw_track_shape(image);

    SignalWatch signals;
    const GwImage for_gw = gw_image_of(image);
    TemporaryImage file(image.per_track() ? for_gw.made : image.data, for_gw.suffix);
    if (signals.caught() != 0) return {ExitStatus::io_error, false, broken_off(signals.caught(), {}, shape, false)};
    if (file.path().empty())
        return {ExitStatus::io_error, false, "cannot write the temporary copy for gw: " + file.error()};

    GwTranscript transcript;
    auto take = [&](std::string_view line) {
        const GwLine classified = transcript.take(line);
        if (classified.writing) {
            if (events.writing) events.writing(*classified.writing);
        } else if (events.message) {
            events.message(line);
        }
    };
    const ReapsWhatGwLeaves reaper;
    GwProcess gw(signals, take);
    if (const int error = gw.start(gw_write_arguments(drive, for_gw.format, verify, file.path())); error != 0)
        return decide_gw_result({}, {GwEnd::How::not_started, error}, request);

    gw.run([&] { return gw.ended() || signals.caught() != 0; });
    // A signal broke the write off unless gw had ended before it came.
    const int broke_off = gw.ended() ? gw.signal_while_running() : signals.caught();
    if (broke_off != 0) {
        // The signal has gone on to gw: it has the grace time to end, then its group gets SIGTERM, then SIGKILL.
        gw.run([&] { return gw.ended(); }, Clock::now() + kSignalGrace);
        if (!gw.ended()) gw.end_group(broke_off);
    }
    gw.run([&] { return !gw.output_open(); }, Clock::now() + kOutputAfterEnd);
    gw.flush_output();
    // Whatever gw started and left running.
    gw.end_group(0);
    file.remove();

    const GwEnd end = gw.ended() ? end_of(gw.wait_status()) : GwEnd{GwEnd::How::killed, SIGKILL};
    // A gw that said it wrote the disk and ended with 0 is believed, whatever signal came.
    if (broke_off != 0 && !(end.how == GwEnd::How::exited && end.code == 0 && says_written(transcript))) {
        GwResult result{ExitStatus::io_error, false, broken_off(broke_off, transcript.last_track, shape, true)};
        result.verify_retries = transcript.verify_retries;
        result.tracks_written = tracks_before(transcript.last_track, shape);
        return result;
    }
    GwResult result = decide_gw_result(transcript, end, request);
    result.tracks_written =
        result.status == ExitStatus::written ? shape.tracks() : tracks_before(transcript.last_track, shape);
    return result;
}

}  // namespace velnosta::imager
