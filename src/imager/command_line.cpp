#include "imager/command_line.h"

#include <array>
#include <cctype>

#include "contract/visible_text.h"

namespace velnosta::imager {

namespace {

using enum SwitchMeaning;

constexpr std::array<SwitchEntry, 26> kSwitches = {{
    {ToolId::zolka, 0, floppy_write, "write the image to a floppy disk"},
    {ToolId::zolka, 'v', verify, "verify while writing"},
    {ToolId::zolka, 'f', format, "format an unformatted disk while writing"},
    {ToolId::zolka, 'r', no_meaning, "retry reading (the image is read from a file here)"},
    {ToolId::zolka, 'a', format, "format all tracks"},
    {ToolId::zolka, 'i', no_meaning, "interleave when formatting (the formatting tool's own is used)"},
    {ToolId::dcp, 'f', format, "initialise the disk first"},
    {ToolId::dcp, 'a', all_tracks, "copy all tracks"},
    {ToolId::dcp, 'c', verify, "verify while writing"},
    {ToolId::dcp, 's', no_meaning, "do not format unused tracks (a disk is formatted whole)"},
    {ToolId::dcp, 'o', no_meaning, "use the front GVRAM as data buffer"},
    {ToolId::dcp, 'u', no_meaning, "use the back GVRAM as data buffer"},
    {ToolId::dcp, 'n', no_meaning, "use no EMS memory"},
    {ToolId::dcp, 't', time_display, "show the time used at the end"},
    {ToolId::dcp, 'e', no_meaning, "show the EMS usage"},
    {ToolId::dcp, 'b', bell, "ring the bell when done"},
    {ToolId::dcu, 'a', all_tracks, "copy all tracks"},
    {ToolId::dcu, 'f', format, "always format the target disk"},
    {ToolId::dcu, 'c', verify, "check that the copy is right"},
    {ToolId::dcu, 'e', no_meaning, "use no EMS"},
    {ToolId::dcu, 'x', no_meaning, "use no XMS"},
    {ToolId::dcu, 'b', silence_bell, "no sound on errors and checks"},
    {ToolId::dcu, 'w', no_meaning, "no colour display"},
    {ToolId::dk, 'c', no_meaning, "erase unneeded clusters (the image is written as it is)"},
    {ToolId::dk, 's', no_meaning, "skip unneeded tracks (every track is written)"},
    {ToolId::dup98, 0, floppy_write, "write the image to a floppy disk"},
}};

// The tools this program writes for, under the names velnosta runs them by.
struct WrittenTool {
    ToolId tool;
    ImageReader reader;
    bool bell_on_failure;  // rings when a write fails, unless told otherwise
    bool always_verify;    // has no verify switch: every write is read back
};

constexpr std::array<WrittenTool, 5> kTools = {{
    {ToolId::zolka, ImageReader::any_format, false, false},
    {ToolId::dcp, ImageReader::any_format, false, false},
    {ToolId::dcu, ImageReader::any_format, true, false},
    {ToolId::dk, ImageReader::dk, false, true},
    {ToolId::dup98, ImageReader::dup98, false, true},
}};

// The tools whose image files no reader here can read, with the reason.
struct UnpublishedTool {
    ToolId tool;
    std::string_view reason;
};
constexpr std::array<UnpublishedTool, 2> kUnpublishedTools = {{
    {ToolId::dlh, "a DLZ file is packed in a form with no public description"},
    {ToolId::vfl, "the VFL format has no public description"},
}};

// MS-DOS switches and drive letters are case-blind.
std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const SwitchEntry* find_switch(ToolId tool, std::string_view argument) {
    const std::string key = folded(argument);
    for (const SwitchEntry& entry : kSwitches)
        if (entry.tool == tool && folded(entry.text()) == key) return &entry;
    return nullptr;
}

void apply(SwitchMeaning meaning, WriteOptions& options) {
    if (meaning == verify) options.verify = true;
    if (meaning == all_tracks) options.all_tracks = true;
    if (meaning == format) options.format = true;
    if (meaning == time_display) options.time_display = true;
    if (meaning == bell) options.bell = true;
    if (meaning == silence_bell) options.bell_on_failure = false;
}

// "a:" to "z:", either case.
char drive_letter(std::string_view argument) {
    if (argument.size() != 2 || argument[1] != ':') return 0;
    const auto letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[0])));
    return letter >= 'a' && letter <= 'z' ? letter : '\0';
}

