/*
 * Turns a program name and its arguments into an Invocation, either ready to write or refused with
 * a status and a message. The name picks the tool, the tool picks its rows of the switch table,
 * and the last two words give the image and the drive. The usage text is built from the same
 * table, so accepted and printed switches stay in step. Nothing is opened here; a refusal is
 * returned as a value, not thrown.
 */
#include "imager/command_line.h"

#include <array>
#include <cctype>

#include "platform/visible_text.h"

namespace velnosta::imager {

namespace {

using enum SwitchMeaning;

// Texts must be lower case, because find_switch folds only the argument. The row order is also the
// order of the usage text. Keep the array size equal to the number of rows: a spare element would
// be a zolka entry with empty text, which an empty argument would match.
constexpr std::array<SwitchEntry, 23> kSwitches = {{
    {ImagingTool::zolka, "/fd", floppy_write, "write the image to a floppy disk"},
    {ImagingTool::zolka, "/v", verify, "verify while writing"},
    {ImagingTool::zolka, "/f", format, "format an unformatted disk while writing"},
    {ImagingTool::zolka, "/r", no_meaning, "retry reading (the image is read from a file here)"},
    {ImagingTool::zolka, "/fa", format, "format all tracks"},
    {ImagingTool::zolka, "/i", format, "interleave when formatting"},
    {ImagingTool::dcp, "-f", format, "initialise the disk first"},
    {ImagingTool::dcp, "-a", all_tracks, "copy all tracks"},
    {ImagingTool::dcp, "-c", verify, "verify while writing"},
    {ImagingTool::dcp, "-s", format, "do not format unused tracks"},
    {ImagingTool::dcp, "-o", no_meaning, "use the front GVRAM as data buffer"},
    {ImagingTool::dcp, "-u", no_meaning, "use the back GVRAM as data buffer"},
    {ImagingTool::dcp, "-n", no_meaning, "use no EMS memory"},
    {ImagingTool::dcp, "-t", time_display, "show the time used at the end"},
    {ImagingTool::dcp, "-e", no_meaning, "show the EMS usage"},
    {ImagingTool::dcp, "-b", bell, "ring the bell when done"},
    {ImagingTool::dcu, "-a", all_tracks, "copy all tracks"},
    {ImagingTool::dcu, "-f", format, "always format the target disk"},
    {ImagingTool::dcu, "-c", verify, "check that the copy is right"},
    {ImagingTool::dcu, "-e", no_meaning, "use no EMS"},
    {ImagingTool::dcu, "-x", no_meaning, "use no XMS"},
    {ImagingTool::dcu, "-b", silence_bell, "no sound on errors and checks"},
    {ImagingTool::dcu, "-w", no_meaning, "no colour display"},
}};

struct ToolName {
    std::string_view name;
    ImagingTool tool;
    bool bell_on_failure;  // rings when a write fails, unless told otherwise
};

// Names must be lower case, since they are compared with the folded program name.
constexpr std::array<ToolName, 3> kTools = {{
    {"zolka", ImagingTool::zolka, false},
    {"dcp", ImagingTool::dcp, false},
    {"dcu", ImagingTool::dcu, true},
}};

// Names velnosta runs whose image formats have no public description.
constexpr std::array<std::string_view, 4> kUnpublishedTools = {"dk", "dlh", "dup98", "vfl"};

// MS-DOS switches and drive letters are case-blind.
std::string folded(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and bytes above 0x7F may be negative in a plain char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The tool is part of the key because the same text can differ in meaning: "-b" rings the bell for
// dcp but silences it for dcu. The result points into the static table, or is nullptr for an
// unknown switch.
const SwitchEntry* find_switch(ImagingTool tool, std::string_view argument) {
    const std::string key = folded(argument);
    for (const SwitchEntry& entry : kSwitches)
        if (entry.tool == tool && entry.text == key) return &entry;
    return nullptr;
}

// Each option is only ever moved one way, so repeated switches and their order make no difference.
// Meanings without a line here are accepted but change no option; floppy_write is tracked by
// parse_invocation.
void apply(SwitchMeaning meaning, WriteOptions& options) {
    if (meaning == verify) options.verify = true;
    if (meaning == all_tracks) options.all_tracks = true;
    if (meaning == time_display) options.time_display = true;
    if (meaning == bell) options.bell = true;
    if (meaning == silence_bell) options.bell_on_failure = false;
}

// "a:" to "z:", either case.
char drive_letter(std::string_view argument) {
    // Returns 0 for anything else: "B:" gives 'b', while "b" and "1:" give 0.
    if (argument.size() != 2 || argument[1] != ':') return 0;
    const auto letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[0])));
    return letter >= 'a' && letter <= 'z' ? letter : '\0';
}

