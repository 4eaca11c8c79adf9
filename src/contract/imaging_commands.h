#pragma once
// velnosta's seven imaging programs, as velnosta runs them and its own
// imaging program reads them: one row for each program (its name, the word
// before its switches, the image extension that chooses it, how
// velnosta-imager reads its files) and one row for each option (its letter,
// its switch word, its default and what velnosta-imager takes it to mean).
// velnosta composes its commands from these rows and velnosta-imager reads
// them by them, so the two cannot come to differ; the menu's texts
// (run/catalogue.cpp) name these options by tool and letter.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "contract/host_words.h"

namespace velnosta {

enum class ToolId : std::int16_t { zolka = 1, dcp = 2, dcu = 3, dk = 4, dlh = 5, dup98 = 6, vfl = 7 };
inline constexpr int kToolCount = 7;

// How velnosta-imager reads a tool's image files.
enum class ImageReader : std::int8_t {
    any_format,    // ZOLKA, DCP, DCU: every format it knows
    raw_2hd_dump,  // DK's .2HD files: a raw 2HD dump by its size, nothing else
    raw_dump,      // DUP98's .DUP files: a raw dump of a known disk's size, nothing else
    none,          // DLH's and VFL's: a format with no public description
};

struct ToolCommand {
    ToolId tool;
    std::string_view program;    // the name it runs under, and velnosta-imager answers to: "zolka"
    std::string_view mode_word;  // after the name, before any switch ("/fd"); "" for none
    // The first image's extension (lower case, with the dot) that chooses
    // it; "" for ZOLKA, which takes the rest, and DCP, which the
    // configuration chooses for ".dcp" files.
    std::string_view extension;
    ImageReader reader;
    std::string_view unpublished = {};  // for the reader none: why its files cannot be read (marked N_)
};

// The build installs a link to velnosta-imager for each program's name,
// read from this table's rows (one a line, as CMakeLists.txt reads them).
inline constexpr ToolCommand kToolCommands[] = {
    {ToolId::zolka, "zolka", "/fd", "", ImageReader::any_format},
    {ToolId::dcp, "dcp", "", "", ImageReader::any_format},
    {ToolId::dcu, "dcu", "", ".dcu", ImageReader::any_format},
    {ToolId::dk, "dk", "", ".2hd", ImageReader::raw_2hd_dump},
    {ToolId::dlh, "dlh", "", ".dlz", ImageReader::none,
     N_("a DLZ file is packed in a form with no public description")},
    {ToolId::dup98, "dup98", "/r", ".dup", ImageReader::raw_dump},
    {ToolId::vfl, "vfl", "r", ".vfl", ImageReader::none, N_("the VFL format has no public description")},
};

// What velnosta-imager reads a reader's files as, as the usage texts of
// both programs say it.
struct ReaderFiles {
    ImageReader reader;
    std::string_view files;  // marked N_
};
inline constexpr ReaderFiles kReaderFiles[] = {
    {ImageReader::any_format,
     N_("a raw dump (HDM, HD5, HD4, DD6, DD9, HD9; HDB and DDB by their name), or an FDI, DCP, DCU, DIM, D88 or NFD "
        "image, told by its content")},
    {ImageReader::raw_2hd_dump, N_("a raw 2HD dump")},
    {ImageReader::raw_dump, N_("a raw sector dump")},
};

// The row of a reader; nullptr for none, whose files are not read.
constexpr const ReaderFiles* reader_files(ImageReader reader) {
    for (const ReaderFiles& row : kReaderFiles)
        if (row.reader == reader) return &row;
    return nullptr;
}

// What velnosta-imager takes a switch to mean.
enum class SwitchMeaning : std::int8_t {
    verify,        // read the disk back, past the page cache, and compare
    all_tracks,    // write the tracks the image does not store, as blank sectors
    format,        // format a disk the drive shows formatted for another geometry, before writing
    time_display,  // print the time used
    bell,          // ring the bell at the end
    silence_bell,  // no bell when the write fails (which the tool rings for unless told so)
    no_meaning,    // GVRAM, EMS, XMS, colour, read retries, formatting details, DK's skips: nothing to do here
};

struct OptionRow {
    ToolId tool;
    char letter;                 // the menu's hotkey and the configuration keys' last letter, lower case
    std::string_view word;       // as composed ("/v", "-c", DK's "/C"), read case-blind; "" for none of its own
    std::int16_t default_value;  // 1 on, 0 off
    SwitchMeaning meaning;
    std::string_view
        what;  // what the original program does, for the usage text (marked N_); "" for the tools not written
};

// Each tool's options in a run of rows, in panel-row order, the tools in
// their order. DLH's x picks its command letter and its l, t, g and s make
// the digits of the l and g switches (the command-line builder composes
// those); VFL's one switch follows the file name. velnosta-imager writes
// neither tool's files, so their options mean nothing to it.
inline constexpr OptionRow kOptionRows[] = {
    {ToolId::zolka, 'v', "/v", 0, SwitchMeaning::verify, N_("verify while writing")},
    {ToolId::zolka, 'f', "/f", 1, SwitchMeaning::format, N_("format an unformatted disk while writing")},
    {ToolId::zolka, 'r', "/r", 0, SwitchMeaning::no_meaning, N_("retry reading (the image is read from a file here)")},
    {ToolId::zolka, 'a', "/fa", 0, SwitchMeaning::format, N_("format all tracks")},
    {ToolId::zolka, 'i', "/i", 0, SwitchMeaning::no_meaning,
     N_("interleave when formatting (the formatting tool's own is used)")},
    {ToolId::dcp, 'f', "-f", 0, SwitchMeaning::format, N_("initialise the disk first")},
    {ToolId::dcp, 'a', "-a", 0, SwitchMeaning::all_tracks, N_("copy all tracks")},
    {ToolId::dcp, 'c', "-c", 0, SwitchMeaning::verify, N_("verify while writing")},
    {ToolId::dcp, 's', "-s", 0, SwitchMeaning::no_meaning,
     N_("do not format unused tracks (a disk is formatted whole)")},
    {ToolId::dcp, 'o', "-o", 0, SwitchMeaning::no_meaning, N_("use the front GVRAM as data buffer")},
    {ToolId::dcp, 'u', "-u", 0, SwitchMeaning::no_meaning, N_("use the back GVRAM as data buffer")},
    {ToolId::dcp, 'n', "-n", 0, SwitchMeaning::no_meaning, N_("use no EMS memory")},
    {ToolId::dcp, 't', "-t", 1, SwitchMeaning::time_display, N_("show the time used at the end")},
    {ToolId::dcp, 'e', "-e", 1, SwitchMeaning::no_meaning, N_("show the EMS usage")},
    {ToolId::dcp, 'b', "-b", 1, SwitchMeaning::bell, N_("ring the bell when done")},
    {ToolId::dcu, 'a', "-a", 0, SwitchMeaning::all_tracks, N_("copy all tracks")},
    {ToolId::dcu, 'f', "-f", 0, SwitchMeaning::format, N_("always format the target disk")},
    {ToolId::dcu, 'c', "-c", 0, SwitchMeaning::verify, N_("check that the copy is right")},
    {ToolId::dcu, 'e', "-e", 0, SwitchMeaning::no_meaning, N_("use no EMS")},
    {ToolId::dcu, 'x', "-x", 0, SwitchMeaning::no_meaning, N_("use no XMS")},
    {ToolId::dcu, 'b', "-b", 0, SwitchMeaning::silence_bell, N_("no sound on errors and checks")},
    {ToolId::dcu, 'w', "-w", 0, SwitchMeaning::no_meaning, N_("no colour display")},
    {ToolId::dk, 'c', "/C", 0, SwitchMeaning::no_meaning,
     N_("erase unneeded clusters (the image is written as it is)")},
    {ToolId::dk, 's', "/S", 0, SwitchMeaning::no_meaning, N_("skip unneeded tracks (every track is written)")},
    {ToolId::dlh, 'x', "", 0, SwitchMeaning::no_meaning, ""},
    {ToolId::dlh, 'v', "/v", 0, SwitchMeaning::no_meaning, ""},
    {ToolId::dlh, 'h', "/h1", 0, SwitchMeaning::no_meaning, ""},
    {ToolId::dlh, 'l', "", 0, SwitchMeaning::no_meaning, ""},
    {ToolId::dlh, 't', "", 0, SwitchMeaning::no_meaning, ""},
    {ToolId::dlh, 'g', "", 0, SwitchMeaning::no_meaning, ""},
    {ToolId::dlh, 's', "", 0, SwitchMeaning::no_meaning, ""},
    {ToolId::vfl, 'v', "-v", 0, SwitchMeaning::no_meaning, ""},
};

// The tool's options, in panel-row order; empty for DUP98.
constexpr std::span<const OptionRow> options_of(ToolId tool) {
    const std::span<const OptionRow> rows = kOptionRows;
    std::size_t first = 0;
    while (first < rows.size() && rows[first].tool != tool) ++first;
    std::size_t end = first;
    while (end < rows.size() && rows[end].tool == tool) ++end;
    return rows.subspan(first, end - first);
}

// The rows stand as their lookups take them: the tools in their order, and
// each tool's options in one run, each letter once.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < std::size(kToolCommands); ++i)
        if (kToolCommands[i].tool != ToolId(i + 1)) return false;
    for (std::size_t i = 1; i < std::size(kOptionRows); ++i) {
        if (kOptionRows[i].tool < kOptionRows[i - 1].tool) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kOptionRows[j].tool == kOptionRows[i].tool && kOptionRows[j].letter == kOptionRows[i].letter)
                return false;
    }
    return std::size(kToolCommands) == std::size_t(kToolCount);
}
static_assert(rows_in_order(), "kToolCommands in tool order, kOptionRows grouped by tool, each letter once a tool");

std::span<const ToolCommand> tool_commands();
const ToolCommand& tool_command(ToolId tool);
// The tool's option with this letter; nullptr where it has none.
const OptionRow* option_row(ToolId tool, char letter);

// The command's start, as composed: "zolka /fd ", "dcp ".
std::string command_prefix(ToolId tool);

// The extension of a file name's last path component that the tools' rows
// are chosen by: from its last dot, at most four characters with the dot, A
// to Z folded to lower case; empty without a dot.
std::string image_extension(std::string_view file_name);

// DCU is told its target by "/K @FILE,UNIT": the unit is the drive's place in
// the table, from 1.
inline constexpr std::string_view kDcuTargetWord = "/K";
inline constexpr char kDcuFileMark = '@';
inline constexpr char kDcuUnitMark = ',';

}  // namespace velnosta
