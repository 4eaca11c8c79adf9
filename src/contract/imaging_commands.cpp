/*
 * Looks up a tool's rows in the header's constant tables, builds from them the text a command
 * starts with, and cuts from a file name the extension those rows are matched on.
 */
#include "contract/imaging_commands.h"

namespace velnosta {

std::span<const ToolCommand> tool_commands() { return kToolCommands; }

const ToolCommand& tool_command(ToolId tool) {
    // ToolId counts from 1, so dup98 (6) gives index 5. A value of 0 wraps round to the largest
    // size_t and, like anything else past the table, falls back to row 0.
    const auto index = static_cast<std::size_t>(tool) - 1;
    return kToolCommands[index < std::size(kToolCommands) ? index : 0];
}

const OptionRow* option_row(ToolId tool, char letter) {
    for (const OptionRow& option : options_of(tool))
        if (option.letter == letter) return &option;
    return nullptr;
}

std::string command_prefix(ToolId tool) {
    const ToolCommand& command = tool_command(tool);
    std::string prefix(command.program);
    prefix += ' ';
    if (!command.mode_word.empty()) {
        prefix += command.mode_word;
        prefix += ' ';
    }
    return prefix;
}

std::string image_extension(std::string_view file_name) {
    const std::size_t separator = file_name.find_last_of("\\/");
    const std::string_view component = separator == file_name.npos ? file_name : file_name.substr(separator + 1);
    const std::size_t dot = component.rfind('.');
    if (dot == component.npos) return {};
    std::string extension(component.substr(dot, 4));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

}  // namespace velnosta
