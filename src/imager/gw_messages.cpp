#include "imager/gw_messages.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "contract/drive_state.h"
#include "contract/visible_text.h"
#include "imager/formats/disk_image.h"

namespace velnosta::imager {

namespace {

// A form of gw's lines: its text from the line's first character, '#'
// standing for a number; the whole line, or the line's start.
struct GwForm {
    std::string_view form;
    bool whole;
    GwOutcome outcome;
};

// The lines that name a cause by themselves.
constexpr std::array<GwForm, 9> kGwLines = {{
    {"All tracks verified", true, GwOutcome::all_verified},
    {"No tracks verified", true, GwOutcome::none_verified},
    {"No tracks verified (Reason: ", false, GwOutcome::none_verified},
    {"# tracks verified; # tracks *not* verified", false, GwOutcome::some_not_verified},
    {"Unknown format '", false, GwOutcome::too_old},
    {"gw write: error: ", false, GwOutcome::bad_arguments},
    {"gw: error: ", false, GwOutcome::bad_arguments},
    {"ERROR: Device ", false, GwOutcome::firmware},
    {"ERROR: ", false, GwOutcome::fatal_error},
}};

// The reasons after "** FATAL ERROR:" that name a cause; any other is a bare fatal error.
constexpr std::array<GwForm, 7> kGwFatalReasons = {{
    {"Failed to verify Track #.#", true, GwOutcome::verify_failed},
    {"Cannot find the Greaseweazle device", false, GwOutcome::no_board},
    {"Could not find the Greaseweazle device", false, GwOutcome::no_board},
    {"[Errno #] could not open port ", false, GwOutcome::no_board},
    {"Could not configure port: ", false, GwOutcome::no_board},
    {"Track0 signal ", false, GwOutcome::no_track_zero},
    {"Unknown format '", false, GwOutcome::too_old},
}};

struct GwCommandFailure {
    std::string_view reason;  // after "Command Failed: <Command>: "
    GwOutcome outcome;
};

// The failed commands of gw with a cause of their own; every other is command_failed.
constexpr std::array<GwCommandFailure, 3> kGwCommandFailures = {{
    {"Disk is Write Protected", GwOutcome::write_protected},
    {"No Index", GwOutcome::no_index},
    {"Track 0 not found", GwOutcome::no_track_zero},
}};

struct GwCause {
    GwOutcome outcome;
    ExitStatus status;
    std::string_view cause;  // empty: gw's own line is the reason; marked N_, as the advice
    bool with_gw_line;       // gw's line follows the cause, as "(gw: ...)"
    std::string_view advice;
};

// The same status for the same cause as on every other target: a disk gw
// finds write-protected or missing is in that drive state.
constexpr GwCause drive_found(GwOutcome outcome, DriveState state, std::string_view cause) {
    return {outcome, exit_status_of(state), cause, false, advice_of(state, BackingKind::greaseweazle)};
}
constexpr std::array<GwCause, 11> kGwCauses = {{
    drive_found(GwOutcome::write_protected, DriveState::write_protected, N_("the disk is write-protected")),
    drive_found(GwOutcome::no_index, DriveState::no_disk, N_("no disk in the drive (gw found no index pulse)")),
    {GwOutcome::no_track_zero, ExitStatus::io_error, N_("the drive did not find track 0"), true,
     N_("check the drive's cable and power")},
    {GwOutcome::verify_failed, ExitStatus::verify_mismatch, N_("a track read back differs from the image"), true,
     N_("use another disk")},
    {GwOutcome::no_board, ExitStatus::refused_target, "", true, N_("plug the board in")},
    {GwOutcome::too_old, ExitStatus::refused_target, N_("gw is too old"), false, N_("update gw")},
    {GwOutcome::bad_arguments, ExitStatus::refused_target, N_("gw refused its command line"), true, N_("update gw")},
    {GwOutcome::firmware, ExitStatus::refused_target, N_("gw cannot use the board's firmware: run `gw update`"), true,
     N_("run gw update")},
    {GwOutcome::command_failed, ExitStatus::io_error, "", true, N_("check the drive and disk")},
    {GwOutcome::fatal_error, ExitStatus::io_error, "", true, N_("check the drive and disk")},
    {GwOutcome::internal_error, ExitStatus::io_error, N_("gw ended with an internal error"), true, ""},
}};

constexpr std::string_view kFatalError = "** FATAL ERROR:";
constexpr std::string_view kTraceback = "Traceback (most recent call last):";
constexpr std::string_view kCommandFailed = "Command Failed: ";
constexpr std::string_view kUnknownFormat = "Unknown format '";
// An older gw than v1.13 does not know --dd.
constexpr std::string_view kUnknownDensity = "gw write: error: unrecognized arguments: --dd=";
constexpr std::string_view kPermissionDenied = "[Errno 13] ";
constexpr std::string_view kWritingTrack = ": Writing Track";
constexpr std::string_view kVerifyRetry = " (Verify Failure: Retry #";

// Reads the digits at the front of `text` into `number`; false when there are none.
bool take_number(std::string_view& text, int& number) {
    std::size_t length = 0;
    number = 0;
    while (length < text.size() && length < 4 && text[length] >= '0' && text[length] <= '9')
        number = number * 10 + (text[length++] - '0');
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
    text.remove_prefix(length);
    return length > 0;
}

bool matches(std::string_view line, const GwForm& form) {
    std::string_view rest = line;
    for (const char c : form.form) {
        if (c == '#') {
            int number = 0;
            if (!take_number(rest, number)) return false;
        } else {
            if (!rest.starts_with(c)) return false;
            rest.remove_prefix(1);
        }
    }
    return !form.whole || rest.empty();
}

template <std::size_t N>
std::optional<GwOutcome> form_of(std::string_view line, const std::array<GwForm, N>& forms) {
    for (const GwForm& form : forms)
        if (matches(line, form)) return form.outcome;
    return std::nullopt;
}

// Without the blanks at its end (never those at its start: forms begin at the first character).
std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// "T<c>.<h>: Writing Track", after any leading blanks, then nothing or a parenthesis.
std::optional<TrackPosition> writing_track(std::string_view line, bool& retry) {
    retry = false;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('T')) return std::nullopt;
    line.remove_prefix(1);
    TrackPosition position{};
    if (!take_number(line, position.cylinder) || !line.starts_with('.')) return std::nullopt;
    line.remove_prefix(1);
    if (!take_number(line, position.head) || !line.starts_with(kWritingTrack)) return std::nullopt;
    line.remove_prefix(kWritingTrack.size());
    if (!line.empty() && !(line.starts_with(" (") && line.ends_with(')'))) return std::nullopt;
    if (line.starts_with(kVerifyRetry)) {
        line.remove_prefix(kVerifyRetry.size());
        int number = 0;
        retry = take_number(line, number) && line == ")";
    }
    return position;
}

// "Command Failed: [<Command>: ]<reason>": the cause its reason names.
GwOutcome command_failure(std::string_view line) {
    std::string_view reason = line.substr(kCommandFailed.size());
    const std::size_t colon = reason.find(": ");
    bool command = colon != std::string_view::npos && colon > 0;
    for (std::size_t i = 0; command && i < colon; ++i)
        command = (reason[i] >= 'A' && reason[i] <= 'Z') || (reason[i] >= 'a' && reason[i] <= 'z');
    if (command) reason.remove_prefix(colon + 2);
    for (const GwCommandFailure& failure : kGwCommandFailures)
        if (reason == failure.reason) return failure.outcome;
    return GwOutcome::command_failed;
}

// An argument error of gw that is its age speaking.
GwOutcome argument_error(std::string_view line) {
    const std::size_t unknown = line.rfind(kUnknownFormat);
    if ((unknown != std::string_view::npos && line.ends_with('\'')) || line.starts_with(kUnknownDensity))
        return GwOutcome::too_old;
    return GwOutcome::bad_arguments;
}

// TRANSLATORS: what gw lacks, then the release that first has it: "gw is too old (pc98.2hd needs v1.4 or later)".
constexpr const char* kTooOldFor = N_("gw is too old (%1$s needs %2$s or later)");

// "gw is too old (pc98.2hd needs v1.4 or later)", from gw's own line.
Said too_old(std::string_view line) {
    if (line.starts_with(kUnknownDensity)) return say(kTooOldFor, {std::string("--dd"), std::string("v1.13")});
    const std::size_t at = line.rfind(kUnknownFormat);
    if (at == std::string_view::npos) return say(N_("gw is too old"));
    std::string_view format = line.substr(at + kUnknownFormat.size());
    if (format.ends_with('\'')) format.remove_suffix(1);
    // The format is the one this program asked for, named by its geometry's row.
    for (const Geometry& geometry : known_geometries())
        if (format == geometry.gw_format && !geometry.gw_since.empty())
            return say(kTooOldFor, {std::string(format), std::string(geometry.gw_since)});
    return say(N_("gw is too old: it does not know the format %1$s"), {visible_controls(format)});
}

Said with_gw_line(const Said& cause, std::string_view line) {
    if (line.empty()) return cause;
    // TRANSLATORS: a line gw printed, as it printed it.
    if (cause.empty()) return say(N_("gw: %1$s"), {visible_controls(line)});
    // TRANSLATORS: the cause, then the line gw printed of it.
    return say(N_("%1$s (gw: %2$s)"), {cause, visible_controls(line)});
}

GwResult decide_outcome(const GwTranscript& transcript, const GwEnd& end, const GwRequest& request) {
    switch (end.how) {
        case GwEnd::How::not_started:
            if (end.code == ENOENT)
                return {ExitStatus::refused_target, false, say(N_("gw (Greaseweazle's command) is not on PATH"))};
            return {ExitStatus::refused_target, false,
                    say(N_("cannot run gw: %1$s"), {std::string(std::strerror(end.code))})};
        case GwEnd::How::killed:
            return {ExitStatus::io_error, false, say(N_("gw was killed by signal %1$s"), {std::to_string(end.code)})};
        case GwEnd::How::exited:
            break;
    }
    if (!transcript.outcome) {
        if (end.code != 0)
            return {ExitStatus::io_error, false,
                    say(N_("gw ended with status %1$s and no message that says why"), {std::to_string(end.code)})};
        return {ExitStatus::io_error, false, say(N_("gw ended without saying whether the disk was written"))};
    }
    const GwOutcome outcome = *transcript.outcome;
    for (const GwCause& cause : kGwCauses) {
        if (cause.outcome != outcome) continue;
        Said reason = cause.cause.empty() ? Said() : say(cause.cause.data());
        if (outcome == GwOutcome::no_board)
            reason = request.port.empty() ? say(N_("no Greaseweazle board found"))
                                          : say(N_("no Greaseweazle board at %1$s"), {visible_controls(request.port)});
        if (outcome == GwOutcome::too_old) reason = too_old(transcript.reason);
        if (outcome == GwOutcome::fatal_error && transcript.reason.empty())
            reason = say(N_("gw ended with a fatal error"));
        if (cause.with_gw_line) reason = with_gw_line(reason, transcript.reason);
        Said advice = cause.advice.empty() ? Said() : say(cause.advice.data());
        if (outcome == GwOutcome::no_board && transcript.reason.starts_with(kPermissionDenied)) {
            advice = say(N_("join the dialout group or install gw's udev rule"));
            // TRANSLATORS: what gw found, then what to do about it.
            reason = say(N_("%1$s: %2$s"), {reason, advice});
        }
        GwResult result{cause.status, false, reason};
        result.advice = advice;
        return result;
    }
    if (end.code != 0)
        return {ExitStatus::io_error, false,
                say(N_("gw said it wrote the disk but ended with status %1$s"), {std::to_string(end.code)})};
    const bool verified = outcome == GwOutcome::all_verified;
    if (request.verify && !verified)
        return {ExitStatus::verify_mismatch, false,
                with_gw_line(say(N_("gw did not verify every track")), transcript.reason)};
    return {ExitStatus::written, verified, {}};
}

}  // namespace

