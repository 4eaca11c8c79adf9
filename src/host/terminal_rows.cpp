/*
 * Converts row numbers between the screen and a terminal that may be one row short, and tests
 * whether the missing row can go unseen. Both directions branch on the same flag and must stay
 * each other's inverse.
 */
#include "host/terminal_rows.h"

namespace velnosta {

std::optional<int> RowMap::terminal_row(int screen_row) const {
    if (screen_row < 1 || screen_row > kScreenRows) return std::nullopt;
    if (!leaves_out_ || screen_row < kRowLeftOut) return screen_row;
    if (screen_row == kRowLeftOut) return std::nullopt;
    return screen_row - 1;
}

std::optional<int> RowMap::screen_row(int terminal_row) const {
    const int last = leaves_out_ ? kFewestTerminalRows : kScreenRows;
    if (terminal_row < 1 || terminal_row > last) return std::nullopt;
    if (!leaves_out_ || terminal_row < kRowLeftOut) return terminal_row;
    return terminal_row + 1;
}

int RowMap::cursor_row(int screen_row) const {
    if (const auto row = terminal_row(screen_row)) return *row;
    // Reached for the row left out, where 2 takes the place of row 3, and for rows off the screen:
    // 0 gives 1, while 26 finds nothing and comes back unchanged.
    return terminal_row(screen_row + 1).value_or(screen_row);
}

bool RowMap::shows(const TextScreen& screen) const {
    if (!leaves_out_) return true;
    for (int column = 1; column <= kScreenColumns; ++column) {
        const std::size_t at = TextScreen::cell_offset(column, kRowLeftOut);
        const std::uint8_t character = screen.planes.characters[at];
        // The cell's second byte must be zero too: a first byte of 0 or a space alone does not
        // make it blank.
        const bool blank = (character == ' ' || character == 0) && screen.planes.characters[at + 1] == 0;
        if (!blank || (screen.planes.attributes[at] & text_attribute::kReverse)) return false;
    }
    return true;
}

}  // namespace velnosta
