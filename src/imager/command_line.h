#pragma once
// The command lines the host imaging program accepts: those velnosta composes
// for ZOLKA, DCP, DCU, DK and DUP98, told apart by the name the program was
// started under. Each switch of the five tools has one meaning here, its
// option's row in the contract (contract/imaging_commands.h), and a tool's
// mode word (ZOLKA's /fd, DUP98's /r) is the floppy-disk write; DLH and VFL,
// whose files have no public description, are known so that they can be
// refused with a reason of their own.

#include <span>
#include <string>
#include <string_view>

#include "contract/host_words.h"
#include "contract/imaging_commands.h"
#include "imager/exit_status.h"
#include "imager/formats/disk_image.h"

namespace velnosta::imager {

struct WriteOptions {
    bool verify = false;
    bool all_tracks = false;
    bool format = false;         // a USB floppy drive or the floppy driver may format the disk for the image
    bool format_switch = false;  // the tool has a switch that would (DK and DUP98 have none)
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
    Said message;                              // set when refused
    ToolId tool = ToolId::zolka;
    ImageReader reader = ImageReader::any_format;  // how the tool's image files are read
    std::string image_path;
    DriveReference drive;
    WriteOptions options;
};

// What a switch of this meaning does to the options of a write.
void apply(SwitchMeaning meaning, WriteOptions& options);

// `program_name` is argv[0] (its last path component counts); `arguments` the rest.
Invocation parse_invocation(std::string_view program_name, std::span<const std::string> arguments);

// The usage text of one tool, from its rows.
Said usage_text(ToolId tool);

// Alone on the command line, under any name: "--help" or "-h" and "--version".
bool asks_for_help(std::span<const std::string> arguments);
bool asks_for_version(std::span<const std::string> arguments);
// What they print: the names it answers to and the usage under each, in
// the locale's codeset; the version.
std::string help_text();
std::string version_text();

// What to do about a file this host cannot write for the tool, in a few
// words that fit row 25 beside the cause: "put the real dup98 on PATH".
Said real_program_advice(ToolId tool);

// Text broken into lines of at most `columns` columns in each language (see folded_lines).
Said folded_words(const Said& text, std::size_t columns, std::string_view indent = {}, std::string_view continued = {});

}  // namespace velnosta::imager
