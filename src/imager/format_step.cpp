#include "imager/format_step.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "contract/drive_state.h"
#include "contract/visible_text.h"
#include "imager/signals.h"
#include "imager/tool_output.h"

namespace velnosta::imager {

namespace {

// How often a call of the floppy driver's format that the driver breaks off
// (EINTR: a signal that ends nothing, a stop and a continue) is made again.
constexpr int kInterruptedRetries = 5;

// How long a tool has to end after a forwarded signal before it is killed.
constexpr int kSignalGraceMilliseconds = 5000;

// What to install for a program that is missing.
std::string install_text(const FormatCommand& command) {
    return "install the " + std::string(command.package) + " package";
}

// A path as one argument that no tool can take for an option.
std::string device_argument(const std::string& device) { return device.starts_with('-') ? "./" + device : device; }

std::vector<FormatCommand> ufi_commands(const Geometry& geometry, const std::string& device) {
    if (geometry.ufiformat_kilobytes == 0) return {};
    return {{"ufiformat",
             "ufiformat",
             {"ufiformat", "-f", std::to_string(geometry.ufiformat_kilobytes), device_argument(device)}}};
}

// The floppy driver's geometry as setfdprm reads it: "hd sect=8 cyl=77 ssize=1KB".
std::vector<std::string> media_description(const Geometry& geometry) {
    std::vector<std::string> words = {std::string(geometry.setfdprm_density),
                                      "sect=" + std::to_string(geometry.sectors),
                                      "cyl=" + std::to_string(geometry.cylinders)};
    if (geometry.sector_bytes == 1024) words.emplace_back("ssize=1KB");
    return words;
}

// setfdprm sets the geometry the driver then formats each track for
// (format_floppy_tracks).
std::vector<FormatCommand> floppy_driver_commands(const Geometry& geometry, const std::string& device) {
    if (geometry.setfdprm_density.empty()) return {};
    const std::vector<std::string> description = media_description(geometry);
    std::vector<std::string> parameters = {"setfdprm", device_argument(device)};
    parameters.insert(parameters.end(), description.begin(), description.end());
    return {{"setfdprm", "fdutils", std::move(parameters)}};
}

// Waits for a tool after a forwarded signal; kills it when it will not end.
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

// What to do when a tool could not format the disk: the disk may be bad,
// or the drive may want the tool run by hand with other options.
constexpr std::string_view kToolFailedAdvice = "format the disk by hand, or use another disk";

FormatResult failed(ExitStatus status, std::string reason, std::string_view advice = kToolFailedAdvice) {
    return {status, std::move(reason), std::string(advice), false};
}

FormatResult stopped(const FormatCommand& command) {
    return {ExitStatus::io_error,
            "broken off while " + std::string(command.program) +
                " formatted the disk: it may be partly formatted, and nothing of the image was written",
            "write it again", true};
}

// One tool, its standard output and error read together as they come.
FormatResult run_one(const FormatCommand& command, const std::string& program,
                     const std::function<void(std::string_view)>& output) {
    SignalWatch signals;
    if (signals.caught() != 0) return stopped(command);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return failed(ExitStatus::io_error,
                      "cannot run " + std::string(command.program) + ": " + std::string(std::strerror(errno)));
    const int read_end = ends[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const sigset_t defaults = defaults_for_children();
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> argument_text = command.arguments;
    const std::vector<char*> arguments = pointers_to(argument_text);
    pid_t child = -1;
    const int spawn_error = ::posix_spawn(&child, program.c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (spawn_error != 0) {
        ::close(read_end);
        return failed(ExitStatus::io_error,
                      "cannot run " + visible_controls(program) + ": " + std::string(std::strerror(spawn_error)));
    }

    std::string last_line;
    const auto take = [&](std::string_view line) {
        if (line.find_first_not_of(" \t") != std::string_view::npos) last_line = line;
        if (output) output(line);
    };
    LineSplitter lines;
    std::array<pollfd, 2> watched = {{{read_end, POLLIN, 0}, {signals.descriptor(), POLLIN, 0}}};
    while (watched[0].fd >= 0 && signals.caught() == 0) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents == 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(read_end, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count > 0) {
            lines.feed(std::string_view(buffer, std::size_t(count)), take);
        } else {
            lines.flush(take);
            watched[0].fd = -1;
        }
    }
    ::close(read_end);
    if (signals.caught() != 0) {
        if (!signals.caught_from_terminal()) ::kill(child, signals.caught());
        wait_after_signal(child);
        return stopped(command);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (signals.caught() != 0) return stopped(command);
    const std::string ran = command_text({command});
    if (WIFSIGNALED(status))
        return failed(ExitStatus::io_error, ran + " was ended by " + signal_name(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0)
        return failed(ExitStatus::io_error, ran + " failed (status " + std::to_string(WEXITSTATUS(status)) + ")" +
                                                (last_line.empty() ? "" : ": " + visible_controls(last_line)));
    return {};
}

}  // namespace

std::vector<FormatCommand> format_commands(Formatter formatter, const Geometry& geometry, const std::string& device) {
    return formatter == Formatter::usb_floppy ? ufi_commands(geometry, device)
                                              : floppy_driver_commands(geometry, device);
}

std::string command_text(const std::vector<FormatCommand>& commands) {
    std::string text;
    for (const FormatCommand& command : commands) {
        if (!text.empty()) text += "; ";
        for (std::size_t i = 0; i < command.arguments.size(); ++i)
            text += (i == 0 ? "" : " ") + visible_controls(command.arguments[i]);
    }
    return text;
}

std::string find_program(std::string_view program, std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view directory = path.substr(start, end - start);
        start = end + 1;
        // A relative entry would name a program by the current directory.
        if (!directory.starts_with('/')) continue;
        std::string candidate = std::string(directory) + "/" + std::string(program);
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
            return candidate;
    }
    return {};
}

std::string search_path() {
    if (const char* path = std::getenv("PATH")) return path;
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back();  // confstr counts the terminating NUL
    }
    return fallback;
}

std::string missing_programs(const std::vector<FormatCommand>& commands, std::string_view path) {
    // One clause for each package, naming its programs that are missing.
    std::vector<std::vector<const FormatCommand*>> by_package;
    for (const FormatCommand& command : commands) {
        if (!find_program(command.program, path).empty()) continue;
        auto group = std::find_if(by_package.begin(), by_package.end(),
                                  [&](const auto& missing) { return missing.front()->package == command.package; });
        if (group == by_package.end()) {
            by_package.push_back({&command});
        } else {
            group->push_back(&command);
        }
    }
    std::string text;
    for (const std::vector<const FormatCommand*>& missing : by_package) {
        if (!text.empty()) text += "; ";
        std::string names;
        for (std::size_t i = 0; i < missing.size(); ++i)
            names += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + std::string(missing[i]->program);
        text += names + (missing.size() == 1 ? " is" : " are") + " not installed: " + install_text(*missing.front());
    }
    return text;
}

FormatResult run_format_commands(const std::vector<FormatCommand>& commands, std::string_view path,
                                 const std::function<void(std::string_view)>& output) {
    for (const FormatCommand& command : commands) {
        const std::string program = find_program(command.program, path);
        if (program.empty())
            return failed(ExitStatus::wrong_geometry, missing_programs({command}, path), install_text(command));
        if (output) output("formatting: " + command_text({command}));
        FormatResult result = run_one(command, program, output);
        if (result.status != ExitStatus::written) return result;
    }
    return {};
}

namespace {

bool stop_asked(const TrackFormatReport& report) { return report.stop_requested && report.stop_requested(); }

// A call made again while the driver breaks it off with no stop asked for.
int through_interruptions(const std::function<int()>& call, const TrackFormatReport& report) {
    int error = call();
    for (int retry = 0; error == EINTR && retry < kInterruptedRetries && !stop_asked(report); ++retry) error = call();
    return error;
}

int error_of(int result) { return result < 0 ? errno : 0; }

std::string track_name(int cylinder, int head) {
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}

std::string tally(int done, int total) {
    return std::to_string(done) + " of " + std::to_string(total) +
           " tracks formatted, and nothing of the image written";
}

// What a failed call says of the disk, by the state its errno means; a
// failure of no named state, an I/O error above all, is a disk that does not
// take the format.
constexpr std::string_view kBadDiskAdvice = "the disk may be bad: use another disk";

FormatResult call_failed(int error, const std::string& doing, int done, int total) {
    FormatResult result{ExitStatus::io_error, doing + ": " + std::strerror(error) + "; " + tally(done, total),
                        std::string(kBadDiskAdvice), false};
    // The driver refuses the geometry it is set to, not the disk.
    if (error == EINVAL) result.advice = kToolFailedAdvice;
    if (const DriveState state = state_of_error(error, true); state != DriveState::failed) {
        result.status = exit_status_of(state);
        result.advice = advice_of(state, BackingKind::floppy_driver);
    }
    return result;
}

FormatResult broken_off(const std::string& where, int done, int total) {
    return {ExitStatus::io_error, "broken off " + where + ": " + tally(done, total), "write it again", true};
}

}  // namespace

FloppyFormatCalls floppy_driver_calls(int descriptor) {
    return {[descriptor] { return error_of(::ioctl(descriptor, FDFMTBEG)); },
            [descriptor](const format_descr& track) {
                format_descr asked = track;
                return error_of(::ioctl(descriptor, FDFMTTRK, &asked));
            },
            [descriptor] { return error_of(::ioctl(descriptor, FDFMTEND)); }};
}

unsigned floppy_unit(unsigned minor_number) { return (minor_number & 3U) | ((minor_number & 0x80U) >> 5); }

FormatResult format_floppy_tracks(const Geometry& geometry, unsigned unit, const FloppyFormatCalls& calls,
                                  const TrackFormatReport& report) {
    const int total = geometry.tracks();
    if (const int error = through_interruptions(calls.begin, report); error != 0)
        return error == EINTR && stop_asked(report) ? broken_off("before formatting " + track_name(0, 0), 0, total)
                                                    : call_failed(error, "beginning the format", 0, total);
    FormatResult result;
    int done = 0;
    for (int track = 0; track < total; ++track) {
        const int cylinder = track / geometry.heads;
        const int head = track % geometry.heads;
        if (stop_asked(report)) {
            result = broken_off("before formatting " + track_name(cylinder, head), done, total);
            break;
        }
        if (report.progress) report.progress(cylinder, head, done, total);
        const format_descr asked{unit, unsigned(head), unsigned(cylinder)};
        const int error = through_interruptions([&] { return calls.track(asked); }, report);
        if (error == EINTR && stop_asked(report)) {
            result = broken_off("while formatting " + track_name(cylinder, head), done, total);
            break;
        }
        if (error != 0) {
            result = call_failed(error, "formatting " + track_name(cylinder, head), done, total);
            break;
        }
        ++done;
    }
    // The format the driver began is ended, whatever came of the tracks.
    const int ended = through_interruptions(calls.end, report);
    if (result.status != ExitStatus::written) return result;
    if (ended != 0)
        return ended == EINTR && stop_asked(report) ? broken_off("as the format ended", done, total)
                                                    : call_failed(ended, "ending the format", done, total);
    if (report.progress) report.progress(geometry.cylinders - 1, geometry.heads - 1, done, total);
    return result;
}

}  // namespace velnosta::imager
