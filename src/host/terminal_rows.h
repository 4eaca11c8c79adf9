#pragma once
// Where the emulated screen's rows stand on the terminal. A terminal of 25
// rows or more shows every row in its place. One of 24, the size most
// terminals start at, leaves out row 2, which the menu and the write run
// never write (row 1 is the banner, row 3 the file line): the rows below it
// stand one higher. Pure: it decides, the painter and the host move by it.

#include <optional>

#include "platform/text_screen.h"

namespace velnosta {

// The row a terminal of kScreenRows - 1 rows leaves out.
inline constexpr int kRowLeftOut = 2;
inline constexpr int kFewestTerminalRows = kScreenRows - 1;

class RowMap {
  public:
    // The map for a terminal of `terminal_rows` rows (at least kFewestTerminalRows).
    explicit RowMap(int terminal_rows = kScreenRows) : leaves_out_(terminal_rows < kScreenRows) {}

    // The terminal row that shows screen row `screen_row`; none for the row left out.
    std::optional<int> terminal_row(int screen_row) const;
    // The screen row terminal row `terminal_row` shows; none past the screen.
    std::optional<int> screen_row(int terminal_row) const;
    // Where the cursor stands on the terminal for screen row `screen_row`:
    // on the row left out, at the row after it, where what follows is shown.
    int cursor_row(int screen_row) const;
    // Whether the screen can be shown so: the row left out must be blank
    // (a character other than a blank there, or a reversed cell, cannot be).
    bool shows(const TextScreen& screen) const;
    bool leaves_out_a_row() const { return leaves_out_; }

    bool operator==(const RowMap&) const = default;

  private:
    bool leaves_out_;
};

}  // namespace velnosta
