#pragma once
// The emulated screen as terminal output: a diff of the screen against what
// the terminal is believed to show, colour codes only on change, cursor moves
// only where the next cell is not where the cursor already stands. Pure: it
// builds bytes and never touches a descriptor.
//
// Written by hand rather than on curses: the screen is a fixed 80 x 25 grid
// drawn at the top left with its own palette and glyphs, it must stay on the
// terminal after the program ends (no alternate screen), and the painter has
// to be driven from tests without a terminal. The few sequences it sends
// (cursor position, SGR colours, cursor shown or hidden) are the ANSI ones
// every terminal in use understands.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/terminal_rows.h"
#include "host/terminal_width.h"
#include "platform/screen_view.h"
#include "platform/text_screen.h"

namespace velnosta {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
    // Big enough for the screen, with the row a 24-row terminal leaves out (RowMap).
    bool holds_screen() const { return columns >= kScreenColumns && rows >= kFewestTerminalRows; }
    bool operator==(const TerminalSize&) const = default;
};

class TerminalPainter {
  public:
    // `codeset` is the locale's; text is converted to it unless it is UTF-8.
    explicit TerminalPainter(std::string codeset = "UTF-8");
    // The terminal's encoding, once it is known; set before the first frame.
    void use_codeset(std::string codeset);
    // Whether the terminal shows colour. Without it no colour is sent, and a
    // cell in a colour other than white, which may be marked by its colour
    // alone (the drive-list highlight), is shown in reverse video.
    void use_colour(bool colour);
    // How wide the terminal draws characters of ambiguous width; a change
    // paints everything again.
    void use_ambiguous_width(AmbiguousWidth width);
    AmbiguousWidth ambiguous_width() const { return ambiguous_; }
    // The next frame asks the terminal how wide it draws a box character: it
    // starts by drawing one at the start of kWidthQuestionRow and asking where
    // the cursor went (ESC [ 6 n), then paints the screen, those cells
    // included. The answer, ESC [ row ; column R, is column 2 for narrow and 3
    // for wide.
    void ask_ambiguous_width() { ask_width_ = true; }
    bool width_question_pending() const { return ask_width_; }
    // A terminal row away from row 1, where a position report reads like a function key.
    static constexpr int kWidthQuestionRow = 2;
    // Where the screen's rows stand on the terminal; a change paints everything again.
    void use_rows(RowMap rows);
    const RowMap& rows() const { return rows_; }
    // Another program had the terminal: the next frame first resets the
    // modes it may have left set (scroll region, origin mode, insert mode,
    // character set, keypad and cursor-key modes, autowrap), which clears nothing.
    void reset_terminal_modes() { reset_modes_ = true; }

    // The bytes that make the terminal show `screen`: changed cells, bells,
    // the cursor. Afterwards the painter takes them as shown.
    std::string frame(const TextScreen& screen);

    // A short notice in place of the screen, for a terminal too small for it
    // (or one of 24 rows while the row it leaves out is not blank).
    std::string too_small_notice(TerminalSize seen);

    // Only a cursor move, to where the program's cursor stands (a screen position).
    std::string cursor_to(int column, int row);

    // What a command left where the screen does not reach, on a terminal
    // larger than the screen, blanked by the next frame, after the modes'
    // reset: the columns past the screen's of every row, and the rows below
    // it. What stands on the screen's own cells is left.
    void clear_beyond_screen_next(TerminalSize size) { beyond_screen_ = size; }
    std::string clear_beyond_screen(TerminalSize size) const;

    // The terminal's contents are unknown: the next frame clears and paints all.
    void invalidate_all();
    // These rows are to be painted again in full.
    void invalidate_rows(int first, int last);
    // Another program wrote on these rows, which are to keep what it left
    // until the screen writes them again: the next write to one of them (the
    // same text as before too) sends all its cells.
    void leave_rows_as_left(const TextScreen& screen, int first, int last);
    // Whether a row still shows what another program left there.
    bool row_left_as_is(int row) const { return row >= 1 && row <= kScreenRows && left_[std::size_t(row - 1)]; }
    // Someone else used the terminal: cursor, colours and visibility unknown.
    void forget_terminal_state();

