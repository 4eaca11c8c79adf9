#include "imager/command_line.h"

#include <cctype>
#include <vector>

#include "contract/folded_lines.h"
#include "contract/outcome_line.h"
#include "contract/visible_text.h"
#include "version.h"

namespace velnosta::imager {

namespace {

using enum SwitchMeaning;

// What a tool's mode word does: the one mode known here.
constexpr std::string_view kFloppyWrite = "write the image to a floppy disk";

bool has_meaning(ToolId tool, SwitchMeaning meaning) {
    for (const OptionRow& option : options_of(tool))
        if (option.meaning == meaning) return true;
    return false;
}

// A tool without a verify switch (DK, DUP98) reads every write back.
bool always_verifies(ToolId tool) { return !has_meaning(tool, verify); }

// A tool that can be told not to ring when a write fails (DCU) rings unless told so.
bool rings_on_failure(ToolId tool) { return has_meaning(tool, silence_bell); }

// MS-DOS switches and drive letters are case-blind.
std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_mode_word(ToolId tool, std::string_view argument) {
    const std::string_view mode = tool_command(tool).mode_word;
    return !mode.empty() && folded(mode) == folded(argument);
}

// The tool's option whose switch this word is, or nullptr.
const OptionRow* find_switch(ToolId tool, std::string_view argument) {
    const std::string key = folded(argument);
    for (const OptionRow& option : options_of(tool))
        if (!option.word.empty() && folded(option.word) == key) return &option;
    return nullptr;
}

// "zolka, dcp, dcu, dk or dup98": the names of the tools written here.
std::string written_tools() {
    std::vector<std::string_view> names;
    for (const ToolCommand& command : tool_commands())
        if (command.reader != ImageReader::none) names.push_back(command.program);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return text;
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

// The file and the drive of a command line this program does not write, so
// that its refusal names the write it refuses: the drive word, and the word
// beside it (before it where it ends the line, as DLH's "FILE a:"; after it
// otherwise, as VFL's "a: FILE").
void name_the_unwritten(std::span<const std::string> arguments, Invocation& invocation) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (drive_letter(arguments[i]) == 0) continue;
        const bool last = i + 1 == arguments.size();
        if (last && i == 0) return;
        invocation.drive.letter = drive_letter(arguments[i]);
        invocation.image_path = last ? arguments[i - 1] : arguments[i + 1];
        return;
    }
}

Invocation refused(Invocation invocation, ExitStatus status, std::string message) {
    invocation.refusal = status;
    invocation.message = std::move(message);
    return invocation;
}

}  // namespace

void apply(SwitchMeaning meaning, WriteOptions& options) {
    if (meaning == verify) options.verify = true;
    if (meaning == all_tracks) options.all_tracks = true;
    if (meaning == format) options.format = true;
    if (meaning == time_display) options.time_display = true;
    if (meaning == bell) options.bell = true;
    if (meaning == silence_bell) options.bell_on_failure = false;
}

std::string usage_text(ToolId tool) {
    const ToolCommand& command = tool_command(tool);
    const std::string mode(command.mode_word);
    std::string text = "usage: " + std::string(command.program) + (mode.empty() ? "" : " " + mode);
    for (const OptionRow& option : options_of(tool)) text += " [" + std::string(option.word) + "]";
    text += tool == ToolId::dcu ? " " + std::string(kDcuTargetWord) + " @FILE,UNIT\n" : " FILE DRIVE\n";
    if (!mode.empty()) text += "  " + mode + "\t" + std::string(kFloppyWrite) + "\n";
    for (const OptionRow& option : options_of(tool))
        text += "  " + std::string(option.word) + "\t" + std::string(option.what) + "\n";
    if (const ReaderFiles* reader = reader_files(command.reader))
        text += folded_lines(
            "FILE is " + std::string(reader->files) + (always_verifies(tool) ? "; every write is verified" : ""), 79,
            "  ", "    ");
    return text;
}

bool asks_for_help(std::span<const std::string> arguments) {
    return arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h");
}

bool asks_for_version(std::span<const std::string> arguments) {
    return arguments.size() == 1 && arguments[0] == "--version";
}

