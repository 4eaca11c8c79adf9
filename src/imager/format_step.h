#pragma once
// Formatting a disk for the image before it is written, when a format switch
// is on and the drive shows the disk formatted for another geometry: a USB
// floppy drive with ufiformat, the floppy driver with setfdprm and then
// fdformat (util-linux), or superformat (fdutils) where fdformat is not
// installed, as on Debian, whose util-linux no longer installs it.
// The tools run without a shell, from argument vectors, each found in an
// absolute directory of PATH; the caller closes the device while they run
// and judges it again after.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imager/disk_image.h"
#include "imager/exit_status.h"

namespace velnosta::imager {

// The kinds of drive a disk can be formatted in.
enum class Formatter {
    usb_floppy,     // a USB floppy drive (UFI): ufiformat
    floppy_driver,  // the Linux floppy driver's /dev/fdN: setfdprm, then fdformat or superformat
};

struct FormatCommand {
    std::string_view program;            // "ufiformat"
    std::string_view package;            // where the program comes from: "ufiformat", "fdutils", "util-linux"
    std::vector<std::string> arguments;  // the program's name first
    std::string_view instead;            // another program that does its part, and its package; may be empty
};

// The commands that format `device` for `geometry`, in the order they run;
// empty for a geometry no tool here formats. The floppy driver's formatter
// is fdformat where it is found in `path` (a PATH value), else superformat.
std::vector<FormatCommand> format_commands(Formatter formatter, const Geometry& geometry, const std::string& device,
                                           std::string_view path);

// The commands as a user would type them: "setfdprm /dev/fd0 hd sect=8
// cyl=77 ssize=1KB; fdformat /dev/fd0" (names with control bytes escaped).
std::string command_text(const std::vector<FormatCommand>& commands);

// Where `program` is found in the absolute directories of `path` (a PATH
// value), as an executable regular file; empty where it is not.
std::string find_program(std::string_view program, std::string_view path);

// The PATH the tools are looked for in: the variable, or the system's
// default where it is unset.
std::string search_path();

// Which of the commands' programs are not installed, with their packages
// ("ufiformat is not installed: install the ufiformat package"; "setfdprm
// and superformat are not installed: install the fdutils package (or
// util-linux's fdformat for superformat)"); empty when each is found in `path`.
std::string missing_programs(const std::vector<FormatCommand>& commands, std::string_view path);

struct FormatResult {
    ExitStatus status = ExitStatus::written;  // written: every command ended with status 0
    std::string reason;                       // unless written: which command failed, and its last line
    std::string advice;                       // unless written: what to do about it, in a few words
    bool stopped = false;                     // broken off by a signal, which the caller ends the program by
};

// Runs the commands one after another, found in `path`, each line they
// print passed to `output` as it comes; the first that fails ends the run.
// A signal that would end the program goes on to the running tool (unless
// the terminal sent it to the tool as well), which is waited for.
FormatResult run_format_commands(const std::vector<FormatCommand>& commands, std::string_view path,
                                 const std::function<void(std::string_view)>& output);

}  // namespace velnosta::imager
