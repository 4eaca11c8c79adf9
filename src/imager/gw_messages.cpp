/*
 * Reduces gw's output and the end of its process to a single result. Each line is searched for
 * fixed phrases, and GwTranscript::take folds what was found into one outcome and a count of
 * retries. Once gw has ended, decide_gw_result weighs that transcript against the exit status.
 * Precedence rests on order in two places: the message table settles a line with several phrases,
 * and the GwOutcome values settle between lines, so the two must be kept in step.
 */
#include "imager/gw_messages.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace velnosta::imager {

namespace {

// The first match in the table below wins. A line with both "** FATAL ERROR:" and "No Index" gives
// no_index, because the named causes stand above the bare fatal error.
struct GwMessage {
    std::string_view text;  // found anywhere in the line
    GwOutcome outcome;
};

// gw's own words, as its messages print them.
constexpr std::array<GwMessage, 9> kGwMessages = {{
    {"Disk is Write Protected", GwOutcome::write_protected},
    {"No Index", GwOutcome::no_index},
    {"Track 0 not found", GwOutcome::no_track_zero},
    {"Failed to verify Track", GwOutcome::verify_failed},
    {"Cannot find the Greaseweazle device", GwOutcome::no_board},
    {"** FATAL ERROR:", GwOutcome::fatal_error},
    {"All tracks verified", GwOutcome::all_verified},
    {"tracks *not* verified", GwOutcome::some_not_verified},
    {"No tracks verified", GwOutcome::none_verified},
}};

// The three outcomes about verification have no entry in the table below, so decide_outcome goes
// on to weigh them against the exit status and the verify option.
struct GwFailure {
    GwOutcome outcome;
    ExitStatus status;
    std::string_view reason;
};

// The same status for the same cause as on every other target.
constexpr std::array<GwFailure, 6> kGwFailures = {{
    {GwOutcome::write_protected, ExitStatus::write_protected, "the disk is write-protected"},
    {GwOutcome::no_index, ExitStatus::no_disk, "no disk in the drive (gw found no index pulse)"},
    {GwOutcome::no_track_zero, ExitStatus::io_error, "the drive did not find track 0"},
    {GwOutcome::verify_failed, ExitStatus::verify_mismatch, "a track read back differs from the image"},
    {GwOutcome::no_board, ExitStatus::refused_target, "gw found no Greaseweazle board"},
    {GwOutcome::fatal_error, ExitStatus::io_error, "gw ended with a fatal error"},
}};

constexpr std::string_view kWritingTrack = ": Writing Track";
constexpr std::string_view kVerifyRetry = "Verify Failure: Retry";

// Reads the digits at the front of `text` into `number`; false when there are none.
bool take_number(std::string_view& text, int& number) {
    std::size_t length = 0;
    number = 0;
    // Four digits at most keep the sum far from overflow. Of "12345" the 5 stays in `text`, so the
    // caller's test for the next character fails.
    while (length < text.size() && length < 4 && text[length] >= '0' && text[length] <= '9')
        number = number * 10 + (text[length++] - '0');
    text.remove_prefix(length);
    return length > 0;
}

// "T<c>.<h>: Writing Track", after any leading blanks.
std::optional<TrackPosition> writing_track(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('T')) return std::nullopt;
    line.remove_prefix(1);
    TrackPosition position{};
    if (!take_number(line, position.cylinder) || !line.starts_with('.')) return std::nullopt;
    line.remove_prefix(1);
    // "T12.1: Writing Track" gives cylinder 12, head 1; anything may follow the phrase.
    if (!take_number(line, position.head) || !line.starts_with(kWritingTrack)) return std::nullopt;
    return position;
}

GwResult decide_outcome(const GwTranscript& transcript, const GwEnd& end, bool verify) {
    switch (end.how) {
        case GwEnd::How::not_started:
            if (end.code == ENOENT)
                return {ExitStatus::refused_target, false, "gw (Greaseweazle's command) is not on PATH"};
            return {ExitStatus::refused_target, false, std::string("cannot run gw: ") + std::strerror(end.code)};
        case GwEnd::How::killed:
            return {ExitStatus::io_error, false, "gw was killed by signal " + std::to_string(end.code)};
        case GwEnd::How::exited:
            break;
    }
    // Silence is a failure even with status 0, since that status alone does not prove a write.
    if (!transcript.outcome) {
        if (end.code != 0)
            return {ExitStatus::io_error, false,
                    "gw ended with status " + std::to_string(end.code) + " and no message that says why"};
        return {ExitStatus::io_error, false, "gw ended without saying whether the disk was written"};
    }
    for (const GwFailure& failure : kGwFailures)
        if (failure.outcome == *transcript.outcome) return {failure.status, false, std::string(failure.reason)};
    // Only the verification outcomes get this far, and a nonzero status still overrules them.
    if (end.code != 0)
        return {ExitStatus::io_error, false,
                "gw said it wrote the disk but ended with status " + std::to_string(end.code)};
    const bool verified = *transcript.outcome == GwOutcome::all_verified;
    // Without the verify option, "No tracks verified" is a success with `verified` false; with it,
    // anything short of all_verified fails.
    if (verify && !verified) return {ExitStatus::verify_mismatch, false, "gw did not verify every track"};
    return {ExitStatus::written, verified, {}};
}

}  // namespace

GwLine classify_gw_line(std::string_view line) {
    GwLine classified;
    classified.writing = writing_track(line);
    classified.verify_retry = line.find(kVerifyRetry) != std::string_view::npos;
    for (const GwMessage& message : kGwMessages) {
        if (line.find(message.text) != std::string_view::npos) {
            classified.outcome = message.outcome;
            break;
        }
    }
    return classified;
}

GwLine GwTranscript::take(std::string_view line) {
    const GwLine classified = classify_gw_line(line);
    if (classified.verify_retry) ++verify_retries;
    // A smaller enum value weighs more. After "All tracks verified", a later "No Index" replaces
    // the outcome; in the reverse order the first one stays.
    if (classified.outcome && (!outcome || *classified.outcome < *outcome)) outcome = classified.outcome;
    return classified;
}

GwResult decide_gw_result(const GwTranscript& transcript, const GwEnd& end, bool verify) {
    GwResult result = decide_outcome(transcript, end, verify);
    // Set here so that failures report their retries as well as successes.
    result.verify_retries = transcript.verify_retries;
    return result;
}

}  // namespace velnosta::imager