std::string help_text() {
    constexpr std::size_t kColumns = 79;
    std::string names;
    const std::span<const ToolCommand> tools = tool_commands();
    for (std::size_t i = 0; i < tools.size(); ++i)
        names += (i == 0 ? "" : i + 1 == tools.size() ? " and " : ", ") + std::string(tools[i].program);
    std::string text =
        version_text() + folded_lines("velnosta's host imaging program. It answers to the names " + names +
                                          " (its links in velnosta's libexec directory) and takes the command line "
                                          "velnosta composes for the program of that name:",
                                      kColumns);
    for (const ToolCommand& tool : tools) {
        text += "\n";
        if (tool.reader == ImageReader::none)
            text += folded_lines(std::string(tool.program) + ": refused with status 3, as " +
                                     std::string(tool.unpublished) + ": " + real_program_advice(tool.tool),
                                 kColumns, "", "  ");
        else
            text += usage_text(tool.tool);
    }
    text += "\n" +
            folded_lines(
                "DRIVE is a drive letter (a: to z:) of VELNOSTA_DRIVES, the drive table velnosta hands "
                "over; without it, the drives are detected as velnosta detects them.",
                kColumns) +
            folded_lines("With " + std::string(kCheckSwitch) +
                             " first (as in zolka --check /fd GAME.HDM a:), the image is read and judged against "
                             "the kind of drive as the write would judge it, and nothing is written: status 0 where "
                             "it can be written.",
                         kColumns) +
            "Alone on the command line: -h or --help, this text; --version, the version.\n"
            "Manual page: velnosta-imager(1).\n";
    return text;
}

std::string version_text() { return std::string("velnosta-imager ") + kVersion + "\n"; }

std::string real_program_advice(ToolId tool) {
    return "put the real " + std::string(tool_command(tool).program) + " on PATH";
}

Invocation parse_invocation(std::string_view program_name, std::span<const std::string> arguments) {
    Invocation invocation;
    const std::size_t slash = program_name.rfind('/');
    invocation.program = std::string(slash == std::string_view::npos ? program_name : program_name.substr(slash + 1));
    const std::string name = folded(invocation.program);

    const ToolCommand* tool = nullptr;
    for (const ToolCommand& command : tool_commands())
        if (name == command.program) tool = &command;
    if (tool == nullptr)
        return refused(invocation, ExitStatus::usage,
                       "started as '" + visible_controls(invocation.program) + "': run it as " + written_tools() +
                           " (its links in velnosta's libexec directory)\n");
    invocation.tool = tool->tool;
    if (tool->reader == ImageReader::none) {
        name_the_unwritten(arguments, invocation);
        return refused(invocation, ExitStatus::no_public_format,
                       std::string(tool->unpublished) + ", so this host cannot write it: put the real " +
                           std::string(tool->program) + " program on PATH\n");
    }
    invocation.reader = tool->reader;
    invocation.options.bell_on_failure = rings_on_failure(tool->tool);
    invocation.options.verify = always_verifies(tool->tool);
    invocation.options.format_switch = has_meaning(tool->tool, format);
    const std::string usage = usage_text(tool->tool);

    // The switches come first; the last one or two words name the file and the drive.
    const std::size_t trailing = 2;
    if (arguments.size() < trailing) return refused(invocation, ExitStatus::usage, usage);
    const std::size_t switches_end = arguments.size() - trailing;
    bool floppy_write_seen = false;
    for (std::size_t i = 0; i < switches_end; ++i) {
        if (is_mode_word(tool->tool, arguments[i])) {
            floppy_write_seen = true;
            continue;
        }
        const OptionRow* option = find_switch(tool->tool, arguments[i]);
        if (option == nullptr)
            return refused(invocation, ExitStatus::usage,
                           "unknown switch '" + visible_controls(arguments[i]) + "'\n" + usage);
        apply(option->meaning, invocation.options);
    }
    const std::string& second_last = arguments[switches_end];
    const std::string& last = arguments[switches_end + 1];
    if (tool->tool == ToolId::dcu) {
        if (folded(second_last) != folded(kDcuTargetWord) || !parse_list_target(last, invocation))
            return refused(invocation, ExitStatus::usage, usage);
        return invocation;
    }
    if (!tool->mode_word.empty() && !floppy_write_seen)
        return refused(invocation, ExitStatus::usage,
                       "only the floppy-disk write (" + std::string(tool->mode_word) + ") is known here\n" + usage);
    // An empty file name leaves no word: the last switch would stand in its place.
    if (is_mode_word(tool->tool, second_last) || find_switch(tool->tool, second_last) != nullptr)
        return refused(invocation, ExitStatus::usage, "no image file named\n" + usage);
    invocation.drive.letter = drive_letter(last);
    if (invocation.drive.letter == 0 || second_last.empty()) return refused(invocation, ExitStatus::usage, usage);
    invocation.image_path = second_last;
    return invocation;
}

}  // namespace velnosta::imager