// "@FILE,UNIT": the unit after the last comma, so that a file name may hold commas.
bool parse_list_target(std::string_view argument, Invocation& invocation) {
    const std::size_t comma = argument.rfind(kDcuUnitMark);
    if (argument.size() < 4 || argument[0] != kDcuFileMark || comma == std::string_view::npos || comma < 2)
        return false;
    const std::string_view unit = argument.substr(comma + 1);
    if (unit.empty() || unit.size() > 2 || unit[0] == '0') return false;
    int value = 0;
    for (char c : unit) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    invocation.image_path = std::string(argument.substr(1, comma - 1));
    invocation.drive.unit = value;
    return true;
}

Invocation refused(Invocation invocation, ExitStatus status, std::string message) {
    invocation.refusal = status;
    invocation.message = std::move(message);
    return invocation;
}

}  // namespace

std::span<const SwitchEntry> switch_table() { return kSwitches; }

std::string usage_text(ToolId tool) {
    std::string text = "usage: " + std::string(tool_command(tool).program);
    for (const SwitchEntry& entry : kSwitches) {
        if (entry.tool != tool) continue;
        const std::string shown(entry.text());
        text += entry.meaning == floppy_write ? " " + shown : " [" + shown + "]";
    }
    text += tool == ToolId::dcu ? " " + std::string(kDcuTargetWord) + " @FILE,UNIT\n" : " FILE DRIVE\n";
    for (const SwitchEntry& entry : kSwitches)
        if (entry.tool == tool) text += "  " + std::string(entry.text()) + "\t" + std::string(entry.what) + "\n";
    if (tool == ToolId::dk) text += "  FILE is a raw 2HD dump; every write is verified\n";
    if (tool == ToolId::dup98) text += "  FILE is a raw sector dump; every write is verified\n";
    return text;
}

Invocation parse_invocation(std::string_view program_name, std::span<const std::string> arguments) {
    Invocation invocation;
    const std::size_t slash = program_name.rfind('/');
    invocation.program = std::string(slash == std::string_view::npos ? program_name : program_name.substr(slash + 1));
    const std::string name = folded(invocation.program);

    for (const UnpublishedTool& unpublished : kUnpublishedTools)
        if (name == tool_command(unpublished.tool).program)
            return refused(invocation, ExitStatus::no_public_format,
                           std::string(unpublished.reason) + ", so this host cannot write it: put the real " +
                               std::string(tool_command(unpublished.tool).program) + " program on PATH\n");
    const WrittenTool* tool = nullptr;
    for (const WrittenTool& entry : kTools)
        if (name == tool_command(entry.tool).program) tool = &entry;
    if (tool == nullptr)
        return refused(invocation, ExitStatus::usage,
                       "started as '" + visible_controls(invocation.program) +
                           "': run it as zolka, dcp, dcu, dk or dup98 (its links in velnosta's libexec directory)\n");
    invocation.tool = tool->tool;
    invocation.reader = tool->reader;
    invocation.options.bell_on_failure = tool->bell_on_failure;
    invocation.options.verify = tool->always_verify;
    const std::string usage = usage_text(tool->tool);

    // The switches come first; the last one or two words name the file and the drive.
    const std::size_t trailing = 2;
    if (arguments.size() < trailing) return refused(invocation, ExitStatus::usage, usage);
    const std::size_t switches_end = arguments.size() - trailing;
    bool floppy_write_seen = false;
    for (std::size_t i = 0; i < switches_end; ++i) {
        const SwitchEntry* entry = find_switch(tool->tool, arguments[i]);
        if (entry == nullptr)
            return refused(invocation, ExitStatus::usage,
                           "unknown switch '" + visible_controls(arguments[i]) + "'\n" + usage);
        floppy_write_seen = floppy_write_seen || entry->meaning == floppy_write;
        apply(entry->meaning, invocation.options);
    }
    const std::string& second_last = arguments[switches_end];
    const std::string& last = arguments[switches_end + 1];
    if (tool->tool == ToolId::dcu) {
        if (folded(second_last) != folded(kDcuTargetWord) || !parse_list_target(last, invocation))
            return refused(invocation, ExitStatus::usage, usage);
        return invocation;
    }
    for (const SwitchEntry& entry : kSwitches)
        if (entry.tool == tool->tool && entry.meaning == floppy_write && !floppy_write_seen)
            return refused(invocation, ExitStatus::usage,
                           "only the floppy-disk write (" + std::string(entry.text()) + ") is known here\n" + usage);
    // An empty file name leaves no word: the last switch would stand in its place.
    if (find_switch(tool->tool, second_last) != nullptr)
        return refused(invocation, ExitStatus::usage, "no image file named\n" + usage);
    invocation.drive.letter = drive_letter(last);
    if (invocation.drive.letter == 0 || second_last.empty()) return refused(invocation, ExitStatus::usage, usage);
    invocation.image_path = second_last;
    return invocation;
}

}  // namespace velnosta::imager
