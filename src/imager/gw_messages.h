#pragma once
// What Greaseweazle's gw says while it writes a disk, and what became of the
// write. gw ends with status 0 after a write-protected disk, an empty drive
// or a missing track 0, so the result is decided from its messages; its
// status only ever turns a success into a failure.

#include <optional>
#include <string>
#include <string_view>

#include "imager/exit_status.h"

namespace velnosta::imager {

// The messages of gw that decide a write, in order of precedence: a failure
// seen anywhere outweighs a success, a named failure the bare fatal error.
enum class GwOutcome {
    write_protected,
    no_index,
    no_track_zero,
    verify_failed,
    no_board,
    fatal_error,
    all_verified,
    some_not_verified,
    none_verified,
};

struct TrackPosition {
    int cylinder;
    int head;
};

// One line of gw's standard output or standard error.
struct GwLine {
    std::optional<TrackPosition> writing;  // "T<c>.<h>: Writing Track"
    bool verify_retry = false;             // "(Verify Failure: Retry #n)"
    std::optional<GwOutcome> outcome;
};

GwLine classify_gw_line(std::string_view line);

// gw's lines folded as they come.
struct GwTranscript {
    std::optional<GwOutcome> outcome;  // the weightiest seen
    int verify_retries = 0;

    GwLine take(std::string_view line);
};

// How the gw process ended.
struct GwEnd {
    enum class How { exited, killed, not_started };
    How how = How::exited;
    int code = 0;  // exit status, signal number, or errno of the failed start
};

struct GwResult {
    ExitStatus status;
    bool verified = false;   // every track read back and compared by gw
    std::string reason;      // one line; empty on success
    int verify_retries = 0;  // "Verify Failure: Retry" lines
};

// `verify` is the tool's verify option: without it gw was told --no-verify.
GwResult decide_gw_result(const GwTranscript& transcript, const GwEnd& end, bool verify);

}  // namespace velnosta::imager
