#include "imager/command_line.h"

#include <cctype>
#include <vector>

#include "contract/folded_lines.h"
#include "contract/outcome_line.h"
#include "contract/sjis.h"
#include "contract/visible_text.h"
#include "version.h"

namespace velnosta::imager {

namespace {

using enum SwitchMeaning;

// What a tool's mode word does: the one mode known here.
constexpr const char* kFloppyWrite = N_("write the image to a floppy disk");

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
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and bytes above 0x7F may be negative in a plain char.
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
Said written_tools() {
    std::vector<Said> names;
    for (const ToolCommand& command : tool_commands())
        if (command.reader != ImageReader::none) names.emplace_back(std::string(command.program));
    return listed(names, ListEnd::or_);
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

Invocation refused(Invocation invocation, ExitStatus status, Said message) {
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

Said folded_words(const Said& text, std::size_t columns, std::string_view indent, std::string_view continued) {
    Said folded;
    folded.english = folded_lines(text.english, columns, indent, continued);
    // Folded as the screen's Shift-JIS, where a character's columns are known; every translation has that form.
    folded.local = sjis_to_utf8(folded_lines(sjis(text.local), columns, indent, continued));
    return folded;
}

Said usage_text(ToolId tool) {
    const ToolCommand& command = tool_command(tool);
    const std::string mode(command.mode_word);
    std::string synopsis = std::string(command.program) + (mode.empty() ? "" : " " + mode);
    for (const OptionRow& option : options_of(tool)) synopsis += " [" + std::string(option.word) + "]";
    synopsis += tool == ToolId::dcu ? " " + std::string(kDcuTargetWord) + " @FILE,UNIT" : " FILE DRIVE";
    // TRANSLATORS: the command line a tool takes, as it is typed ("zolka /fd [/v] FILE DRIVE").
    Said text = say(N_("usage: %1$s"), {synopsis}) + Said("\n");
    // TRANSLATORS: a switch, a tab, then what it does.
    constexpr const char* kSwitch = N_("  %1$s\t%2$s");
    if (!mode.empty()) text += say(kSwitch, {mode, say(kFloppyWrite)}) + Said("\n");
    for (const OptionRow& option : options_of(tool))
        text += say(kSwitch, {std::string(option.word), say(option.what.data())}) + Said("\n");
    if (const ReaderFiles* reader = reader_files(command.reader))
        // TRANSLATORS: what the tool's image files are read as ("a raw 2HD dump").
        text += folded_words(always_verifies(tool)
                                 ? say(N_("FILE is %1$s; every write is verified"), {say(reader->files.data())})
                                 : say(N_("FILE is %1$s"), {say(reader->files.data())}),
                             79, "  ", "    ");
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
    std::vector<Said> names;
    for (const ToolCommand& tool : tool_commands()) names.emplace_back(std::string(tool.program));
    // TRANSLATORS: the names the imager answers to ("zolka, dcp, ... and vfl").
    Said text = Said(version_text()) +
                folded_words(say(N_("velnosta's host imaging program. It answers to the names %1$s (its links in "
                                    "velnosta's libexec directory) and takes the command line velnosta composes for "
                                    "the program of that name:"),
                                 {listed(names, ListEnd::and_)}),
                             kColumns);
    for (const ToolCommand& tool : tool_commands()) {
        text += Said("\n");
        if (tool.reader == ImageReader::none)
            // TRANSLATORS: the tool ("dlh"), why its files cannot be read, what to do.
            text += folded_words(
                say(N_("%1$s: refused with status 3, as %2$s: %3$s"),
                    {std::string(tool.program), say(tool.unpublished.data()), real_program_advice(tool.tool)}),
                kColumns, "", "  ");
        else
            text += usage_text(tool.tool);
    }
    text += Said("\n") +
            folded_words(say(N_("DRIVE is a drive letter (a: to z:) of VELNOSTA_DRIVES, the drive table velnosta hands "
                                "over; without it, the drives are detected as velnosta detects them.")),
                         kColumns) +
            // TRANSLATORS: the check switch ("--check").
            folded_words(say(N_("With %1$s first (as in zolka --check /fd GAME.HDM a:), the image is read and judged "
                                "against the kind of drive as the write would judge it, and nothing is written: status "
                                "0 where it can be written."),
                             {std::string(kCheckSwitch)}),
                         kColumns) +
            say(N_("Alone on the command line: -h or --help, this text; --version, the version.")) + Said("\n") +
            say(N_("Manual page: velnosta-imager(1).")) + Said("\n");
    return locale_words(text.local);
}

std::string version_text() { return std::string("velnosta-imager ") + kVersion + "\n"; }

Said real_program_advice(ToolId tool) {
    // TRANSLATORS: the tool ("dlh"), for row 25.
    return say(N_("put the real %1$s on PATH"), {std::string(tool_command(tool).program)});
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
        // TRANSLATORS: the name it was started as, then the names it answers to ("zolka, dcp, dcu, dk or dup98").
        return refused(invocation, ExitStatus::usage,
                       say(N_("started as '%1$s': run it as %2$s (its links in velnosta's libexec directory)"),
                           {visible_controls(invocation.program), written_tools()}) +
                           Said("\n"));
    invocation.tool = tool->tool;
    if (tool->reader == ImageReader::none) {
        name_the_unwritten(arguments, invocation);
        // TRANSLATORS: why its files cannot be read, then the advice ("put the real dlh on PATH").
        return refused(invocation, ExitStatus::no_public_format,
                       say(N_("%1$s, so this host cannot write it: %2$s"),
                           {say(tool->unpublished.data()), real_program_advice(tool->tool)}) +
                           Said("\n"));
    }
    invocation.reader = tool->reader;
    invocation.options.bell_on_failure = rings_on_failure(tool->tool);
    invocation.options.verify = always_verifies(tool->tool);
    invocation.options.format_switch = has_meaning(tool->tool, format);
    const Said usage = usage_text(tool->tool);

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
                           say(N_("unknown switch '%1$s'"), {visible_controls(arguments[i])}) + Said("\n") + usage);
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
        // TRANSLATORS: the tool's mode word ("/fd").
        return refused(invocation, ExitStatus::usage,
                       say(N_("only the floppy-disk write (%1$s) is known here"), {std::string(tool->mode_word)}) +
                           Said("\n") + usage);
    // An empty file name leaves no word: the last switch would stand in its place.
    if (is_mode_word(tool->tool, second_last) || find_switch(tool->tool, second_last) != nullptr)
        return refused(invocation, ExitStatus::usage, say(N_("no image file named")) + Said("\n") + usage);
    invocation.drive.letter = drive_letter(last);
    if (invocation.drive.letter == 0 || second_last.empty()) return refused(invocation, ExitStatus::usage, usage);
    invocation.image_path = second_last;
    return invocation;
}

}  // namespace velnosta::imager
