#pragma once
// The words of velnosta's command lines to its seven imaging programs: each
// program's name, the word it takes before its switches, and the switch word
// of each option by the option's letter. velnosta composes its commands
// from this table and its own imaging program reads them by it, so the two
// cannot come to differ.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velnosta {

enum class ToolId : std::int16_t { zolka = 1, dcp = 2, dcu = 3, dk = 4, dlh = 5, dup98 = 6, vfl = 7 };
inline constexpr int kToolCount = 7;

struct SwitchWord {
    char letter;            // the option's letter in the menu and the configuration keys
    std::string_view word;  // as composed ("/v", "-c", DK's "/C"); read case-blind
};

struct ToolCommand {
    ToolId tool;
    std::string_view program;              // the name it runs under: "zolka"
    std::string_view mode_word;            // after the name, before any switch ("/fd"); "" for none
    std::span<const SwitchWord> switches;  // the options with a switch of their own, in panel-row order
};

std::span<const ToolCommand> tool_commands();
const ToolCommand& tool_command(ToolId tool);

// The command's start, as composed: "zolka /fd ", "dcp ".
std::string command_prefix(ToolId tool);
// The switch word of the tool's option with this letter; "" where the option
// has none of its own (DLH's x, l, t, g and s, which shape other words).
std::string_view switch_word(ToolId tool, char letter);

// DCU is told its target by "/K @FILE,UNIT": the unit is the drive's place in
// the table, from 1.
inline constexpr std::string_view kDcuTargetWord = "/K";
inline constexpr char kDcuFileMark = '@';
inline constexpr char kDcuUnitMark = ',';

}  // namespace velnosta
