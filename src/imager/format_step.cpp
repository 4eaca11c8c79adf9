#include "imager/format_step.h"

#include <fcntl.h>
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
#include <optional>

#include "children/child_process.h"
#include "contract/drive_state.h"
#include "contract/visible_text.h"
#include "imager/signals.h"
#include "imager/tool_output.h"

namespace velnosta::imager {

namespace {

// How often a call of the floppy driver's format that the driver breaks off
// (EINTR: a signal that ends nothing, a stop and a continue) is made again.
constexpr int kInterruptedRetries = 5;

// What to install for a program that is missing.
Said install_text(const FormatCommand& command) {
    // TRANSLATORS: the Debian package ("fdutils").
    return say(N_("install the %1$s package"), {std::string(command.package)});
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

// What to do when a tool could not format the disk: the disk may be bad,
// or the drive may want the tool run by hand with other options.
constexpr const char* kToolFailedAdvice = N_("format the disk by hand, or use another disk");

FormatResult failed(ExitStatus status, Said reason, const char* advice = kToolFailedAdvice) {
    return {status, std::move(reason), say(advice), false};
}

FormatResult stopped(const FormatCommand& command) {
    // TRANSLATORS: the tool ("ufiformat").
    return {ExitStatus::io_error,
            say(N_("broken off while %1$s formatted the disk: it may be partly formatted, and nothing of the image "
                   "was written"),
                {std::string(command.program)}),
            say(N_("write it again")), true};
}

// A signal that came once the tool had ended.
FormatResult stopped_after(const FormatCommand& command) {
    return {ExitStatus::io_error,
            say(N_("broken off after %1$s formatted the disk: nothing of the image was written"),
                {std::string(command.program)}),
            say(N_("write it again")), true};
}

// One tool, in a process group of its own, its standard output and error
// read together as they come. Its end is waited for, not the end of its
// output: a process it leaves behind may hold that open for as long as it
// lives, and is ended with whatever else of it is left. Every signal this
// program catches meanwhile goes on to the tool's group.
FormatResult run_one(const FormatCommand& command, const std::string& program,
                     const std::function<void(std::string_view)>& output) {
    SignalWatch signals;
    if (signals.caught() != 0) return stopped(command);
    std::string last_line;
    const auto take = [&](std::string_view line) {
        if (line.find_first_not_of(" \t") != std::string_view::npos) last_line = line;
        if (output) output(line);
    };
    LineSplitter lines;
    const ReapsWhatChildrenLeave reaper;
    Child tool([&](int, std::string_view bytes) {
        if (bytes.empty())
            lines.flush(take);
        else
            lines.feed(bytes, take);
    });
    ChildLaunch launch;
    launch.program = program;
    launch.arguments = command.arguments;
    launch.defaults = defaults_for_children();
    launch.input_from_null = true;
    launch.output = ChildLaunch::Output::joined;
    if (const int error = tool.start(launch); error != 0)
        return failed(ExitStatus::io_error,
                      say(N_("cannot run %1$s: %2$s"), {visible_controls(program), std::string(std::strerror(error))}));

    int sent_on = 0;  // the first signal that reached the tool while it ran
    const auto forwarding = [&](const auto& wait) {
        for (;;) {
            for (const int number : signals.take_caught()) {
                if (!tool.ended() && sent_on == 0) sent_on = number;
                tool.signal_group(number);
            }
            // Readable for good once a signal has come: later ones interrupt the wait.
            if (wait(signals.caught() == 0 ? signals.descriptor() : -1) != ChildEvent::woken) return;
        }
    };
    forwarding([&](int wake) { return tool.wait(std::nullopt, wake); });
    if (sent_on != 0) {
        // The tool has the grace time to end, then what is left of it gets SIGTERM, then SIGKILL.
        forwarding([&](int wake) { return tool.wait(ChildClock::now() + kChildGrace, wake); });
        tool.end_left(sent_on);
    }
    const auto rest = ChildClock::now() + kOutputAfterEnd;
    forwarding([&](int wake) { return tool.read_rest(rest, wake); });
    lines.flush(take);
    tool.end_left();
    if (sent_on != 0) return stopped(command);

    const int status = tool.wait_status();
    const std::string ran = command_text({command});
    FormatResult result;
    // TRANSLATORS: the command as it ran, then the signal ("SIGKILL").
    if (WIFSIGNALED(status))
        result = failed(ExitStatus::io_error,
                        say(N_("%1$s was ended by %2$s"), {ran, std::string(signal_name(WTERMSIG(status)))}));
    // TRANSLATORS: the command as it ran, its exit status, and the last line it printed.
    else if (WEXITSTATUS(status) != 0)
        result =
            failed(ExitStatus::io_error,
                   last_line.empty() ? say(N_("%1$s failed (status %2$s)"), {ran, std::to_string(WEXITSTATUS(status))})
                                     : say(N_("%1$s failed (status %2$s): %3$s"),
                                           {ran, std::to_string(WEXITSTATUS(status)), visible_controls(last_line)}));
    // A signal that came after the tool had formatted the disk ends the write before it starts.
    if (signals.caught() != 0 && result.status == ExitStatus::written) return stopped_after(command);
    return result;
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

namespace {
// What to do about a program found only through a relative entry of PATH.
constexpr const char* kNameItsDirectory = N_("name its directory in PATH by an absolute path");

// A clause on the missing programs, and what to do about them.
struct MissingClause {
    Said clause;
    Said advice;
};

// TRANSLATORS: one clause on a missing program after another.
constexpr const char* kThenClause = N_("%1$s; %2$s");

std::vector<MissingClause> missing_clauses(const std::vector<FormatCommand>& commands, std::string_view path);
}  // namespace

Said found_only_relative_note(std::string_view program, std::string_view path) {
    if (!find_program(program, path).empty()) return {};
    const std::optional<std::string> entry = relative_entry_holding(program, path);
    if (!entry) return {};
    const Said where = entry->empty() ? say(N_("an empty PATH entry (the current directory)"))
                                      : say(N_("the relative PATH entry '%1$s'"), {visible_controls(*entry)});
    // TRANSLATORS: the program, where it is found, then what to do.
    return say(N_("%1$s is found only through %2$s, which is not searched: %3$s"),
               {std::string(program), where, say(kNameItsDirectory)});
}

Said missing_programs(const std::vector<FormatCommand>& commands, std::string_view path) {
    Said text;
    for (const MissingClause& missing : missing_clauses(commands, path))
        text = text.empty() ? missing.clause : say(kThenClause, {text, missing.clause});
    return text;
}

Said missing_programs_advice(const std::vector<FormatCommand>& commands, std::string_view path) {
    const std::vector<MissingClause> clauses = missing_clauses(commands, path);
    return clauses.empty() ? Said() : clauses.back().advice;
}

namespace {
std::vector<MissingClause> missing_clauses(const std::vector<FormatCommand>& commands, std::string_view path) {
    // One clause for each package, naming its programs that are missing; a
    // program found only through a relative entry has a clause of its own.
    std::vector<std::vector<const FormatCommand*>> by_package;
    std::vector<MissingClause> relative_only;
    for (const FormatCommand& command : commands) {
        if (!find_program(command.program, path).empty()) continue;
        if (Said note = found_only_relative_note(command.program, path); !note.empty()) {
            relative_only.push_back({std::move(note), say(kNameItsDirectory)});
            continue;
        }
        auto group = std::find_if(by_package.begin(), by_package.end(),
                                  [&](const auto& missing) { return missing.front()->package == command.package; });
        if (group == by_package.end()) {
            by_package.push_back({&command});
        } else {
            group->push_back(&command);
        }
    }
    std::vector<MissingClause> clauses;
    for (const std::vector<const FormatCommand*>& missing : by_package) {
        std::vector<Said> names;
        names.reserve(missing.size());
        for (const FormatCommand* command : missing) names.emplace_back(std::string(command->program));
        const Said install = install_text(*missing.front());
        // TRANSLATORS: the programs ("setfdprm and floppycontrol"), then what to install.
        clauses.push_back(
            {say(missing.size() == 1 ? N_("%1$s is not installed: %2$s") : N_("%1$s are not installed: %2$s"),
                 {listed(names, ListEnd::and_), install}),
             install});
    }
    clauses.insert(clauses.end(), relative_only.begin(), relative_only.end());
    return clauses;
}
}  // namespace

FormatResult run_format_commands(const std::vector<FormatCommand>& commands, std::string_view path,
                                 const std::function<void(std::string_view)>& output) {
    for (const FormatCommand& command : commands) {
        const std::string program = find_program(command.program, path);
        if (program.empty()) {
            FormatResult missing = failed(ExitStatus::wrong_geometry, missing_programs({command}, path));
            missing.advice = missing_programs_advice({command}, path);
            return missing;
        }
        if (output) output(host_format(locale_words(host_words(kFormatting)), {command_text({command})}));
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

Said track_name(int cylinder, int head) { return say(kCylinderHead, {std::to_string(cylinder), std::to_string(head)}); }

Said tally(int done, int total) {
    return say(N_("%1$s of %2$s tracks formatted, and nothing of the image written"),
               {std::to_string(done), std::to_string(total)});
}

// What a failed call says of the disk, by the state its errno means; a
// failure of no named state, an I/O error above all, is a disk that does not
// take the format.
constexpr const char* kBadDiskAdvice = N_("the disk may be bad: use another disk");

FormatResult call_failed(int error, const Said& doing, int done, int total) {
    // TRANSLATORS: what was being done ("formatting cylinder 3 head 0"), the system's reason, the tracks formatted.
    FormatResult result{ExitStatus::io_error,
                        say(N_("%1$s: %2$s; %3$s"), {doing, std::string(std::strerror(error)), tally(done, total)}),
                        say(kBadDiskAdvice), false};
    // The driver refuses the geometry it is set to, not the disk.
    if (error == EINVAL) result.advice = say(kToolFailedAdvice);
    if (const DriveState state = state_of_error(error, true); state != DriveState::failed) {
        result.status = exit_status_of(state);
        result.advice = say(advice_of(state, BackingKind::floppy_driver).data());
    }
    return result;
}

// TRANSLATORS: where the format was broken off ("before formatting cylinder 3 head 0"), then the tracks formatted.
FormatResult broken_off(const Said& where, int done, int total) {
    return {ExitStatus::io_error, say(N_("broken off %1$s: %2$s"), {where, tally(done, total)}),
            say(N_("write it again")), true};
}

Said before_formatting(int cylinder, int head) {
    return say(N_("before formatting %1$s"), {track_name(cylinder, head)});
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
        return error == EINTR && stop_asked(report) ? broken_off(before_formatting(0, 0), 0, total)
                                                    : call_failed(error, say(N_("beginning the format")), 0, total);
    FormatResult result;
    int done = 0;
    for (int track = 0; track < total; ++track) {
        const int cylinder = track / geometry.heads;
        const int head = track % geometry.heads;
        if (stop_asked(report)) {
            result = broken_off(before_formatting(cylinder, head), done, total);
            break;
        }
        if (report.progress) report.progress(cylinder, head, done, total);
        const format_descr asked{unit, unsigned(head), unsigned(cylinder)};
        const int error = through_interruptions([&] { return calls.track(asked); }, report);
        if (error == EINTR && stop_asked(report)) {
            result = broken_off(say(N_("while formatting %1$s"), {track_name(cylinder, head)}), done, total);
            break;
        }
        if (error != 0) {
            result = call_failed(error, say(N_("formatting %1$s"), {track_name(cylinder, head)}), done, total);
            break;
        }
        ++done;
    }
    // The format the driver began is ended, whatever came of the tracks.
    const int ended = through_interruptions(calls.end, report);
    if (result.status != ExitStatus::written) return result;
    if (ended != 0)
        return ended == EINTR && stop_asked(report) ? broken_off(say(N_("as the format ended")), done, total)
                                                    : call_failed(ended, say(N_("ending the format")), done, total);
    if (report.progress) report.progress(geometry.cylinders - 1, geometry.heads - 1, done, total);
    return result;
}

}  // namespace velnosta::imager
