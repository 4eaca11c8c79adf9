#pragma once
// The seven imaging programs and their options as the menu shows them: each
// program's header name, configuration stem and screen rows, and each
// option's text, named by its tool and letter; what the options are (switch
// words, defaults, meanings) is the contract's (contract/imaging_commands.h).
// Fixed data; only the option settings change while the program runs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/imaging_commands.h"

namespace velnosta {

inline constexpr int kMaxOptions = 10;

// An option's panel row: its letter names the tool's option of that letter
// in the contract (its switch word, its default), which the build holds equal.
struct OptionSpec {
    char letter;             // hotkey and the configuration keys' last letter
    const char* row_format;  // UTF-8, one "%s" for the value text
};

// The screen rows the tool's messages use; the menu is taller or shorter
// with the number of options.
struct ToolRows {
    int message_top;     // the message area, which the write run's status line starts
    int message_bottom;  // the message area's last row
    int prompt;          // the key-wait prompt of the write run
    int drive_check;     // the write run's drive check
};

struct ToolSpec {
    ToolId id;
    const char* header_name;              // shown in the menu header
    char stem_letter;                     // of its configuration keys; 0 for none
    std::span<const OptionSpec> options;  // in panel-row order
    ToolRows rows;
};

const ToolSpec& tool_spec(ToolId tool);
std::span<const ToolSpec> all_tools();

// One 16-bit word per option, 1 on, 0 off, per tool in panel-row order.
struct OptionSettings {
    OptionSettings();                                                           // the catalogue's defaults
    std::array<std::array<std::int16_t, kMaxOptions>, kToolCount + 1> words{};  // indexed by tool id

    std::int16_t& at(ToolId tool, int row) { return words[std::size_t(tool)][std::size_t(row)]; }
    std::int16_t at(ToolId tool, int row) const { return words[std::size_t(tool)][std::size_t(row)]; }
    // The setting of the tool's option with this letter (lower case).
    std::int16_t of(ToolId tool, char letter) const;
};

// The panel row of the tool's option whose hotkey is this key, folded to
// lower case; nullopt when the tool has none.
std::optional<int> find_option(ToolId tool, std::uint8_t key);
void toggle_option(OptionSettings& settings, ToolId tool, int row);
// Sets the option with this letter; returns false when the tool has none.
bool set_option(OptionSettings& settings, ToolId tool, char letter, std::int16_t value);
// "off" for 0, " on" for 1.
const char* value_text(std::int16_t setting);

}  // namespace velnosta
