#pragma once
// Formatting a disk for the image before it is written, when a format switch
// is on and the drive shows the disk formatted for another geometry: a USB
// floppy drive with ufiformat; the floppy driver's geometry set with setfdprm
// (fdutils), then each of its tracks formatted here through the driver's own
// format calls (format_floppy_tracks), on the descriptor the write goes on.
// The tools run without a shell, from argument vectors, each found in an
// absolute directory of PATH; the caller closes the device while they run
// and judges it again after.

#include <linux/fd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "children/program_search.h"
#include "contract/host_words.h"
#include "imager/exit_status.h"
#include "imager/formats/disk_image.h"

namespace velnosta::imager {

// A track as the reasons and the lines name it: "cylinder 3 head 0".
inline constexpr const char* kCylinderHead = N_("cylinder %1$s head %2$s");
// The line before a disk is formatted: "formatting: ufiformat -f 1232 /dev/sdb".
// TRANSLATORS: the command that formats, or the disk and how it is formatted.
inline constexpr const char* kFormatting = N_("formatting: %1$s");

// The kinds of drive a disk can be formatted in.
enum class Formatter {
    usb_floppy,     // a USB floppy drive (UFI): ufiformat
    floppy_driver,  // the Linux floppy driver's /dev/fdN: setfdprm, then format_floppy_tracks
};

struct FormatCommand {
    std::string_view program;            // "ufiformat"
    std::string_view package;            // where the program comes from: "ufiformat", "fdutils"
    std::vector<std::string> arguments;  // the program's name first
};

// The commands that format `device` for `geometry`, in the order they run;
// empty for a geometry no tool here formats. For the floppy driver that is
// setfdprm alone, which sets the geometry its tracks are then formatted for.
std::vector<FormatCommand> format_commands(Formatter formatter, const Geometry& geometry, const std::string& device);

// The commands as a user would type them: "setfdprm /dev/fd0 hd sect=8
// cyl=77 ssize=1KB" (names with control bytes escaped), "; " between two.
std::string command_text(const std::vector<FormatCommand>& commands);

// "" unless `program` is found in `path` only through a relative entry,
// which is not searched (children/program_search.h): then a sentence saying
// so, and how to mend it.
Said found_only_relative_note(std::string_view program, std::string_view path);

// Which of the commands' programs are not installed, with their packages
// ("ufiformat is not installed: install the ufiformat package"; "setfdprm is
// not installed: install the fdutils package"), or found only through a
// relative entry of `path`; empty when each is found in `path`.
Said missing_programs(const std::vector<FormatCommand>& commands, std::string_view path);
// What to do about the last of them, in a few words: "install the fdutils package".
Said missing_programs_advice(const std::vector<FormatCommand>& commands, std::string_view path);

struct FormatResult {
    ExitStatus status = ExitStatus::written;  // written: every command ended with status 0
    Said reason;                              // unless written: what failed (a command and its last line, a track)
    Said advice;                              // unless written: what to do about it, in a few words
    bool stopped = false;                     // broken off by a signal, which the caller ends the program by
};

// Runs the commands one after another, found in `path`, each line they
// print passed to `output` as it comes; the first that fails ends the run.
// Each tool runs in a process group of its own, and its end is waited for,
// not the end of its output; what it leaves behind is ended. A signal that
// would end the program goes on to the running tool's group, which is
// waited for (a grace time, then SIGTERM, then SIGKILL); one that comes once
// the last tool has formatted the disk breaks the write off before it starts.
FormatResult run_format_commands(const std::vector<FormatCommand>& commands, std::string_view path,
                                 const std::function<void(std::string_view)>& output);

// ---- The floppy driver's tracks, formatted here ----------------------------------

// The floppy driver's format calls on one descriptor, each answering 0 or an
// errno: FDFMTBEG, FDFMTTRK and FDFMTEND, or a test's stand-ins.
struct FloppyFormatCalls {
    std::function<int()> begin;
    std::function<int(const format_descr&)> track;
    std::function<int()> end;
};

// The driver's calls on `descriptor`. The driver formats a track only for a
// descriptor open for writing that is the one open on the drive, and for
// the geometry it is set to (FDSETPRM, as setfdprm sets it).
FloppyFormatCalls floppy_driver_calls(int descriptor);

// The drive's number as format_descr names it, from its device number's
// minor: the unit (0 to 3) on the first controller, 4 to 7 on the second.
unsigned floppy_unit(unsigned minor_number);

struct TrackFormatReport {
    // Before each track and once at the end: where the format is, and how
    // many of the tracks are done.
    std::function<void(int cylinder, int head, int done, int total)> progress;
    // Asked before each track: true breaks the format off there (a signal came).
    std::function<bool()> stop_requested;
};

// Formats every track of `geometry` in turn, each head of a cylinder before
// the next cylinder, on drive `unit`. A call the driver breaks off (EINTR)
// with no stop asked for is made again; a track that fails ends the format,
// naming the track; the end call is made whenever the begin call succeeded.
FormatResult format_floppy_tracks(const Geometry& geometry, unsigned unit, const FloppyFormatCalls& calls,
                                  const TrackFormatReport& report);

}  // namespace velnosta::imager
