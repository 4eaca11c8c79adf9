#include "contract/imaging_commands.h"

namespace velnosta {

namespace {

constexpr SwitchWord kZolkaSwitches[] = {{'v', "/v"}, {'f', "/f"}, {'r', "/r"}, {'a', "/fa"}, {'i', "/i"}};
constexpr SwitchWord kDcpSwitches[] = {{'f', "-f"}, {'a', "-a"}, {'c', "-c"}, {'s', "-s"}, {'o', "-o"},
                                       {'u', "-u"}, {'n', "-n"}, {'t', "-t"}, {'e', "-e"}, {'b', "-b"}};
constexpr SwitchWord kDcuSwitches[] = {{'a', "-a"}, {'f', "-f"}, {'c', "-c"}, {'e', "-e"},
                                       {'x', "-x"}, {'b', "-b"}, {'w', "-w"}};
constexpr SwitchWord kDkSwitches[] = {{'c', "/C"}, {'s', "/S"}};
constexpr SwitchWord kDlhSwitches[] = {{'v', "/v"}, {'h', "/h1"}};
// VFL's one switch follows the file name.
constexpr SwitchWord kVflSwitches[] = {{'v', "-v"}};

constexpr ToolCommand kToolCommands[] = {
    {ToolId::zolka, "zolka", "/fd", kZolkaSwitches}, {ToolId::dcp, "dcp", "", kDcpSwitches},
    {ToolId::dcu, "dcu", "", kDcuSwitches},          {ToolId::dk, "dk", "", kDkSwitches},
    {ToolId::dlh, "dlh", "", kDlhSwitches},          {ToolId::dup98, "dup98", "/r", {}},
    {ToolId::vfl, "vfl", "r", kVflSwitches},
};

}  // namespace

std::span<const ToolCommand> tool_commands() { return kToolCommands; }

const ToolCommand& tool_command(ToolId tool) {
    const auto index = static_cast<std::size_t>(tool) - 1;
    return kToolCommands[index < std::size(kToolCommands) ? index : 0];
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

std::string_view switch_word(ToolId tool, char letter) {
    for (const SwitchWord& entry : tool_command(tool).switches)
        if (entry.letter == letter) return entry.word;
    return {};
}

}  // namespace velnosta