GwLine classify_gw_line(std::string_view line) {
    line = trimmed(line);
    GwLine classified;
    classified.writing = writing_track(line, classified.verify_retry);
    if (classified.writing) return classified;
    if (line.starts_with(kFatalError)) {
        classified.fatal = true;
        return classified;
    }
    if (line == kTraceback) {
        classified.traceback = true;
        return classified;
    }
    if (line.starts_with(kCommandFailed)) {
        classified.outcome = command_failure(line);
        return classified;
    }
    classified.outcome = form_of(line, kGwLines);
    if (classified.outcome == GwOutcome::bad_arguments) classified.outcome = argument_error(line);
    return classified;
}

GwOutcome classify_fatal_reason(std::string_view reason) {
    return form_of(trimmed(reason), kGwFatalReasons).value_or(GwOutcome::fatal_error);
}

void GwTranscript::weigh(GwOutcome seen, std::string_view line) {
    if (outcome && *outcome <= seen) return;
    outcome = seen;
    reason = std::string(line);
}

GwLine GwTranscript::take(std::string_view line) {
    line = trimmed(line);
    if (awaiting_fatal_reason_) {
        if (line.empty()) return {};
        awaiting_fatal_reason_ = false;
        weigh(classify_fatal_reason(line), line);
        return {};
    }
    const GwLine classified = classify_gw_line(line);
    if (classified.writing) last_track = classified.writing;
    if (classified.verify_retry) ++verify_retries;
    if (classified.fatal) {
        // "** FATAL ERROR:" alone; a reason on the same line is taken as well.
        std::string_view same_line = line.substr(kFatalError.size());
        while (same_line.starts_with(' ')) same_line.remove_prefix(1);
        if (same_line.empty()) {
            awaiting_fatal_reason_ = true;
        } else {
            weigh(classify_fatal_reason(same_line), same_line);
        }
    }
    if (classified.traceback) in_traceback_ = true;
    if (in_traceback_ && !classified.traceback && !line.empty()) traceback_last_ = std::string(line);
    if (classified.outcome) weigh(*classified.outcome, line);
    return classified;
}

GwTranscript GwTranscript::ended() const {
    GwTranscript folded = *this;
    // A fatal error whose reason never came.
    if (awaiting_fatal_reason_) folded.weigh(GwOutcome::fatal_error, {});
    // A traceback: its last line says what went wrong.
    if (in_traceback_) folded.weigh(GwOutcome::internal_error, traceback_last_);
    folded.awaiting_fatal_reason_ = folded.in_traceback_ = false;
    return folded;
}

GwResult decide_gw_result(const GwTranscript& transcript, const GwEnd& end, const GwRequest& request) {
    GwResult result = decide_outcome(transcript.ended(), end, request);
    result.verify_retries = transcript.verify_retries;
    return result;
}

}  // namespace velnosta::imager
