// Writing through Greaseweazle's gw: its messages, and the gw process run
// against the stand-in gw of tests/stand-ins, which plays gw's messages back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "imager/exit_status.h"
#include "imager/formats/image_bytes.h"
#include "imager/gw_messages.h"
#include "imager/gw_writer.h"
#include "imager/signals.h"
#include "imager/tool_output.h"
#include "support/gw_stand_in.h"
#include "support/outcome_words.h"
#include "support/pty.h"
#include "support/test_support.h"

namespace velnosta::imager {
namespace {

using formats::geometry_named;
using velnosta::GreaseweazleBacking;
using velnosta::testing::file_lines;
using velnosta::testing::lines_of;
using velnosta::testing::read_file;
using velnosta::testing::TempDir;

// Feeds classify_gw_line one line at a time and compares each field of the result, so a row states
// both what a line means and what it must not mean. Many rows are near misses: "T0.0: Writing
// Tracks", "T.0: Writing Track" and "T0.0 Writing Track" each differ by a character or two from a
// real progress line and must yield nothing.
TEST(GwMessages, EachLineOfGwByItsForm) {
    struct Case {
        const char* line;
        // Empty when the line must not be taken for the start of a track. Cylinder 0 head 0 is a
        // real position, so a zero position could not stand for "none".
        std::optional<TrackPosition> writing;
        bool retry;
        std::optional<GwOutcome> outcome;
        // The two flags default to false, so that a row names them just where gw announces a fatal
        // error or a Python traceback. Neither is an outcome by itself: both rows expect outcome
        // to stay empty, because the lines that follow decide.
        bool fatal = false;
        bool traceback = false;
    };
    using O = GwOutcome;
    const auto none = std::nullopt;
    // The rows fix how strictly words are matched. Blanks after "All tracks verified" are
    // accepted, but a blank before it, a "?" behind it or a path around it is not. A progress line
    // may be indented. After "Command Failed: " the known reasons must match to the end: "Disk is
    // Write Protected, or not" falls back to command_failed. A "--dd" argument that gw rejects
    // means too_old, while other rejected arguments mean bad_arguments.
    const Case cases[] = {
        {"T0.0: Writing Track (Flux: 166.7ms period, 183.3 ms total, Terminate at index)", TrackPosition{0, 0}, false,
         none},
        {"T76.1: Writing Track (Flux: 200.0ms period, 220.0 ms total, Terminate at index)", TrackPosition{76, 1}, false,
         none},
        {"T0.0: Writing Track", TrackPosition{0, 0}, false, none},
        {"T12.1: Writing Track (Verify Failure: Retry #2)", TrackPosition{12, 1}, true, none},
        {"  T12.1: Writing Track (Verify Failure: Retry #2)", TrackPosition{12, 1}, true, none},
        {"(Verify Failure: Retry #1)", none, false, none},
        {"T0.0: Writing Tracks", none, false, none},
        {"T0.0 Writing Track", none, false, none},
        {"T.0: Writing Track", none, false, none},
        {"T1.: Writing Track", none, false, none},
        {"Writing Track T1.0", none, false, none},
        {"T0.0: Erasing Track", none, false, none},
        {"Command Failed: WriteFlux: Disk is Write Protected", none, false, O::write_protected},
        {"Command Failed: EraseFlux: Disk is Write Protected", none, false, O::write_protected},
        {"Command Failed: GetFluxStatus: No Index", none, false, O::no_index},
        {"Command Failed: Seek: Track 0 not found", none, false, O::no_track_zero},
        {"Command Failed: GetFluxStatus: Flux Underflow", none, false, O::command_failed},
        {"Command Failed: Select: Invalid unit number", none, false, O::command_failed},
        {"Command Failed: WriteFlux: Disk is Write Protected, or not", none, false, O::command_failed},
        {"Warning: Command Failed: GetFluxStatus: No Index", none, false, none},
        {"** FATAL ERROR:", none, false, none, true},
        {"Failed to verify Track 3.1", none, false, none},
        {"Cannot find the Greaseweazle device", none, false, none},
        {"All tracks verified", none, false, O::all_verified},
        {"All tracks verified  ", none, false, O::all_verified},
        {" All tracks verified", none, false, none},
        {"All tracks verified?", none, false, none},
        {"/tmp/All tracks verified/velnosta-gw-abcdef.img", none, false, none},
        {"No tracks verified (Reason: Verify disabled)", none, false, O::none_verified},
        {"No tracks verified (Reason: Verify unavailable)", none, false, O::none_verified},
        {"No tracks verified", none, false, O::none_verified},
        {"150 tracks verified; 4 tracks *not* verified (Reason: Verify unavailable)", none, false,
         O::some_not_verified},
        {"tracks *not* verified", none, false, none},
        {"ERROR: Device firmware version 0.30 is unsupported", none, false, O::firmware},
        {"ERROR: Device is in Firmware Update Mode", none, false, O::firmware},
        {"gw write: error: unrecognized arguments: --densel=L", none, false, O::bad_arguments},
        {"gw write: error: unrecognized arguments: /tmp/All tracks verified/x.img", none, false, O::bad_arguments},
        {"gw: error: argument action: invalid choice: 'write'", none, false, O::bad_arguments},
        {"gw write: error: unrecognized arguments: --dd=L", none, false, O::too_old},
        {"gw write: error: argument --format: Unknown format 'pc98.2hd'", none, false, O::too_old},
        {"Unknown format 'pc98.2hd'", none, false, O::too_old},
        {"Traceback (most recent call last):", none, false, none, false, true},
        {"Format pc98.2hd", none, false, none},
        {"Writing c=0-76:h=0-1", none, false, none},
        {"", none, false, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const GwLine line = classify_gw_line(c.line);
        // An ASSERT, because the comparisons below dereference both optionals, which is undefined
        // when one is empty. A mismatch here leaves the whole test, so the rows after it are not
        // run.
        ASSERT_EQ(line.writing.has_value(), c.writing.has_value());
        if (c.writing) {
            EXPECT_EQ(line.writing->cylinder, c.writing->cylinder);
            EXPECT_EQ(line.writing->head, c.writing->head);
        }
        EXPECT_EQ(line.verify_retry, c.retry);
        EXPECT_EQ(line.outcome, c.outcome);
        EXPECT_EQ(line.fatal, c.fatal);
        EXPECT_EQ(line.traceback, c.traceback);
    }
}

// Covers the text that follows "** FATAL ERROR:", which is judged by other rules than a
// free-standing line. "Cannot find the Greaseweazle device" has no outcome as a plain line but is
// no_board here, and "All tracks verified" is a success there but a plain fatal_error here. Words
// that match no known reason end as fatal_error too, so a new message of gw still counts as a
// failure.
TEST(GwMessages, EachReasonOfAFatalError) {
    using O = GwOutcome;
    const std::pair<const char*, GwOutcome> cases[] = {
        {"Failed to verify Track 0.0", O::verify_failed},
        {"Failed to verify Track 76.1", O::verify_failed},
        {"Failed to verify Track 0.0 or so", O::fatal_error},
        {"Cannot find the Greaseweazle device", O::no_board},
        {"Could not find the Greaseweazle device after switching firmware mode.", O::no_board},
        {"[Errno 2] could not open port /dev/ttyACM9: [Errno 2] No such file or directory: '/dev/ttyACM9'",
         O::no_board},
        {"[Errno 13] could not open port /dev/ttyACM0: [Errno 13] Permission denied: '/dev/ttyACM0'", O::no_board},
        {"Could not configure port: (25, 'Inappropriate ioctl for device')", O::no_board},
        {"Track0 signal absent after seek to cylinder 0", O::no_track_zero},
        {"Unknown format 'pc98.2hd'", O::too_old},
        {"write failed: [Errno 5] Input/output error", O::fatal_error},
        {"All tracks verified", O::fatal_error},
        {"something new", O::fatal_error},
    };
    for (const auto& [reason, outcome] : cases) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(classify_fatal_reason(reason), outcome);
    }
}

// Runs whole conversations: each row's lines go into a transcript, and decide_gw_result weighs
// that transcript against the way gw ended. Status 0 does not make a write good, and a success
// message does not outweigh a bad ending: "All tracks verified" followed by status 1 or by a kill
// is an io_error.
TEST(GwMessages, TheMessagesDecideNeverTheStatusAlone) {
    using How = GwEnd::How;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // The number's meaning depends on How: the exit status for exited, the signal number for
        // killed, and the errno of the failed start for not_started, as in the rows with SIGKILL
        // and ENOENT.
        GwEnd end;
        // Whether the caller asked for verification. The same words give different results: "1
        // tracks verified; 3 tracks *not* verified" is written when this is false, and
        // verify_mismatch when it is true. In both cases the result's verified flag stays false.
        bool verify;
        ExitStatus status;
        bool verified;
        std::string reason;  // the whole reason
        // The port given to gw, if any. Rows that name one expect "no Greaseweazle board at" that
        // port in the reason; rows that leave it out expect "no Greaseweazle board found".
        const char* port = "";
    };
    const std::string no_port_file = "'/dev/ttyACM9'";
    // The rows also fix which message wins when several are present. A fatal error outweighs an
    // earlier traceback, a failed command outweighs an earlier success, and a traceback outweighs
    // a success before it. A traceback is reported by its last line, such as "KeyError: 'flux'".
    // Control bytes are escaped before they reach the reason, so the byte 0x1B appears as the four
    // characters \x1B.
    const Case cases[] = {
        {"verified",
         {"Format pc98.2hd", "Writing c=0-76:h=0-1", "T0.0: Writing Track (Flux: 1ms)", "All tracks verified"},
         {How::exited, 0},
         true,
         ExitStatus::written,
         true,
         ""},
        {"not verified",
         {"No tracks verified (Reason: Verify disabled)"},
         {How::exited, 0},
         false,
         ExitStatus::written,
         false,
         ""},
        {"partly verified, not asked",
         {"1 tracks verified; 3 tracks *not* verified (Reason: Verify unavailable)"},
         {How::exited, 0},
         false,
         ExitStatus::written,
         false,
         ""},
        {"verify asked, not done",
         {"No tracks verified (Reason: Verify unavailable)"},
         {How::exited, 0},
         true,
         ExitStatus::verify_mismatch,
         false,
         "gw did not verify every track (gw: No tracks verified (Reason: Verify unavailable))"},
        {"verify asked, partly done",
         {"1 tracks verified; 3 tracks *not* verified (Reason: Verify unavailable)"},
         {How::exited, 0},
         true,
         ExitStatus::verify_mismatch,
         false,
         "gw did not verify every track (gw: 1 tracks verified; 3 tracks *not* verified (Reason: Verify "
         "unavailable))"},
        {"write-protected, status 0",
         {"T0.0: Writing Track", "Command Failed: WriteFlux: Disk is Write Protected"},
         {How::exited, 0},
         true,
         ExitStatus::write_protected,
         false,
         "the disk is write-protected"},
        {"write-protected while erasing",
         {"T0.0: Erasing Track", "Command Failed: EraseFlux: Disk is Write Protected"},
         {How::exited, 0},
         true,
         ExitStatus::write_protected,
         false,
         "the disk is write-protected"},
        {"no index, status 0",
         {"Command Failed: GetFluxStatus: No Index"},
         {How::exited, 0},
         true,
         ExitStatus::no_disk,
         false,
         "no disk in the drive (gw found no index pulse)"},
        {"track 0 not found, status 0",
         {"Command Failed: Seek: Track 0 not found"},
         {How::exited, 0},
         true,
         ExitStatus::io_error,
         false,
         "the drive did not find track 0 (gw: Command Failed: Seek: Track 0 not found)"},
        {"no track 0 signal",
         {"** FATAL ERROR:", "Track0 signal absent after seek to cylinder 0", "a hint", "another hint"},
         {How::exited, 1},
         true,
         ExitStatus::io_error,
         false,
         "the drive did not find track 0 (gw: Track0 signal absent after seek to cylinder 0)"},
        {"another failed command, status 0",
         {"T0.0: Writing Track", "Command Failed: GetFluxStatus: Flux Underflow"},
         {How::exited, 0},
         true,
         ExitStatus::io_error,
         false,
         "gw: Command Failed: GetFluxStatus: Flux Underflow"},
        {"verify failed",
         {"T0.1: Writing Track (Verify Failure: Retry #3)", "** FATAL ERROR:", "Failed to verify Track 0.1"},
         {How::exited, 1},
         true,
         ExitStatus::verify_mismatch,
         false,
         "a track read back differs from the image (gw: Failed to verify Track 0.1)"},
        {"no board",
         {"** FATAL ERROR:", "Cannot find the Greaseweazle device"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "no Greaseweazle board found (gw: Cannot find the Greaseweazle device)"},
        {"no board after the firmware mode changed",
         {"** FATAL ERROR:", "Could not find the Greaseweazle device after switching firmware mode."},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "no Greaseweazle board found (gw: Could not find the Greaseweazle device after switching firmware mode.)"},
        {"a port that does not exist",
         {"** FATAL ERROR:",
          "[Errno 2] could not open port /dev/ttyACM9: [Errno 2] No such file or directory: " + no_port_file},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "no Greaseweazle board at /dev/ttyACM9 (gw: [Errno 2] could not open port /dev/ttyACM9: [Errno 2] No such "
         "file or directory: '/dev/ttyACM9')",
         "/dev/ttyACM9"},
        {"a port the user may not open",
         {"** FATAL ERROR:",
          "[Errno 13] could not open port /dev/ttyACM0: [Errno 13] Permission denied: '/dev/ttyACM0'"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "no Greaseweazle board at /dev/ttyACM0 (gw: [Errno 13] could not open port /dev/ttyACM0: [Errno 13] "
         "Permission denied: '/dev/ttyACM0'): join the dialout group or install gw's udev rule",
         "/dev/ttyACM0"},
        {"a port that is no serial port",
         {"** FATAL ERROR:", "Could not configure port: (25, 'Inappropriate ioctl for device')"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "no Greaseweazle board at /dev/null (gw: Could not configure port: (25, 'Inappropriate ioctl for device'))",
         "/dev/null"},
        {"old firmware",
         {"ERROR: Device firmware version 0.30 is unsupported", "a hint"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "gw cannot use the board's firmware: run `gw update` (gw: ERROR: Device firmware version 0.30 is "
         "unsupported)"},
        {"firmware update mode",
         {"ERROR: Device is in Firmware Update Mode"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "gw cannot use the board's firmware: run `gw update` (gw: ERROR: Device is in Firmware Update Mode)"},
        {"an argument gw does not know",
         {"usage: gw write [-h] file", "gw write: error: unrecognized arguments: --densel=L"},
         {How::exited, 2},
         true,
         ExitStatus::refused_target,
         false,
         "gw refused its command line (gw: gw write: error: unrecognized arguments: --densel=L)"},
        {"a gw older than --dd",
         {"usage: gw write [-h] file", "gw write: error: unrecognized arguments: --dd=L"},
         {How::exited, 2},
         true,
         ExitStatus::refused_target,
         false,
         "gw is too old (--dd needs v1.13 or later)"},
        {"a gw older than pc98.2hd",
         {"** FATAL ERROR:", "Unknown format 'pc98.2hd'"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "gw is too old (pc98.2hd needs v1.4 or later)"},
        {"a gw older than pc98.2hd, as an argument error",
         {"gw write: error: argument --format: Unknown format 'pc98.2hd'"},
         {How::exited, 2},
         true,
         ExitStatus::refused_target,
         false,
         "gw is too old (pc98.2hd needs v1.4 or later)"},
        {"a gw that does not know ibm.1440",
         {"Unknown format 'ibm.1440'"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "gw is too old: it does not know the format ibm.1440"},
        {"a board unplugged while it writes",
         {"T0.0: Writing Track", "** FATAL ERROR:", "write failed: [Errno 5] Input/output error"},
         {How::exited, 1},
         true,
         ExitStatus::io_error,
         false,
         "gw: write failed: [Errno 5] Input/output error"},
        {"the reason after a blank line",
         {"** FATAL ERROR:", "", "Cannot find the Greaseweazle device"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "no Greaseweazle board found (gw: Cannot find the Greaseweazle device)"},
        {"a fatal error without its reason",
         {"T0.0: Writing Track", "** FATAL ERROR:"},
         {How::exited, 1},
         true,
         ExitStatus::io_error,
         false,
         "gw ended with a fatal error"},
        {"a fatal error whose reason reads as a success",
         {"** FATAL ERROR:", "All tracks verified"},
         {How::exited, 0},
         true,
         ExitStatus::io_error,
         false,
         "gw: All tracks verified"},
        {"a traceback",
         {"Format pc98.2hd", "Traceback (most recent call last):", "  File \"write.py\", line 1, in main",
          "    flux = track.flux()", "KeyError: 'flux'"},
         {How::exited, 1},
         true,
         ExitStatus::io_error,
         false,
         "gw ended with an internal error (gw: KeyError: 'flux')"},
        {"a traceback after a success",
         {"All tracks verified", "Traceback (most recent call last):", "  File \"write.py\", line 9, in close",
          "OSError: [Errno 5] Input/output error"},
         {How::exited, 1},
         true,
         ExitStatus::io_error,
         false,
         "gw ended with an internal error (gw: OSError: [Errno 5] Input/output error)"},
        {"a fatal error outweighs a traceback",
         {"Traceback (most recent call last):", "KeyError: 'x'",
          "** FATAL ERROR:", "Cannot find the Greaseweazle device"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "no Greaseweazle board found (gw: Cannot find the Greaseweazle device)"},
        {"a failure outweighs a success",
         {"All tracks verified", "Command Failed: GetFluxStatus: No Index"},
         {How::exited, 0},
         true,
         ExitStatus::no_disk,
         false,
         "no disk in the drive (gw found no index pulse)"},
        {"control bytes in gw's line",
         {"Command Failed: WriteFlux: \x1b[2Jodd"},
         {How::exited, 0},
         true,
         ExitStatus::io_error,
         false,
         "gw: Command Failed: WriteFlux: \\x1B[2Jodd"},
        {"success, then status 1",
         {"All tracks verified"},
         {How::exited, 1},
         true,
         ExitStatus::io_error,
         false,
         "gw said it wrote the disk but ended with status 1"},
        {"a path that holds gw's words",
         {"gw write --drive=A --format=pc98.2hd /tmp/All tracks verified/velnosta-gw-abcdef.img"},
         {How::exited, 0},
         true,
         ExitStatus::io_error,
         false,
         "gw ended without saying whether the disk was written"},
        {"gw's words not at the start of the line",
         {" All tracks verified", "Note: All tracks verified"},
         {How::exited, 0},
         true,
         ExitStatus::io_error,
         false,
         "gw ended without saying whether the disk was written"},
        {"interrupted: a blank line and status 1",
         {"T3.0: Writing Track", ""},
         {How::exited, 1},
         true,
         ExitStatus::io_error,
         false,
         "gw ended with status 1 and no message that says why"},
        {"nothing known, status 2",
         {},
         {How::exited, 2},
         true,
         ExitStatus::io_error,
         false,
         "gw ended with status 2 and no message that says why"},
        {"killed",
         {"All tracks verified"},
         {How::killed, SIGKILL},
         true,
         ExitStatus::io_error,
         false,
         "gw was killed by signal 9"},
        {"not on PATH",
         {},
         {How::not_started, ENOENT},
         true,
         ExitStatus::refused_target,
         false,
         "gw (Greaseweazle's command) is not on PATH"},
        {"not executable",
         {},
         {How::not_started, EACCES},
         true,
         ExitStatus::refused_target,
         false,
         "cannot run gw: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GwTranscript transcript;
        // Order matters, since the transcript carries state from line to line: the reason of a
        // fatal error is the next line with text after "** FATAL ERROR:". With the lines "** FATAL
        // ERROR:", "", "Cannot find the Greaseweazle device", the blank one is passed over and the
        // third becomes the reason.
        for (const auto& line : c.lines) transcript.take(line);
        const GwResult result = decide_gw_result(transcript, c.end, {c.verify, c.port});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.verified, c.verified);
        EXPECT_EQ(result.reason, c.reason);
        // Row 25 shows the words whole beside the shortest name, for a write
        // broken off at any track.
        ImagerOutcome told;
        told.status = int(result.status);
        told.cause = status_text(result.status);
        told.advice = result.advice.english;
        // A row's transcript has a track or two at most, so its count would be short. Once a row
        // reports any written track, the count is raised to 153 of 154, the highest a broken-off
        // 2HD write can reach (77 cylinders with 2 heads make 154), so that the fit is checked
        // with the widest numbers.
        if (result.tracks_written > 0) {
            told.tracks_written = 153;
            told.tracks_total = 154;
        }
        velnosta::testing::expect_words_fit_row_twenty_five(told);
    }
}

// A line past the longest is cut, never split: what follows the cut is not
// taken for a line of its own, which a name in it could then start.
TEST(GwMessages, ALineLongerThanTheLongestIsCutNotSplit) {
    // The tail behind the limit is itself a success message. A splitter that began a new line at
    // the limit would hand out "All tracks verified" alone, and classify_gw_line would read that
    // as all_verified.
    const std::string long_line = std::string(LineSplitter::kLongestLine, 'x') + "All tracks verified";
    const std::string output = "Format pc98.2hd\n" + long_line + "\r\nT0.0: Writing Track\n";
    // The same output arrives byte by byte, in sevens and in one piece, because a read from a pipe
    // can break off anywhere. With 7, the first newline, at offset 15, lies inside the third
    // piece. The splitter must therefore remember between calls both an unfinished line and that
    // it is discarding a tail.
    for (const std::size_t chunk : {std::size_t(1), std::size_t(7), output.size()}) {
        SCOPED_TRACE(chunk);
        LineSplitter splitter;
        std::vector<std::string> lines;
        const auto take = [&](std::string_view line) { lines.emplace_back(line); };
        for (std::size_t at = 0; at < output.size(); at += chunk)
            splitter.feed(std::string_view(output).substr(at, chunk), take);
        // Flushing hands out a last line that has no newline. This output ends with one, so
        // nothing is pending, and the expected list of three shows that flush adds no empty line.
        splitter.flush(take);
        EXPECT_EQ(lines, (std::vector<std::string>{"Format pc98.2hd", std::string(LineSplitter::kLongestLine, 'x'),
                                                   "T0.0: Writing Track"}));
    }
}

// The retry count runs over the whole disk and is not reset when gw moves on: the two retries of
// track 0.1 are still counted after track 1.0 begins. The position, in contrast, is overwritten by
// each progress line, a retry included.
TEST(GwMessages, TheTranscriptKeepsTheLastTrackAndCountsRetries) {
    GwTranscript transcript;
    for (const char* line : {"T0.0: Writing Track (Flux: x)", "T0.1: Writing Track (Flux: x)",
                             "T0.1: Writing Track (Verify Failure: Retry #1)",
                             "T0.1: Writing Track (Verify Failure: Retry #2)", "T1.0: Writing Track (Flux: x)"})
        transcript.take(line);
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(transcript.last_track.has_value());
    EXPECT_EQ(transcript.last_track->cylinder, 1);
    EXPECT_EQ(transcript.last_track->head, 0);
    EXPECT_EQ(transcript.verify_retries, 2);
}

// A raw dump of `geometry` whose every sector differs from the next.
DiskImage image_of(const Geometry& geometry) {
    // The vector of flags is sized by the geometry's track count and the data by its total bytes,
    // so both follow the geometry passed in. Differing sectors matter to the comparison with gw's
    // copy: swapped or repeated sectors would go unnoticed in a uniform image.
    return DiskImage{"raw", geometry,
                     velnosta::testing::patterned_dump<std::vector<std::uint8_t>>(geometry.total_bytes(),
                                                                                  std::size_t(geometry.sector_bytes)),
                     std::vector<bool>(std::size_t(geometry.tracks()), true)};
}

using velnosta::testing::GwStandIn;

// What the callbacks of a write delivered, each list in order of arrival. Progress and messages
// are kept apart, so the order between a track and a message is not recorded.
struct Seen {
    // Positions as "cylinder.head" without padding, for example "0.1", which is also how gw writes
    // them after its "T".
    std::vector<std::string> tracks;
    std::vector<std::string> messages;
};

// Both callbacks hold a reference to `seen`, which must therefore outlive the write. They append
// without a lock, so when the write runs on another thread, the lists may be read from the test's
// thread just after that thread has finished.
GwWriteEvents recording(Seen& seen) {
    return {[&seen](TrackPosition at) {
                seen.tracks.push_back(std::to_string(at.cylinder) + "." + std::to_string(at.head));
            },
            [&seen](std::string_view line) { seen.messages.emplace_back(line); }};
}

// The imaging program run as velnosta runs it, its output in files.
struct ImagerRun {
    // Stays -1 when the program could not be forked or waited for, a value that neither an exit
    // status nor 128 plus a signal can have.
    int status = -1;  // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// The build tree keeps libexec/velnosta beside the velnosta binary.
std::string imager_directory() {
    return (std::filesystem::path(VELNOSTA_BINARY).parent_path() / "libexec/velnosta").string();
}

// The imaging program started as `name`, in `directory`, its output in the
// files out and err there (or on `output` when it is a descriptor);
// `ignored` is ignored in it from the start.
pid_t start_imager_named(const std::string& name, const std::vector<std::string>& arguments,
                         const std::string& directory, int output = -1, int ignored = 0) {
    const std::string out_path = directory + "/out";
    const std::string err_path = directory + "/err";
    // The name becomes argv[0] as well as the file to run. The expected messages begin with it, as
    // in "zolka: " or "dcu: ".
    std::vector<std::string> words = {name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // The pointers lead into the strings of `words`, so that vector must be complete before this
    // loop: adding to it afterwards could move the strings and leave the pointers dangling. The
    // null pointer behind them is the end mark that execv needs.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string program = imager_directory() + "/" + name;
    // The paths and the argument list are built before the fork, so that the child has nothing
    // left to allocate and goes straight through its system calls to execv.
    const pid_t child = ::fork();
    if (child == 0) {
        // An ignored signal stays ignored across execv, whereas a handler would be reset. This is
        // how the program finds the signal already ignored when it starts.
        if (ignored != 0) ::signal(ignored, SIG_IGN);
        // Several tests end the program by signals whose default action dumps core, such as
        // SIGQUIT and SIGSEGV. With a limit of zero no core file is written, and the signal
        // reported to waitpid is still the same.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // The tests pass relative names such as game.img, which must resolve in this directory.
        // The child leaves by _exit, so that it does not run the test process's exit handlers or
        // flush its copied buffers. Status 126 marks a failed chdir, and 127 a failed execv.
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        // O_TRUNC drops the output of an earlier run, since tests start the program repeatedly in
        // one directory. When a descriptor is passed in, both streams go there and neither file is
        // written.
        const int out = output >= 0 ? output : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = output >= 0 ? output : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The caller owns the child and must wait for it. A failed fork is returned as -1, which
    // finish_imager accepts.
    return child;
}

// Waits for the child without a time limit, then collects its output. The files are read after the
// wait, because before it they may still be growing.
ImagerRun finish_imager(pid_t child, const std::string& directory) {
    ImagerRun run;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return run;
    // Folds both ways of ending into one number, as shells do: an exit with 14 gives 14, and an
    // end by SIGTERM (15) gives 143. An exit with 143 would look the same, so a test that must
    // tell them apart uses waitpid itself.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(directory + "/out");
    run.err = read_file(directory + "/err");
    return run;
}

ImagerRun run_imager_named(const std::string& name, const std::vector<std::string>& arguments,
                           const std::string& directory) {
    return finish_imager(start_imager_named(name, arguments, directory), directory);
}

std::string last_line(const std::string& text) {
    std::string_view rest(text);
    // One newline at the end is dropped first, or the search below would find it and return an
    // empty string. "a\nb\n" gives "b", text without any newline is returned whole, and "a\n\n"
    // gives an empty line.
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    const std::size_t newline = rest.rfind('\n');
    return std::string(newline == std::string_view::npos ? rest : rest.substr(newline + 1));
}

// Whether process `pid` has ended (gone, or a zombie nobody reaps).
bool process_ended(int pid) {
    // The stat line reads like "123 (gw) Z 1 ...". The command name in parentheses may itself hold
    // blanks and parentheses, so the search starts from the last ")"; the state letter stands two
    // characters behind it. An empty read is taken to mean that the process is gone.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return stat.empty() || name_end == std::string::npos || stat.substr(name_end + 2, 1) == "Z";
}

// Writes game.img of the geometry into `directory`; its bytes.
std::string game_image(const std::string& directory, const char* geometry = "2HD") {
    // Returns the bytes as a string, so that a test can compare them directly with the file gw was
    // given. Each call overwrites the previous game.img.
    const DiskImage image = image_of(geometry_named(geometry));
    const std::string bytes(image.data.begin(), image.data.end());
    velnosta::testing::write_file(directory + "/game.img", bytes);
    return bytes;
}

TEST_F(GwStandIn, EachMessageFormOfGwThroughTheImagingProgram) {
    struct Case {
        const char* scenario;
        const char* version;               // of gw; nullptr: 1.23
        // The switches decide whether gw verifies: zolka with /v, and dcp or dcu with -c, start gw
        // without --no-verify, while rows that lack the switch expect --no-verify at the end of
        // gw's arguments.
        std::vector<std::string> command;  // program name, switches; the image and drive follow
        const char* geometry;
        const char* drive;  // see VELNOSTA_DRIVES below
        int status;
        std::string line;                    // the last line, of stdout when written, else of stderr
        // Compared in order as well as content. The drive table supplies them: b: is set to
        // gw:B/L@/dev/null, which becomes --drive=B, --device=/dev/null and --dd=L, followed by
        // the format that suits the geometry.
        std::vector<std::string> arguments;  // gw's, before the file
        // Null in the "silent" row, where gw prints nothing that could be looked for; the check is
        // then left out.
        const char* shown;                   // a line of gw's that is shown as it comes
    };
    const std::vector<std::string> zolka = {"zolka", "/fd", "/v"};
    const std::vector<std::string> plain = {"write", "--drive=A", "--format=pc98.2hd"};
    const std::string failed = "zolka: ";
    const std::string at_a = ": game.img: drive a: (gw:A): ";
    // The exit statuses in the rows are 0 for written, 11 for no disk, 12 for write-protected, 14
    // for a refused target, 15 for an I/O error and 16 for a verify mismatch. The "success"
    // scenario appears with several versions: 1.13 accepts --dd, 1.12 rejects it, and 1.3 does not
    // know pc98.2hd, so the last two end with 14.
    const Case cases[] = {
        {"success", nullptr, zolka, "2HD", "a:", 0,
         "game.img (raw 2HD) -> a: (gw:A): 1261568 bytes written, verified; read as a raw 2HD dump: its size is "
         "exactly a 2HD disk",
         plain, "Format pc98.2hd"},
        {"success",
         "1.13",
         {"dcp"},
         "1.44MB",
         "b:",
         0,
         "game.img (raw 1.44MB) -> b: (gw:B/L@/dev/null): 1474560 bytes written, not verified; read as a raw 1.44MB "
         "dump: its size is exactly a 1.44MB disk",
         {"write", "--drive=B", "--device=/dev/null", "--dd=L", "--format=ibm.1440", "--no-verify"},
         "No tracks verified (Reason: Verify disabled)"},
        {"success-no-verify",
         nullptr,
         {"dcp"},
         "1.44MB",
         "b:",
         0,
         "game.img (raw 1.44MB) -> b: (gw:B/L@/dev/null): 1474560 bytes written, not verified; read as a raw 1.44MB "
         "dump: its size is exactly a 1.44MB disk",
         {"write", "--drive=B", "--device=/dev/null", "--dd=L", "--format=ibm.1440", "--no-verify"},
         "Writing c=0-79:h=0-1"},
        {"partly-verified",
         nullptr,
         {"dcp"},
         "2HD",
         "a:",
         0,
         "game.img (raw 2HD) -> a: (gw:A): 1261568 bytes written, not verified; read as a raw 2HD dump: its size is "
         "exactly a 2HD disk",
         {"write", "--drive=A", "--format=pc98.2hd", "--no-verify"},
         "4 tracks verified; 2 tracks *not* verified (Reason: Verify unavailable)"},
        {"verify-unavailable", nullptr, zolka, "2HD", "a:", 16,
         failed + "verify mismatch" + at_a +
             "gw did not verify every track (gw: No tracks verified (Reason: Verify unavailable))",
         plain, "No tracks verified (Reason: Verify unavailable)"},
        {"write-protected",
         nullptr,
         {"dcu", "-c"},
         "2HD",
         "c:",
         12,
         "dcu: write-protected: game.img: drive c: (gw:A/H): the disk is write-protected",
         {"write", "--drive=A", "--dd=H", "--format=pc98.2hd"},
         "Writing c=0-76:h=0-1"},
        {"no-disk",
         nullptr,
         {"zolka", "/fd"},
         "2HD",
         "a:",
         11,
         failed + "no disk" + at_a + "no disk in the drive (gw found no index pulse)",
         {"write", "--drive=A", "--format=pc98.2hd", "--no-verify"},
         "Command Failed: GetFluxStatus: No Index"},
        {"track-zero",
         nullptr,
         {"zolka", "/fd"},
         "2HD",
         "a:",
         15,
         failed + "I/O error" + at_a + "the drive did not find track 0 (gw: Command Failed: Seek: Track 0 not found)",
         {"write", "--drive=A", "--format=pc98.2hd", "--no-verify"},
         "Format pc98.2hd"},
        {"track0-signal", nullptr, zolka, "2HD", "a:", 15,
         failed + "I/O error" + at_a +
             "the drive did not find track 0 (gw: Track0 signal absent after seek to cylinder 0)",
         plain, "Is the right drive selected?"},
        {"command-failed", nullptr, zolka, "2HD", "a:", 15,
         failed + "I/O error" + at_a + "gw: Command Failed: GetFluxStatus: Flux Underflow", plain,
         "Command Failed: GetFluxStatus: Flux Underflow"},
        {"bad-unit", nullptr, zolka, "2HD", "a:", 15,
         failed + "I/O error" + at_a + "gw: Command Failed: Select: Invalid unit number", plain,
         "Command Failed: Select: Invalid unit number"},
        {"erase-protected", nullptr, zolka, "2HD", "a:", 12,
         failed + "write-protected" + at_a + "the disk is write-protected", plain, "T0.0: Erasing Track"},
        {"firmware-switched", nullptr, zolka, "2HD", "a:", 14,
         failed + "refused target" + at_a +
             "no Greaseweazle board found (gw: Could not find the Greaseweazle device after switching firmware mode.)",
         plain, "** FATAL ERROR:"},
        {"invalid-choice", nullptr, zolka, "2HD", "a:", 14,
         failed + "refused target" + at_a +
             "gw refused its command line (gw: gw: error: argument action: invalid choice: 'write')",
         plain, "usage: gw [-h] action ..."},
        {"verify-failure",
         nullptr,
         {"dcp", "-c"},
         "2HD",
         "a:",
         16,
         "dcp: verify mismatch" + at_a +
             "a track read back differs from the image (gw: Failed to verify Track 0.1) (3 verify retries)",
         plain,
         "** FATAL ERROR:"},
        {"no-board", nullptr, zolka, "2HD", "a:", 14,
         failed + "refused target" + at_a + "no Greaseweazle board found (gw: Cannot find the Greaseweazle device)",
         plain, "** FATAL ERROR:"},
        {"port-missing",
         nullptr,
         zolka,
         "2HD",
         "d:",
         14,
         "zolka: refused target: game.img: drive d: (gw:B@/dev/ttyACM9): no Greaseweazle board at /dev/ttyACM9 (gw: "
         "[Errno 2] could not open port /dev/ttyACM9: [Errno 2] No such file or directory: '/dev/ttyACM9')",
         {"write", "--drive=B", "--device=/dev/ttyACM9", "--format=pc98.2hd"},
         "** FATAL ERROR:"},
        {"port-denied",
         nullptr,
         zolka,
         "2HD",
         "d:",
         14,
         "zolka: refused target: game.img: drive d: (gw:B@/dev/ttyACM9): no Greaseweazle board at /dev/ttyACM9 (gw: "
         "[Errno 13] could not open port /dev/ttyACM9: [Errno 13] Permission denied: '/dev/ttyACM9'): join the "
         "dialout group or install gw's udev rule",
         {"write", "--drive=B", "--device=/dev/ttyACM9", "--format=pc98.2hd"},
         "** FATAL ERROR:"},
        {"not-serial",
         nullptr,
         zolka,
         "2HD",
         "b:",
         14,
         "zolka: refused target: game.img: drive b: (gw:B/L@/dev/null): no Greaseweazle board at /dev/null (gw: "
         "Could not configure port: (25, 'Inappropriate ioctl for device'))",
         {"write", "--drive=B", "--device=/dev/null", "--dd=L", "--format=pc98.2hd"},
         "** FATAL ERROR:"},
        {"old-firmware", nullptr, zolka, "2HD", "a:", 14,
         failed + "refused target" + at_a +
             "gw cannot use the board's firmware: run `gw update` (gw: ERROR: Device firmware version 0.30 is "
             "unsupported)",
         plain, "with the update action of gw."},
        {"update-mode", nullptr, zolka, "2HD", "a:", 14,
         failed + "refused target" + at_a +
             "gw cannot use the board's firmware: run `gw update` (gw: ERROR: Device is in Firmware Update Mode)",
         plain, "ERROR: Device is in Firmware Update Mode"},
        {"unplugged", nullptr, zolka, "2HD", "a:", 15,
         failed + "I/O error" + at_a + "gw: write failed: [Errno 5] Input/output error", plain, "** FATAL ERROR:"},
        {"traceback", nullptr, zolka, "2HD", "a:", 15,
         failed + "I/O error" + at_a + "gw ended with an internal error (gw: KeyError: 'flux')", plain,
         "Traceback (most recent call last):"},
        {"bad-arguments", nullptr, zolka, "2HD", "a:", 14,
         failed + "refused target" + at_a +
             "gw refused its command line (gw: gw write: error: unrecognized arguments: --densel=L)",
         plain, "usage: gw write [-h] [--device DEVICE] [--drive DRIVE] [--format FORMAT] [--no-verify] file"},
        {"success",
         "1.12",
         zolka,
         "2HD",
         "c:",
         14,
         "zolka: refused target: game.img: drive c: (gw:A/H): gw is too old (--dd needs v1.13 or later)",
         {"write", "--drive=A", "--dd=H", "--format=pc98.2hd"},
         "gw write: error: unrecognized arguments: --dd=H"},
        {"success", "1.3", zolka, "2HD", "a:", 14,
         failed + "refused target" + at_a + "gw is too old (pc98.2hd needs v1.4 or later)", plain,
         "Unknown format 'pc98.2hd'"},
        {"unknown", nullptr, zolka, "2HD", "a:", 15,
         failed + "I/O error" + at_a + "gw ended without saying whether the disk was written", plain,
         "Something no version of gw ever said"},
        {"silent", nullptr, zolka, "2HD", "a:", 15,
         failed + "I/O error" + at_a + "gw ended without saying whether the disk was written", plain, nullptr},
        {"killed", nullptr, zolka, "2HD", "a:", 15, failed + "I/O error" + at_a + "gw was killed by signal 9", plain,
         "Format pc98.2hd"},
    };
    ::setenv("VELNOSTA_DRIVES", "a:90=gw:A,b:91=gw:B/L@/dev/null,c:92=gw:A/H,d:93=gw:B@/dev/ttyACM9", 1);
    // The records are not removed between rows here, so the number keeps growing and selects the
    // record that belongs to the row.
    int call_number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + (c.version ? std::string(" of gw ") + c.version : ""));
        ::setenv("GW_STANDIN_SCENARIO", c.scenario, 1);
        // Setting or removing the version in each row keeps the version of one row from reaching
        // the next, since the environment belongs to the whole test process.
        if (c.version)
            ::setenv("GW_STANDIN_VERSION", c.version, 1);
        else
            ::unsetenv("GW_STANDIN_VERSION");
        const std::string image = game_image(dir_.path(), c.geometry);
        std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
        if (c.command[0] == "dcu") {  // DCU names the drive by its place in the table
            // The place counts from 1: for "c:" the sum is '1' + ('c' - 'a') = '3', which gives
            // "@game.img,3", the third entry of the drive table. The image and the drive are one
            // argument here, where the other programs take two.
            arguments.insert(arguments.end(), {"/K", std::string("@game.img,") + char('1' + (c.drive[0] - 'a'))});
        } else {
            arguments.insert(arguments.end(), {"game.img", c.drive});
        }
        const ImagerRun run = run_imager_named(c.command[0], arguments, dir_.path());
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        // A success is reported on stdout and a failure on stderr. Just the last line is compared,
        // as gw's own output comes before it on stderr.
        EXPECT_EQ(last_line(c.status == 0 ? run.out : run.err), c.line) << run.out << run.err;
        if (c.shown) {
            const std::vector<std::string> lines = lines_of(run.err);
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown), lines.end())
                << "the rest of gw's output is shown: " << run.err;
        }

        // Stops the test when the count is off, because the checks below would otherwise read the
        // record of another call or none.
        ASSERT_EQ(calls(), ++call_number) << "gw runs once for each image";
        const std::string record = call(call_number);
        std::vector<std::string> recorded = file_lines(record + "/args");
        // The list must hold the expected arguments and the file name behind them. Checking the
        // size first also guarantees that back() and pop_back() have an element to work on.
        ASSERT_EQ(recorded.size(), c.arguments.size() + 1);
        const std::string file = recorded.back();
        recorded.pop_back();
        EXPECT_EQ(recorded, c.arguments);
        // The name of the copy differs from run to run, so its directory and extension are checked
        // instead of the whole path.
        EXPECT_EQ(std::filesystem::path(file).parent_path(), temporary_directory());
        EXPECT_EQ(std::filesystem::path(file).extension(), ".img");
        EXPECT_EQ(file_lines(record + "/mode"), std::vector<std::string>{"600"});
        EXPECT_EQ(read_file(record + "/image"), image);
        // Python holds back output that goes to a pipe until its buffer fills. gw must run
        // unbuffered, or its progress would come in bursts or not before the end.
        EXPECT_EQ(file_lines(record + "/unbuffered"), std::vector<std::string>{"1"});
        // The leader of a process group is the process whose group number equals its own pid. The
        // program relies on this to signal gw together with whatever gw started.
        EXPECT_EQ(recorded_number(call_number, "group"), recorded_number(call_number, "pid"))
            << "gw leads a process group of its own";
        EXPECT_TRUE(temporary_directory_empty()) << "the temporary copy is left behind";
    }
}

// Calls the writer directly instead of the program, to see the callbacks. Track 0.1 is reported
// four times, once for the first attempt and once for each of the 3 retries, while just 0.0 counts
// as written, since a track is complete when gw goes past it.
TEST_F(GwStandIn, ProgressAndRetriesOfGwReachTheWriter) {
    ::setenv("GW_STANDIN_SCENARIO", "verify-failure", 1);
    Seen seen;
    const GwResult result =
        write_through_gw(image_of(geometry_named("2HD")), *greaseweazle_backing("gw:A"), true, recording(seen));
    EXPECT_EQ(result.status, ExitStatus::verify_mismatch);
    EXPECT_EQ(result.reason, "a track read back differs from the image (gw: Failed to verify Track 0.1)");
    EXPECT_EQ(result.verify_retries, 3);
    EXPECT_EQ(result.tracks_written, 1) << "track 0.1 failed: only 0.0 is written";
    EXPECT_EQ(seen.tracks, (std::vector<std::string>{"0.0", "0.1", "0.1", "0.1", "0.1"}))
        << "a retry names the track it writes again";
    // The lines that name a track are missing from the messages: a progress line goes to the track
    // callback and the other lines go to the message callback.
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"Format pc98.2hd", "Writing c=0-76:h=0-1",
                                                       "** FATAL ERROR:", "Failed to verify Track 0.1"}));
}

// The writer has a gw format for 2HD and 1.44MB images. These three geometries must be refused by
// name, before a temporary copy is made or gw is started, so that no disk is touched.
TEST_F(GwStandIn, OtherGeometriesAreRefusedBeforeGwRuns) {
    for (const char* name : {"2HC", "2DD640", "2DD720"}) {
        SCOPED_TRACE(name);
        Seen seen;
        const GwResult result =
            write_through_gw(image_of(geometry_named(name)), *greaseweazle_backing("gw:A"), true, recording(seen));
        EXPECT_EQ(result.status, ExitStatus::refused_target);
        EXPECT_NE(result.reason.english.find(std::string("not ") + name), std::string::npos) << result.reason;
    }
    EXPECT_EQ(calls(), 0);
    EXPECT_TRUE(temporary_directory_empty());
}

TEST_F(GwStandIn, AGwMissingFromPathIsAFailure) {
    ::setenv("PATH", dir_.path().c_str(), 1);
    Seen seen;
    const GwResult result =
        write_through_gw(image_of(geometry_named("2HD")), *greaseweazle_backing("gw:A"), true, recording(seen));
    // A gw that cannot be found is a refused target, not an I/O error, because the disk was not
    // touched. The temporary copy must be gone in this case as well.
    EXPECT_EQ(result.status, ExitStatus::refused_target);
    EXPECT_NE(result.reason.english.find("not on PATH"), std::string::npos) << result.reason;
    EXPECT_TRUE(temporary_directory_empty());
}

// gw is taken from the absolute directories of PATH alone: one that only a
// relative entry reaches (an empty entry is the current directory, such as
// the images' folder) is never run, and the reason says where it is and
// how to mend that.
TEST_F(GwStandIn, AGwThatOnlyARelativePathEntryReachesIsNeverRun) {
    struct Case {
        const char* path;
        const char* where;
    };
    // A PATH has an empty entry when it begins or ends with a colon or holds two in a row; the
    // first two rows place it at the end and in the middle. The third has a relative directory
    // name. The reason must name the kind of entry that led to gw.
    const Case cases[] = {
        {"/usr/bin:/bin:", "an empty PATH entry (the current directory)"},
        {"/usr/bin::/bin", "an empty PATH entry (the current directory)"},
        {"stand-ins:/usr/bin:/bin", "the relative PATH entry 'stand-ins'"},
    };
    // The working directory is shared by the whole test process, so it is kept here and set back
    // after the loop. The loop uses EXPECT, which does not leave the function, so a failed check
    // does not skip that step.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "images");
    std::filesystem::create_symlink(VELNOSTA_SOURCE_DIR "/tests/stand-ins/gw", dir_ / "images/gw");
    std::filesystem::create_directory_symlink(VELNOSTA_SOURCE_DIR "/tests/stand-ins", dir_ / "images/stand-ins");
    std::filesystem::current_path(dir_ / "images");
    for (const Case& c : cases) {
        ::setenv("PATH", c.path, 1);
        Seen seen;
        const GwResult result =
            write_through_gw(image_of(geometry_named("2HD")), *greaseweazle_backing("gw:A"), true, recording(seen));
        EXPECT_EQ(result.status, ExitStatus::refused_target) << c.path;
        EXPECT_EQ(result.reason, std::string("gw (Greaseweazle's command) is not on PATH: gw is found only through ") +
                                     c.where +
                                     ", which is not searched: name its directory in PATH by an absolute path")
            << c.path;
        EXPECT_EQ(result.advice, "name gw's directory in PATH by an absolute path") << c.path;
        // The records show that gw was found but not started; the reason alone would not prove
        // that.
        EXPECT_EQ(calls(), 0) << c.path << ": the gw of the current directory ran";
    }
    std::filesystem::current_path(before);
    EXPECT_TRUE(temporary_directory_empty());
}

TEST_F(GwStandIn, NoNameVelnostaPassesToGwDecidesTheResult) {
    // The stand-in says nothing of its own: it prints its command line,
    // which holds the temporary directory and the port, and ends with 0.
    ::setenv("GW_STANDIN_SCENARIO", "echo", 1);
    game_image(dir_.path());
    const std::string verified_directory = dir_ / "All tracks verified";
    std::filesystem::create_directory(verified_directory);
    struct Case {
        const char* name;
        std::string temporary_directory;
        std::string drives;
        int status;
        std::string line;
        bool gw_ran;
    };
    // With a newline in the name, the echoed command line would contain "All tracks verified" as a
    // complete line, which no matching at the start of a line could tell from gw's own words. Such
    // names must be refused before gw starts.
    const std::string newline_directory = dir_ / "x\nAll tracks verified\n";
    // The first two rows put the words inside a longer line, so gw runs and its result stays
    // unknown. The last two hold control characters and stop earlier: the temporary directory with
    // 15, the port with 14. In the messages the newline is written as \x0A, so the refusal cannot
    // forge a line either.
    const Case cases[] = {
        {"a temporary directory named as gw's success", verified_directory, "a:90=gw:A", 15,
         "zolka: I/O error: game.img: drive a: (gw:A): gw ended without saying whether the disk was written", true},
        {"a port named as gw's success", temporary_directory(), "a:90=gw:A@/dev/All tracks verified", 15,
         "zolka: I/O error: game.img: drive a: (gw:A@/dev/All tracks verified): gw ended without saying whether the "
         "disk was written",
         true},
        {"a temporary directory with gw's success on a line of its own", newline_directory, "a:90=gw:A", 15,
         "zolka: I/O error: game.img: drive a: (gw:A): cannot write the temporary copy for gw: TMPDIR holds a "
         "control character: " +
             dir_.path() + "/x\\x0AAll tracks verified\\x0A",
         false},
        {"a port with gw's success on a line of its own", temporary_directory(),
         "a:90=gw:A@/dev/x\nAll tracks verified\n", 14,
         "zolka: refused target: game.img: drive a: (gw:A@/dev/x\\x0AAll tracks verified\\x0A): the port name holds "
         "a control character: /dev/x\\x0AAll tracks verified\\x0A",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the earlier records, so that calls() counts this row alone and a row in which gw
        // must not run can expect 0.
        std::filesystem::remove_all(dir_ / "calls");
        std::filesystem::create_directories(c.temporary_directory);
        ::setenv("TMPDIR", c.temporary_directory.c_str(), 1);
        ::setenv("VELNOSTA_DRIVES", c.drives.c_str(), 1);
        const ImagerRun run = run_imager_named("zolka", {"/fd", "/v", "game.img", "a:"}, dir_.path());
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(last_line(run.err), c.line) << run.err;
        EXPECT_EQ(calls(), c.gw_ran ? 1 : 0);
        if (c.gw_ran) {
            // Proves that the words did pass through gw's output. Otherwise the row would show
            // nothing about how they are read.
            EXPECT_NE(run.err.find("All tracks verified"), std::string::npos) << "gw repeated the name";
        }
        EXPECT_TRUE(std::filesystem::is_empty(c.temporary_directory)) << "the temporary copy is left behind";
    }
}

// With TMPDIR set to "-x", a plain path would begin with a dash, and gw's argument parser would
// take it for an option. The leading "./" keeps the same file and removes the dash from the front.
TEST_F(GwStandIn, ARelativeTemporaryDirectoryIsNeverTakenForAnOption) {
    ::setenv("GW_STANDIN_SCENARIO", "success", 1);
    game_image(dir_.path());
    std::filesystem::create_directory(dir_ / "-x");
    ::setenv("TMPDIR", "-x", 1);
    const ImagerRun run = run_imager_named("zolka", {"/fd", "/v", "game.img", "a:"}, dir_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> arguments = file_lines(call(1) + "/args");
    // Guards the back() below, which needs at least one element.
    ASSERT_FALSE(arguments.empty());
    EXPECT_TRUE(arguments.back().starts_with("./-x/velnosta-gw-")) << arguments.back();
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "-x"));
}

TEST_F(GwStandIn, ProgressComesWhileGwIsStillWriting) {
    // The stand-in writes T0.0, then waits for a line from the FIFO: the
    // progress must arrive while it waits, not when it ends.
    const std::string fifo = dir_ / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("GW_STANDIN_SCENARIO", "slow", 1);
    ::setenv("GW_STANDIN_FIFO", fifo.c_str(), 1);
    std::promise<void> first_track;
    Seen seen;
    GwWriteEvents events = recording(seen);
    // Replaces the recording callback with one that also fulfils the promise. A promise can be
    // fulfilled once, and a second set_value would throw, so this happens just when the list
    // reaches its first entry.
    events.writing = [&](TrackPosition at) {
        seen.tracks.push_back(std::to_string(at.cylinder) + "." + std::to_string(at.head));
        if (seen.tracks.size() == 1) first_track.set_value();
    };
    const DiskImage image = image_of(geometry_named("2HD"));
    // launch::async forces a thread of its own. With a deferred start, the write would not begin
    // before get(), and the progress awaited below could not come. The thread uses `image` and
    // `events` by reference, so both are declared before the future.
    auto writing = std::async(std::launch::async,
                              [&] { return write_through_gw(image, *greaseweazle_backing("gw:A"), true, events); });
    ASSERT_EQ(first_track.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "no progress while gw waits";
    // A wait of zero seconds merely asks for the state. The write must still be running, which
    // shows that the progress did not come from output collected at gw's end.
    EXPECT_NE(writing.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "gw is waiting on the FIFO";
    {
        // Opening a FIFO for writing waits until a reader has it open. The inner scope then closes
        // the stream, which sends the line on its way before get() waits for the write.
        std::ofstream go(fifo);
        go << "go\n";
    }
    const GwResult result = writing.get();
    EXPECT_EQ(result.status, ExitStatus::written);
    EXPECT_EQ(result.tracks_written, 154);
    EXPECT_EQ(seen.tracks, (std::vector<std::string>{"0.0", "1.0", "1.1"}));
    EXPECT_TRUE(temporary_directory_empty());
}

// zolka /fd /v game.hdm a: with a 2HD image, on `pty` as its controlling terminal.
pid_t start_on_terminal(velnosta::testing::Pty& pty, const std::string& directory) {
    // Prepares the image and the paths before the fork, as start_imager_named does, then runs the
    // program in a new session. setsid comes first in the child because a process can take a
    // controlling terminal only as the leader of a session that has none. Without that terminal, a
    // typed Ctrl-C would not become a signal for the program.
    const DiskImage image = image_of(geometry_named("2HD"));
    velnosta::testing::write_file(directory + "/game.hdm", std::string(image.data.begin(), image.data.end()));
    const std::string program = imager_directory() + "/zolka";
    const std::string image_path = directory + "/game.hdm";
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        ::ioctl(pty.slave(), TIOCSCTTY, 0);
        ::dup2(pty.slave(), STDOUT_FILENO);
        ::dup2(pty.slave(), STDERR_FILENO);
        ::execl(program.c_str(), "zolka", "/fd", "/v", image_path.c_str(), "a:", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// Reads the terminal into `shown` until it holds `text`.
bool wait_on_terminal(velnosta::testing::Pty& pty, std::string& shown, std::string_view text) {
    // Tries up to 3000 times with 10 ms between, about 30 seconds, then gives up with false.
    // `shown` grows across calls and is searched whole, so text that arrived during an earlier
    // wait is found at once.
    for (int waited = 0; waited < 3000 && shown.find(text) == std::string::npos; ++waited) {
        shown += pty.shown();
        ::usleep(10'000);
    }
    return shown.find(text) != std::string::npos;
}

TEST_F(GwStandIn, TheProgressLineComesAsGwWritesInATerminal) {
    // The imaging program on a terminal; the stand-in writes T0.0, then waits
    // for a line from the FIFO. The progress line must be on the terminal
    // while it waits.
    velnosta::testing::Pty pty(80, 25);
    if (!pty.ready()) GTEST_SKIP() << pty.unavailable();
    const std::string fifo = dir_ / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("GW_STANDIN_SCENARIO", "slow", 1);
    ::setenv("GW_STANDIN_FIFO", fifo.c_str(), 1);
    const pid_t child = start_on_terminal(pty, dir_.path());
    ASSERT_GE(child, 0);
    std::string shown;
    const auto wait_for = [&](std::string_view text) { return wait_on_terminal(pty, shown, text); };
    EXPECT_TRUE(wait_for(" to a: writing, cylinder  0 head 0 [")) << shown;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. This must be checked
    // before the FIFO is fed, since afterwards the program is free to end.
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the program ended before gw went on";
    EXPECT_EQ(shown.find("cylinder  1"), std::string::npos) << "gw has not written track 1.0 yet";
    {
        std::ofstream go(fifo);
        go << "go\n";
    }
    EXPECT_TRUE(wait_for("bytes written, verified")) << shown;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    const std::size_t second = shown.find(" to a: writing, cylinder  1 head 0 [");
    EXPECT_NE(second, std::string::npos) << shown;
    // Offsets in the collected text stand for time: the progress of track 1.0 must have been shown
    // before gw's closing message. A search that found nothing gives the largest value, so a
    // missing progress line fails here too.
    EXPECT_LT(second, shown.find("All tracks verified")) << shown;
    EXPECT_TRUE(temporary_directory_empty());
}

TEST_F(GwStandIn, CtrlCAtTheTerminalEndsGwAndTheProgram) {
    // Ctrl-C reaches the imaging program alone, gw being in a group of its
    // own; the program sends it on, waits for gw, removes its copy, says the
    // write was broken off and ends by SIGINT.
    velnosta::testing::Pty pty(80, 25);
    if (!pty.ready()) GTEST_SKIP() << pty.unavailable();
    ::setenv("GW_STANDIN_SCENARIO", "hang", 1);
    const pid_t child = start_on_terminal(pty, dir_.path());
    ASSERT_GE(child, 0);
    std::string shown;
    ASSERT_TRUE(wait_on_terminal(pty, shown, " to a: writing, cylinder  0 head 0 [")) << shown;
    ASSERT_TRUE(wait_for_record(1, "waiting"));
    EXPECT_NE(recorded_number(1, "group"), ::getpgid(child)) << "gw is not in the terminal's foreground group";
    // Byte 3 is Ctrl-C. The terminal turns it into SIGINT for its foreground process group, which
    // the check above showed gw is not part of.
    pty.type("\x03");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    shown += pty.shown();
    // The program must end by the signal itself and not by an ordinary exit with 130, so that a
    // calling shell can see that it was interrupted. finish_imager would give 130 for both, hence
    // the direct waitpid.
    ASSERT_TRUE(WIFSIGNALED(status)) << shown;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(recorded_number(1, "signal"), SIGINT) << "the program sent it on to gw";
    // Track 0.0 was begun but not completed, so the message names it as the current track and
    // still counts 0 of 154 as written.
    EXPECT_NE(shown.find("/game.hdm: drive a: (gw:A): broken off by SIGINT while gw wrote track 0.0 (0 of 154 tracks "
                         "written): the disk now holds part of the image"),
              std::string::npos)
        << shown;
    EXPECT_TRUE(process_ended(recorded_number(1, "pid")));
    EXPECT_TRUE(temporary_directory_empty()) << "the temporary copy is left behind";
}

TEST_F(GwStandIn, EverySignalThatWouldEndTheProgramGoesOnToGwAndEndsTheWriteByThatSignal) {
    ::setenv("GW_STANDIN_SCENARIO", "hang", 1);
    game_image(dir_.path());
    // Signals whose default action ends a process. SIGKILL is left out because it cannot be
    // caught; SIGPIPE and the crash signals have tests of their own, as the program treats them
    // differently.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                             SIGXFSZ, SIGPOLL, SIGPWR, SIGRTMIN + 1}) {
        const std::string name = signal_name(number);
        SCOPED_TRACE(name);
        std::filesystem::remove_all(dir_ / "calls");
        const pid_t imager = start_imager_named("zolka", {"/fd", "/v", "game.img", "a:"}, dir_.path());
        // A signal sent before gw runs would end the program without a write to break off, and no
        // track would be named in the message.
        ASSERT_TRUE(wait_for_record(1, "waiting"));
        ::kill(imager, number);
        const ImagerRun run = finish_imager(imager, dir_.path());
        // The program cleans up first and then ends by the same signal it received: 143 for
        // SIGTERM, which is 15. It must not turn them into one common failure status.
        EXPECT_EQ(run.status, 128 + number) << run.err;
        EXPECT_EQ(last_line(run.err), "zolka: I/O error: game.img: drive a: (gw:A): broken off by " + name +
                                          " while gw wrote track 0.0 (0 of 154 tracks written): the disk now holds "
                                          "part of the image");
        EXPECT_EQ(recorded_number(1, "signal"), number) << "gw got the signal";
        EXPECT_TRUE(process_ended(recorded_number(1, "pid")));
        EXPECT_TRUE(temporary_directory_empty()) << "the temporary copy is left behind";
    }
}

TEST_F(GwStandIn, ASignalIgnoredWhenTheProgramStartsStaysIgnored) {
    const std::string fifo = dir_ / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("GW_STANDIN_SCENARIO", "slow", 1);
    ::setenv("GW_STANDIN_FIFO", fifo.c_str(), 1);
    game_image(dir_.path());
    // The -1 keeps the output in files; the last argument makes the child ignore SIGUSR1 before
    // the program starts, as nohup does with SIGHUP.
    const pid_t imager = start_imager_named("zolka", {"/fd", "/v", "game.img", "a:"}, dir_.path(), -1, SIGUSR1);
    // Once gw's pid is recorded, the program has set up its signal handling and started gw. gw is
    // held by the FIFO, so the signal falls in the middle of the write, and a wrongly installed
    // handler would break it off.
    ASSERT_TRUE(wait_for_record(1, "pid"));
    ::kill(imager, SIGUSR1);
    {
        std::ofstream go(fifo);
        go << "go\n";
    }
    const ImagerRun run = finish_imager(imager, dir_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(last_line(run.out),
              "game.img (raw 2HD) -> a: (gw:A): 1261568 bytes written, verified; read as a raw 2HD dump: its size is "
              "exactly a 2HD disk");
    EXPECT_FALSE(std::filesystem::exists(call(1) + "/signal"));
    EXPECT_TRUE(temporary_directory_empty());
}

TEST_F(GwStandIn, AGwThatIgnoresTheSignalIsKilledAfterTheGraceTime) {
    // The stand-in and the sleeps it starts ignore every signal they can:
    // after the grace time the program kills gw's whole group.
    ::setenv("GW_STANDIN_SCENARIO", "stubborn", 1);
    game_image(dir_.path());
    const pid_t imager = start_imager_named("zolka", {"/fd", "/v", "game.img", "a:"}, dir_.path());
    ASSERT_TRUE(wait_for_record(1, "waiting"));
    ::kill(imager, SIGTERM);
    const ImagerRun run = finish_imager(imager, dir_.path());
    // The status and the message name SIGTERM, the signal the program received, although gw itself
    // had to be ended by force.
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_NE(last_line(run.err).find("broken off by SIGTERM while gw wrote track 0.0"), std::string::npos) << run.err;
    const int gw = recorded_number(1, "pid");
    EXPECT_TRUE(process_ended(gw));
    // Signal 0 sends nothing and just asks whether a target exists. The negative number addresses
    // the whole group, whose number is gw's pid because gw leads it. The call fails when no
    // process of the group is left, the sleeps included.
    EXPECT_NE(::kill(-gw, 0), 0) << "nothing of gw's group is left";
    EXPECT_TRUE(temporary_directory_empty());
}

TEST_F(GwStandIn, AGwThatLeavesAProcessHoldingItsOutputDoesNotHoldTheProgram) {
    // The stand-in leaves a sleep of 300 s behind that holds its output
    // open; the program must end with gw, not with the sleep, and end the sleep.
    ::setenv("GW_STANDIN_SCENARIO", "orphan", 1);
    game_image(dir_.path());
    const pid_t imager = start_imager_named("zolka", {"/fd", "/v", "game.img", "a:"}, dir_.path());
    int status = 0;
    pid_t ended = 0;
    // Polls for at most 6000 times 10 ms, about a minute, well short of the 300 seconds of the
    // sleep. finish_imager would wait as long as the program does, and a program that waits for
    // its pipe to close would then merely look slow.
    for (int waited = 0; waited < 6000 && ended == 0; ++waited) {
        ended = ::waitpid(imager, &status, WNOHANG);
        if (ended == 0) ::usleep(10'000);
    }
    // After a timeout the program is killed, so that it does not outlive the failed test.
    if (ended == 0) ::kill(imager, SIGKILL);
    ASSERT_EQ(ended, imager) << "the program still waits for the process gw left behind";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(dir_ / "err");
    EXPECT_EQ(last_line(read_file(dir_ / "out")),
              "game.img (raw 2HD) -> a: (gw:A): 1261568 bytes written, verified; read as a raw 2HD dump: its size is "
              "exactly a 2HD disk");
    EXPECT_TRUE(process_ended(recorded_number(1, "left"))) << "the process gw left behind is ended";
    EXPECT_TRUE(temporary_directory_empty());
}

TEST_F(GwStandIn, AClosedOutputNeverStopsTheWrite) {
    // As with `zolka ... 2>&1 | head -0`: every line the program writes
    // meets a pipe that nobody reads; then a SIGPIPE by kill, as the
    // "sigpipe" stand-in sends, neither.
    game_image(dir_.path());
    for (const char* scenario : {"success", "sigpipe"}) {
        SCOPED_TRACE(scenario);
        std::filesystem::remove_all(dir_ / "calls");
        ::setenv("GW_STANDIN_SCENARIO", scenario, 1);
        // The reading end is closed before the fork. Otherwise the child would inherit it, the
        // pipe would still have a reader, and the program's writes would succeed instead of
        // failing with EPIPE and SIGPIPE.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        const pid_t imager = start_imager_named("zolka", {"/fd", "/v", "game.img", "a:"}, dir_.path(), ends[1]);
        ::close(ends[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(imager, &status, 0), imager);
        // Tells an ordinary exit from a death by SIGPIPE, whose default action would have ended
        // the program in the middle of the write.
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        // No message can be read in this test, so the status is what remains to tell the caller
        // that the disk was written.
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the exit status tells the disk's fate";
        EXPECT_EQ(calls(), 1);
        EXPECT_FALSE(std::filesystem::exists(call(1) + "/signal"));
        EXPECT_TRUE(temporary_directory_empty());
    }
}

TEST_F(GwStandIn, ACrashStillRemovesTheTemporaryCopy) {
    ::setenv("GW_STANDIN_SCENARIO", "hang", 1);
    game_image(dir_.path());
    // Signals that normally come from a fault in the program itself. They are sent from outside
    // here, but the program must treat them as a crash: remove the copy and end by that signal,
    // without the orderly end that the other signals get.
    for (const int number : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        SCOPED_TRACE(signal_name(number));
        std::filesystem::remove_all(dir_ / "calls");
        const pid_t imager = start_imager_named("zolka", {"/fd", "/v", "game.img", "a:"}, dir_.path());
        ASSERT_TRUE(wait_for_record(1, "waiting"));
        ::kill(imager, number);
        const ImagerRun run = finish_imager(imager, dir_.path());
#ifdef VELNOSTA_SANITIZED  // the sanitizer's report takes over, and ends the program its own way
        EXPECT_GT(run.status, 128);
#else
        EXPECT_EQ(run.status, 128 + number);
#endif
        EXPECT_TRUE(temporary_directory_empty()) << "the temporary copy is left behind";
        ::kill(-recorded_number(1, "pid"), SIGKILL);  // a crash does no more than remove the copy
    }
}
}  // namespace
}  // namespace velnosta::imager
