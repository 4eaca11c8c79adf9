/*
 * Draws the option rows of the selected tool and switches one by its letter. Both paths read the
 * value from run.options, so a toggle has to come before the redraw that shows it.
 */
#include <string>

#include "contract/sjis.h"
#include "menu/menu.h"

namespace velnosta {

namespace {

constexpr int kPanelColumn = 31;
constexpr int kValueColumn = 33;
constexpr int kFirstPanelRow = 4;

// The row format with its one "%s" replaced by the value text.
std::string row_text(const OptionSpec& option, std::int16_t setting) {
    std::string text = sjis(option.row_format);
    const auto at = text.find("%s");
    // A format without "%s" is printed as it stands.
    if (at != std::string::npos) text.replace(at, 2, value_text(setting));
    return text;
}

}  // namespace

void option_panel_draw(RunState& run) {
    const auto options = tool_spec(run.tool).options;
    for (std::size_t r = 0; r < options.size(); ++r) {
        const int row = static_cast<int>(r);
        run.platform.position_cursor(kPanelColumn, kFirstPanelRow + row);
        run.platform.print(row_text(options[r], run.options.at(run.tool, row)));
    }
}

void letter_toggle(RunState& run, std::uint8_t key) {
    const auto row = find_option(run.tool, key);
    if (!row) return;  // a letter of another tool only, or of none
    toggle_option(run.options, run.tool, *row);
    option_value_redraw(run, *row);
}

void option_value_redraw(RunState& run, int row) {
    if (tool_spec(run.tool).options.empty()) return;  // DUP98
    // Only the value is printed again, two columns into the row, so a row format must place its
    // "%s" there.
    run.platform.position_cursor(kValueColumn, kFirstPanelRow + row);
    run.platform.print(std::string("\x1B[36m") + value_text(run.options.at(run.tool, row)) + "\x1B[m");
}

}  // namespace velnosta
