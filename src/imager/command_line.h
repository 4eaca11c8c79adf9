#pragma once
// The command lines the host imaging program accepts: those velnosta composes
// for ZOLKA, DCP, DCU, DK and DUP98, told apart by the name the program was
// started under. Each switch of the five tools has one meaning here (the
// switch table); DLH and VFL, whose files have no public description, are
// known so that they can be refused with a reason of their own.

#include <span>
#include <string>
#include <string_view>

#include "contract/imaging_commands.h"
#include "imager/exit_status.h"
#include "imager/formats/disk_image.h"

namespace velnosta::imager {

// What a switch does on this host.
enum class SwitchMeaning {
    floppy_write,  // ZOLKA's /fd, DUP98's /r: write an image to a floppy disk (the only mode known here)
    verify,        // read the disk back, past the page cache, and compare
    all_tracks,    // write the tracks the image does not store, as blank sectors
    format,        // format a disk the drive shows formatted for another geometry, before writing
    time_display,  // print the time used
    bell,          // ring the bell at the end
    silence_bell,  // no bell when the write fails
    no_meaning,    // GVRAM, EMS, XMS, colour, read retries, formatting details, DK's skips: nothing to do here
};

// A switch by the option letter velnosta composes it for, its word taken
// from the imaging programs' command words (contract/imaging_commands.h);
// letter 0 for the tool's mode word before its switches (ZOLKA's /fd).
struct SwitchEntry {
    ToolId tool;
    char letter;
    SwitchMeaning meaning;
    std::string_view what;  // what the original program does, for the manual page and the usage text

    // As velnosta composes it (DK's in upper case); matched case-blind.
    std::string_view text() const { return letter == 0 ? tool_command(tool).mode_word : switch_word(tool, letter); }
};

std::span<const SwitchEntry> switch_table();

struct WriteOptions {
    bool verify = false;
    bool all_tracks = false;
    bool format = false;  // a USB floppy drive or the floppy driver may format the disk for the image
    bool time_display = false;
    bool bell = false;             // at the end, whatever became of the write
    bool bell_on_failure = false;  // when the write fails
};

// The drive the image goes to: a letter ("a:" gives 'a') or a DCU unit
// (the drive's place in the drive table, from 1).
struct DriveReference {
    char letter = 0;
    int unit = 0;
};

struct Invocation {
    ExitStatus refusal = ExitStatus::written;  // usage or no_public_format when refused
    std::string program;                       // the name it was started under
    std::string message;                       // set when refused
    ToolId tool = ToolId::zolka;
    ImageReader reader = ImageReader::any_format;  // how the tool's image files are read
    std::string image_path;
    DriveReference drive;
    WriteOptions options;
};

// `program_name` is argv[0] (its last path component counts); `arguments` the rest.
Invocation parse_invocation(std::string_view program_name, std::span<const std::string> arguments);

// The usage text of one tool, from the switch table.
std::string usage_text(ToolId tool);

}  // namespace velnosta::imager
