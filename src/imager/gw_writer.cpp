#include "imager/gw_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "imager/signals.h"

namespace velnosta::imager {

namespace {

struct GwFormat {
    std::string_view geometry;  // the name among known_geometries()
    std::string_view name;      // gw's --format
};

// Only the names that can be checked here; other geometries are refused.
constexpr std::array<GwFormat, 2> kGwFormats = {{
    {"2HD", "pc98.2hd"},
    {"1.44MB", "ibm.1440"},
}};

// How long gw has to end after a forwarded signal before it is killed.
constexpr int kSignalGraceMilliseconds = 5000;
// A line longer than this is taken in pieces.
constexpr std::size_t kLongestLine = 4096;

// The raw dump for gw, readable by this user alone, removed on every way out.
class TemporaryImage {
  public:
    // Empty path() and errno set when it cannot be made.
    explicit TemporaryImage(const std::vector<std::uint8_t>& data) {
        const char* directory = std::getenv("TMPDIR");
        std::string name = directory != nullptr && *directory != '\0' ? directory : "/tmp";
        // gw knows a raw dump by the .img suffix; --format names its geometry.
        name += "/velnosta-gw-XXXXXX.img";
        const int descriptor = ::mkstemps(name.data(), 4);
        if (descriptor < 0) return;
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
            errno = saved_errno;
        }
    }
    ~TemporaryImage() { remove(); }
    TemporaryImage(const TemporaryImage&) = delete;
    TemporaryImage& operator=(const TemporaryImage&) = delete;

    const std::string& path() const { return path_; }
    void remove() {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
        removed_on_crash_.reset();
    }

  private:
    std::string path_;
    std::optional<RemovedOnCrash> removed_on_crash_;
};

// Splits one stream of gw's output into lines; CR ends a line too, since a
// progress display may rewrite its line with it.
class LineSplitter {
  public:
    template <typename Take>
    void feed(std::string_view bytes, Take take) {
        for (char c : bytes) {
            if (c == '\n' || c == '\r') {
                flush(take);
            } else {
                pending_.push_back(c);
                if (pending_.size() >= kLongestLine) flush(take);
            }
        }
    }
    template <typename Take>
    void flush(Take take) {
        if (!pending_.empty()) take(std::string_view(pending_));
        pending_.clear();
    }

  private:
    std::string pending_;
};

std::vector<std::string> environment_for_gw() {
    constexpr std::string_view kUnbuffered = "PYTHONUNBUFFERED=";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!std::string_view(*entry).starts_with(kUnbuffered)) environment.emplace_back(*entry);
    environment.push_back(std::string(kUnbuffered) + "1");  // gw's lines as they are written
    return environment;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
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

GwEnd end_of(int wait_status) {
    if (WIFSIGNALED(wait_status)) return {GwEnd::How::killed, WTERMSIG(wait_status)};
    return {GwEnd::How::exited, WEXITSTATUS(wait_status)};
}

// Waits for gw after a forwarded signal; kills it when it will not end.
void wait_after_signal(pid_t child) {
    int status = 0;
    for (int waited = 0; waited < kSignalGraceMilliseconds; waited += 20) {
        if (::waitpid(child, &status, WNOHANG) != 0) return;
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::optional<std::string_view> gw_format_of(const Geometry& geometry) {
    for (const GwFormat& format : kGwFormats)
        for (const Geometry& known : known_geometries())
            if (known.name == format.geometry && known == geometry) return format.name;
    return std::nullopt;
}

std::vector<std::string> gw_write_arguments(const velnosta::GreaseweazleBacking& drive, std::string_view format,
                                            bool verify, const std::string& file) {
    std::vector<std::string> arguments = {"write", std::string("--drive=") + drive.drive_select};
    if (!drive.port.empty()) arguments.push_back("--device=" + drive.port);
    if (drive.density_select != '\0') arguments.push_back(std::string("--densel=") + drive.density_select);
    arguments.push_back("--format=" + std::string(format));
    if (!verify) arguments.emplace_back("--no-verify");
    arguments.push_back(file);
    return arguments;
}

GwResult write_through_gw(const DiskImage& image, const velnosta::GreaseweazleBacking& drive, bool verify,
                          const GwWriteEvents& events) {
    const auto format = gw_format_of(image.geometry);
    if (!format)
        return {ExitStatus::refused_target, false,
                "a Greaseweazle drive takes 2HD and 1.44 MB images only, not " + std::string(image.geometry.name)};

    SignalWatch signals;
    TemporaryImage file(image.data);
    if (signals.caught() != 0) {
        file.remove();
        signals.die();
    }
    if (file.path().empty())
        return {ExitStatus::io_error, false,
                std::string("cannot write the temporary copy for gw: ") + std::strerror(errno)};

    Pipe out;
    Pipe err;
    if (out.read < 0 || err.read < 0)
        return {ExitStatus::io_error, false, std::string("cannot run gw: ") + std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    std::vector<std::string> argument_text = gw_write_arguments(drive, *format, verify, file.path());
    argument_text.insert(argument_text.begin(), "gw");
    std::vector<std::string> environment_text = environment_for_gw();
    const std::vector<char*> arguments = pointers_to(argument_text);
    const std::vector<char*> environment = pointers_to(environment_text);
    pid_t child = -1;
    const int spawn_error = ::posix_spawnp(&child, "gw", &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    out.close_write();
    err.close_write();
    if (spawn_error != 0) return decide_gw_result({}, {GwEnd::How::not_started, spawn_error}, verify);

    GwTranscript transcript;
    auto take = [&](std::string_view line) {
        const GwLine classified = transcript.take(line);
        if (classified.writing) {
            if (events.writing) events.writing(*classified.writing);
        } else if (events.message) {
            events.message(line);
        }
    };
    LineSplitter out_lines;
    LineSplitter err_lines;
    std::array<pollfd, 3> watched = {{{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {signals.descriptor(), POLLIN, 0}}};
    std::array<LineSplitter*, 2> splitters = {&out_lines, &err_lines};
    while ((watched[0].fd >= 0 || watched[1].fd >= 0) && signals.caught() == 0) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < splitters.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = ::read(watched[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count > 0) {
                splitters[i]->feed(std::string_view(buffer, std::size_t(count)), take);
            } else {
                splitters[i]->flush(take);
                watched[i].fd = -1;  // the pipe itself is closed by its owner
            }
        }
    }
    // A signal for this program is gw's too; once gw has ended, the copy goes and so does this program.
    auto end_by_caught_signal = [&](bool gw_running) {
        if (gw_running) {
            if (!signals.caught_from_terminal()) ::kill(child, signals.caught());
            wait_after_signal(child);
        }
        file.remove();
        signals.die();
    };
    if (signals.caught() != 0) end_by_caught_signal(true);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) break;
        if (signals.caught() != 0) end_by_caught_signal(true);
    }
    if (signals.caught() != 0) end_by_caught_signal(false);
    return decide_gw_result(transcript, end_of(status), verify);
}

}  // namespace velnosta::imager
