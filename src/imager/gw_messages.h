#pragma once
// What Greaseweazle's gw says while it writes a disk, and what became of the
// write. gw ends with status 0 after a write-protected disk, an empty drive
// or a missing track 0, so the result is decided from its messages; its
// status only ever turns a success into a failure. A line counts only in the
// exact form gw prints it, from its first character: a path velnosta hands
// to gw, which gw may repeat inside a message, never decides a result.

#include <optional>
#include <string>
#include <string_view>

#include "contract/host_words.h"
#include "imager/exit_status.h"

namespace velnosta::imager {

// The causes gw's messages name, in order of precedence: a failure seen
// anywhere outweighs a success, a named failure a bare one.
enum class GwOutcome {
    write_protected,    // Command Failed: WriteFlux: Disk is Write Protected
    no_index,           // Command Failed: GetFluxStatus: No Index
    no_track_zero,      // Command Failed: Seek: Track 0 not found; Track0 signal absent ...
    verify_failed,      // Failed to verify Track c.h
    no_board,           // no board found, or the port cannot be opened or is no serial port
    too_old,            // Unknown format 'pc98.2hd'
    bad_arguments,      // gw write: error: ...
    firmware,           // ERROR: Device ...
    command_failed,     // any other Command Failed: line
    fatal_error,        // any other reason after ** FATAL ERROR:
    internal_error,     // a Python traceback and no fatal error
    all_verified,       // All tracks verified
    some_not_verified,  // N tracks verified; M tracks *not* verified (Reason: ...)
    none_verified,      // No tracks verified (Reason: ...)
};

struct TrackPosition {
    int cylinder;
    int head;
};

// One line of gw's output, on its own.
struct GwLine {
    std::optional<TrackPosition> writing;  // "T<c>.<h>: Writing Track ..."
    bool verify_retry = false;             // "T<c>.<h>: Writing Track (Verify Failure: Retry #n)"
    std::optional<GwOutcome> outcome;      // a line that names a cause by itself
    bool fatal = false;                    // "** FATAL ERROR:": the reason is the next non-empty line
    bool traceback = false;                // "Traceback (most recent call last):"
};

GwLine classify_gw_line(std::string_view line);

// The cause the reason of a "** FATAL ERROR:" names.
GwOutcome classify_fatal_reason(std::string_view reason);

// gw's lines folded as they come.
struct GwTranscript {
    std::optional<GwOutcome> outcome;  // the weightiest seen
    std::string reason;                // gw's own line for it
    int verify_retries = 0;
    std::optional<TrackPosition> last_track;  // the last "Writing Track" line

    GwLine take(std::string_view line);
    // With what was still open when gw's output ended: a fatal error without
    // its reason, a traceback (its last line the reason).
    GwTranscript ended() const;

  private:
    void weigh(GwOutcome seen, std::string_view line);

    bool awaiting_fatal_reason_ = false;
    bool in_traceback_ = false;
    std::string traceback_last_;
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
    Said reason;             // one line; empty on success
    Said advice = {};        // what to do about it, in a few words; may be empty
    int verify_retries = 0;  // "Verify Failure: Retry" lines
    int tracks_written = 0;  // of the geometry's tracks: all on success, else those before the last one gw named
};

// What velnosta asked of gw.
struct GwRequest {
    bool verify = true;     // without it gw was told --no-verify
    std::string_view port;  // --device, empty when gw finds the board itself
};

GwResult decide_gw_result(const GwTranscript& transcript, const GwEnd& end, const GwRequest& request);

}  // namespace velnosta::imager