  private:
    // A cell as the terminal received it: one character in the terminal's
    // encoding, nothing for the right half of a wide character. Held inline,
    // as the painter keeps two thousand of them and compares them on every frame.
    struct Painted {
        static constexpr std::size_t kCapacity = 10;  // UTF-8 takes 4; ISO-2022 with its shifts 8
        std::array<char, kCapacity> bytes{};
        std::uint8_t size = 0;
        std::uint8_t style = 0;
        std::string_view text() const { return {bytes.data(), size}; }
        bool operator==(const Painted&) const = default;
    };
    static void paint_cell(Painted& cell, std::string_view text, bool wide, int style);
    using PaintedRow = std::array<Painted, kScreenColumns>;

    // A row's cells in the planes: what its painted form is made from.
    struct SourceRow {
        std::array<std::uint8_t, std::size_t{kScreenColumns} * 2> characters{};
        std::array<std::uint8_t, std::size_t{kScreenColumns} * 2> attributes{};
    };
    // Whether a row's cells are those its painted form was made from; and keeping them as such.
    bool same_source(const TextScreen& screen, int row) const;
    // Whether the screen has written a row left as another program left it.
    bool written_since_left(const TextScreen& screen, int row) const;
    void keep_source(const TextScreen& screen, int row);
    // Forgets every row's source when the user-defined glyphs have changed.
    void notice_glyph_changes(const TextScreen& screen);

    // The style a cell is sent in: colour and reverse, or without colour reverse alone.
    int style_for(std::uint8_t attribute) const;
    PaintedRow painted_row(const ViewRow& view);
    // The painted form of a screen row; reused from shown_ when its source is unchanged.
    PaintedRow wanted_row(const TextScreen& screen, int row, bool source_unchanged);
    // Sends every cell of shown_'s row, as the diff does for a row not shown.
    void repaint_row(std::string& out, int row);
    // Sends the cells of a row whose source changed that differ from what it shows.
    void send_changed_cells(std::string& out, const TextScreen& screen, int row);
    // Brings every row up to date, by the cheapest of the three ways.
    void paint_rows(std::string& out, const TextScreen& screen);
    void send_width_question(std::string& out);
    // The terminal is another than the painted cells were made for.
    void paint_all_anew();
    void ring_bells(std::string& out, const TextScreen& screen);
    void place_cursor(std::string& out, const TextScreen& screen);
    // A character as sent: in the terminal's encoding, on exactly `cells`
    // columns of the terminal (padded, or in its one-column form).
    std::string_view shown_text(const std::string& utf8, bool wide);
    std::string fitted_text(const std::string& utf8, int cells) const;
    // Checked for every cell, sent for few: the check is inline.
    void move_to(std::string& out, int column, int row) {
        if (column != cursor_column_ || row != cursor_row_) send_cursor_move(out, column, row);
    }
    void use_style(std::string& out, int style) {
        if (style != style_) send_style(out, style);
    }
    void send_cursor_move(std::string& out, int column, int row);
    void send_style(std::string& out, int style);

    std::string codeset_;
    RowMap rows_;
    bool convert_ = false;
    bool euc_ = false;
    bool colour_ = true;
    AmbiguousWidth ambiguous_ = AmbiguousWidth::narrow;
    bool ask_width_ = false;
    std::optional<TerminalSize> beyond_screen_;
    bool reset_modes_ = false;
    // Fitted texts, by the character's UTF-8 and its cells ('1' or '2' appended).
    std::unordered_map<std::string, std::string> fitted_;

    std::array<PaintedRow, kScreenRows> shown_{};
    std::array<bool, kScreenRows> row_shown_{};
    // shown_[r] is the painted form of source_[r] where source_known_[r]; the
    // user-defined glyphs it was made with are glyphs_seen_.
    std::array<SourceRow, kScreenRows> source_{};
    std::array<bool, kScreenRows> source_known_{};
    // Rows as another program left them, and how often the screen had
    // written each then (TextScreen::row_writes).
    std::array<bool, kScreenRows> left_{};
    std::array<std::uint32_t, kScreenRows> writes_when_left_{};
    std::map<std::uint16_t, GlyphBlock> glyphs_seen_;
    bool clear_first_ = true;

    static constexpr int kUnknown = -1;
    int cursor_column_ = kUnknown;  // where the terminal's cursor stands, 1-based
    int cursor_row_ = kUnknown;     // as a screen row
    int style_ = kUnknown;
    int cursor_visible_ = kUnknown;  // 0, 1 or unknown
    int bells_seen_ = 0;
};

}  // namespace velnosta
