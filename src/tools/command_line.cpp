#include <string>

#include "tools/shell_word.h"
#include "tools/write_run.h"

namespace velnosta {

namespace {

// The switch words of the tool's options that are on, in panel-row order,
// each followed by a blank (VFL's, which follows the file name, preceded by
// one); the options without a word of their own are the builder's to compose.
void append_switches(std::string& command, const RunState& run) {
    const auto options = tool_spec(run.tool).options;
    for (std::size_t row = 0; row < options.size(); ++row) {
        const std::string_view word = option_row(run.tool, options[row].letter)->word;
        if (word.empty() || run.options.at(run.tool, int(row)) != 1) continue;
        if (run.tool == ToolId::vfl) command += ' ';
        command += word;
        if (run.tool != ToolId::vfl) command += ' ';
    }
}

bool on(const RunState& run, char letter) { return run.options.of(run.tool, letter) == 1; }

// DLH's l and g switches: the first letter counts 1, the second 2.
void append_pair(std::string& command, char switch_letter, bool ones, bool twos) {
    command += '/';
    command += switch_letter;
    command += static_cast<char>('0' + (ones ? 1 : 0) + (twos ? 2 : 0));
    command += ' ';
}

}  // namespace

std::string build_command(const RunState& run, std::string_view file_name, std::string_view drive_name,
                          int drive_index) {
    const std::string file = shell_word(file_name);
    std::string command = command_prefix(run.tool);
    switch (run.tool) {
        case ToolId::zolka:
        case ToolId::dcp:
        case ToolId::dk:
            append_switches(command, run);
            command += file;
            command += ' ';
            command += drive_name;
            break;
        case ToolId::dcu:
            // DCU is told the target by its unit number alone.
            append_switches(command, run);
            command += kDcuTargetWord;
            command += ' ';
            command += kDcuFileMark;
            command += file;
            command += kDcuUnitMark;
            command += std::to_string(drive_index + 1);
            break;
        case ToolId::dlh:
            command += on(run, 'x') ? "x " : "e ";
            append_switches(command, run);  // v and h
            append_pair(command, 'l', on(run, 'l'), on(run, 't'));
            append_pair(command, 'g', on(run, 'g'), on(run, 's'));
            command += file;
            command += ' ';
            command += drive_name;
            break;
        case ToolId::dup98:
            command += file;
            command += ' ';
            command += drive_name;
            break;
        case ToolId::vfl:
            command += drive_name;
            command += ' ';
            command += file;
            append_switches(command, run);
            break;
    }
    return command;
}

}  // namespace velnosta