// "@FILE,UNIT": the unit after the last comma, so that a file name may hold commas.
bool parse_list_target(std::string_view argument, Invocation& invocation) {
    const std::size_t comma = argument.rfind(',');
    // The shortest form is "@a,1"; a comma at index 1 would mean an empty file name, as in "@,12".
    if (argument.size() < 4 || argument[0] != '@' || comma == std::string_view::npos || comma < 2) return false;
    const std::string_view unit = argument.substr(comma + 1);
    // Allows units 1 to 99 without a leading zero; the two-digit limit also keeps the sum below
    // from overflowing.
    if (unit.empty() || unit.size() > 2 || unit[0] == '0') return false;
    int value = 0;
    for (char c : unit) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // Stored only after every check, so a failed parse leaves the invocation as it was.
    // "@a,b.dcu,12" gives the path "a,b.dcu" and unit 12.
    invocation.image_path = std::string(argument.substr(1, comma - 1));
    invocation.drive.unit = value;
    return true;
}

// Works on its own copy and keeps what was parsed so far, such as the program name and tool.
Invocation refused(Invocation invocation, ExitStatus status, std::string message) {
    invocation.refusal = status;
    invocation.message = std::move(message);
    return invocation;
}

}  // namespace

std::span<const SwitchEntry> switch_table() { return kSwitches; }

std::string usage_text(ImagingTool tool) {
    std::string name;
    for (const ToolName& entry : kTools)
        if (entry.tool == tool) name = entry.name;
    std::string text = "usage: " + name;
    for (const SwitchEntry& entry : kSwitches) {
        if (entry.tool != tool) continue;
        text += entry.meaning == floppy_write ? " " : " [";
        text += entry.text;
        if (entry.meaning != floppy_write) text += "]";
    }
    // "/K" is not in the switch table, so it is added by hand here and checked by hand in
    // parse_invocation.
    text += tool == ImagingTool::dcu ? " /K @FILE,UNIT\n" : " FILE DRIVE\n";
    for (const SwitchEntry& entry : kSwitches)
        if (entry.tool == tool) text += "  " + std::string(entry.text) + "\t" + std::string(entry.what) + "\n";
    return text;
}

Invocation parse_invocation(std::string_view program_name, std::span<const std::string> arguments) {
    Invocation invocation;
    const std::size_t slash = program_name.rfind('/');
    invocation.program = std::string(slash == std::string_view::npos ? program_name : program_name.substr(slash + 1));
    const std::string name = folded(invocation.program);

    // Tested before the known tools, so that these names get no_public_format rather than the
    // general usage refusal.
    for (std::string_view unpublished : kUnpublishedTools)
        if (name == unpublished)
            return refused(invocation, ExitStatus::no_public_format,
                           "the " + upper(unpublished) +
                               " image format has no public description, so this host cannot write it: put the "
                               "real " +
                               std::string(unpublished) + " program on PATH\n");
    const ToolName* tool = nullptr;
    for (const ToolName& entry : kTools)
        if (name == entry.name) tool = &entry;
    if (tool == nullptr)
        return refused(invocation, ExitStatus::usage,
                       "started as '" + visible_controls(invocation.program) +
                           "': run it as zolka, dcp or dcu (its links in velnosta's libexec directory)\n");
    invocation.tool = tool->tool;
    invocation.options.bell_on_failure = tool->bell_on_failure;
    const std::string usage = usage_text(tool->tool);

    // The switches come first; the last one or two words name the file and the drive.
    const std::size_t trailing = 2;
    // Must precede the subtraction: with fewer than two words the unsigned result would wrap round
    // to a huge count.
    if (arguments.size() < trailing) return refused(invocation, ExitStatus::usage, usage);
    // For "zolka /fd /v disk.hdm a:" there are four arguments, so switches_end is 2: indexes 0 and
    // 1 are switches, 2 is the file and 3 the drive.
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
    if (tool->tool == ImagingTool::dcu) {
        // The word before the list target must be "/K" in either case; it sits outside the switch
        // loop because it is the second-last word.
        if (folded(second_last) != "/k" || !parse_list_target(last, invocation))
            return refused(invocation, ExitStatus::usage, usage);
        return invocation;
    }
    if (tool->tool == ImagingTool::zolka && !floppy_write_seen)
        return refused(invocation, ExitStatus::usage, "only the floppy-disk write (/fd) is known here\n" + usage);
    // An empty file name leaves no word: the last switch would stand in its place.
    if (find_switch(tool->tool, second_last) != nullptr)
        return refused(invocation, ExitStatus::usage, "no image file named\n" + usage);
    invocation.drive.letter = drive_letter(last);
    // The quoted empty name is caught here, since it is a word of its own and matches no switch.
    if (invocation.drive.letter == 0 || second_last.empty()) return refused(invocation, ExitStatus::usage, usage);
    invocation.image_path = second_last;
    return invocation;
}

}  // namespace velnosta::imager
