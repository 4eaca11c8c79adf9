#include "host/terminal_painter.h"

#include <algorithm>
#include <cstring>

#include "contract/folded_lines.h"
#include "contract/host_words.h"
#include "contract/sjis.h"

namespace velnosta {

namespace {

// SGR foreground of each PC-98 colour number (its bits are blue, red, green).
constexpr std::array<int, 8> kForegroundOfColour = {30, 34, 31, 35, 32, 36, 33, 37};

constexpr int kReversedStyle = 8;
constexpr const char* kClearTerminal = "\x1B[0m\x1B[H\x1B[2J";
constexpr const char* kShowCursor = "\x1B[?25h";
constexpr const char* kHideCursor = "\x1B[?25l";
// Origin mode off and the scroll region reset first (both home the cursor),
// then insert mode off, ASCII in G0 and G0 in use, the keypad and the cursor
// keys in their normal modes, autowrap on.
constexpr const char* kResetModes = "\x1B[?6l\x1B[r\x1B[4l\x1B(B\x0F\x1B>\x1B[?1l\x1B[?7h";
// No style a cell is sent in: a cell holding it is sent again.
constexpr std::uint8_t kUnsentStyle = 0xFF;

// Colour number and reverse; an invisible cell is a blank on black.
int style_of(std::uint8_t attribute) {
    using namespace text_attribute;
    if (!(attribute & kVisible)) return kBlack;
    return colour_of(attribute) | ((attribute & kReverse) ? kReversedStyle : 0);
}

bool is_utf8(const std::string& codeset) {
    return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "UTF8") == 0;
}

// Box drawing where the terminal's encoding has none: ASCII of the same shape.
std::string box_fallback(const std::string& utf8) {
    // U+2500 to U+257F are E2 94 80 to E2 95 BF.
    if (utf8.size() != 3 || static_cast<unsigned char>(utf8[0]) != 0xE2) return {};
    const auto second = static_cast<unsigned char>(utf8[1]);
    if (second != 0x94 && second != 0x95) return {};
    if (utf8 == "\u2500" || utf8 == "\u2574" || utf8 == "\u2576") return "-";
    if (utf8 == "\u2502" || utf8 == "\u2575" || utf8 == "\u2577") return "|";
    return "+";
}

}  // namespace

TerminalPainter::TerminalPainter(std::string codeset) { use_codeset(std::move(codeset)); }

void TerminalPainter::use_codeset(std::string codeset) {
    codeset_ = std::move(codeset);
    convert_ = !is_utf8(codeset_);
    euc_ = is_euc(codeset_);
    paint_all_anew();
}

void TerminalPainter::use_colour(bool colour) {
    if (colour == colour_) return;
    colour_ = colour;
    paint_all_anew();
}

void TerminalPainter::use_rows(RowMap rows) {
    if (rows == rows_) return;
    rows_ = rows;
    invalidate_all();
}

void TerminalPainter::use_ambiguous_width(AmbiguousWidth width) {
    if (width == ambiguous_) return;
    ambiguous_ = width;
    paint_all_anew();
}

void TerminalPainter::paint_all_anew() {
    // What was painted was made for the old terminal: nothing of it is reused.
    fitted_.clear();
    source_known_.fill(false);
    invalidate_all();
}

std::string TerminalPainter::fitted_text(const std::string& utf8, int cells) const {
    std::string text = convert_ ? utf8_to_codeset(utf8, codeset_.c_str(), "") : utf8;
    int columns = 0;
    if (!text.empty()) columns = convert_ ? codeset_columns(text, euc_) : utf8_columns(text, cells, ambiguous_);
    if (text.empty() || columns > cells) {
        // Not in the encoding, or wider than its cells: the one-column form.
        text = box_fallback(utf8);
        if (text.empty()) text = "?";
        columns = 1;
    }
    text.append(std::size_t(cells - columns), ' ');  // drawn narrower than its cells
    return text;
}

std::string_view TerminalPainter::shown_text(const std::string& utf8, bool wide) {
    const int cells = wide ? 2 : 1;
    // Most cells: UTF-8 as the screen reads, as wide on the terminal as on the screen.
    if (!convert_ && utf8_columns(utf8, cells, ambiguous_) == cells) return utf8;
    std::string key = utf8;
    key += wide ? '2' : '1';
    auto found = fitted_.find(key);
    if (found == fitted_.end()) found = fitted_.emplace(std::move(key), fitted_text(utf8, cells)).first;
    return found->second;
}

int TerminalPainter::style_for(std::uint8_t attribute) const {
    const int style = style_of(attribute);
    if (colour_) return style;
    const int colour = style & 7;
    const bool marked = (style & kReversedStyle) || (colour != kWhite && colour != kBlack);
    return marked ? (kReversedStyle | kWhite) : kWhite;
}

void TerminalPainter::paint_cell(Painted& cell, std::string_view text, bool wide, int style) {
    // Written in place: a cell built aside and copied in is read back as a
    // whole word before its bytes have settled, which stalls every cell.
    cell.style = static_cast<std::uint8_t>(style);
    // Nothing the painter makes is this long; were it so, a replacement keeps the cell's width.
    if (text.size() > Painted::kCapacity) text = wide ? "? " : "?";
    std::copy(text.begin(), text.end(), cell.bytes.begin());
    cell.size = static_cast<std::uint8_t>(text.size());
}

TerminalPainter::PaintedRow TerminalPainter::painted_row(const ViewRow& view) {
    PaintedRow row;
    for (std::size_t i = 0; i < view.size(); ++i) {
        const ViewCell& cell = view[i];
        paint_cell(row[i], shown_text(cell.text, cell.wide), cell.wide, style_for(cell.attribute));
        if (cell.wide && i + 1 < view.size()) {
            paint_cell(row[i + 1], {}, false, row[i].style);  // the terminal paints both halves in one colour
            ++i;
        }
    }
    return row;
}

bool TerminalPainter::same_source(const TextScreen& screen, int row) const {
    const std::size_t r = std::size_t(row - 1);
    if (!source_known_[r]) return false;
    const std::size_t at = TextScreen::cell_offset(1, row);
    const SourceRow& kept = source_[r];
    return std::memcmp(kept.characters.data(), screen.planes.characters.data() + at, kept.characters.size()) == 0 &&
           std::memcmp(kept.attributes.data(), screen.planes.attributes.data() + at, kept.attributes.size()) == 0;
}

void TerminalPainter::keep_source(const TextScreen& screen, int row) {
    const std::size_t r = std::size_t(row - 1);
    const std::size_t at = TextScreen::cell_offset(1, row);
    SourceRow& kept = source_[r];
    std::memcpy(kept.characters.data(), screen.planes.characters.data() + at, kept.characters.size());
    std::memcpy(kept.attributes.data(), screen.planes.attributes.data() + at, kept.attributes.size());
    source_known_[r] = true;
}

void TerminalPainter::repaint_row(std::string& out, int row) {
    // The cells are sent left to right with no gap, so one move to the row's
    // start does. Each run of cells in one colour is gathered in a buffer and
    // appended at once: this runs for 23 rows after every imaging program.
    move_to(out, 1, row);
    std::array<char, std::size_t{kScreenColumns} * Painted::kCapacity> run;
    std::size_t length = 0;
    for (const Painted& cell : shown_[std::size_t(row - 1)]) {
        if (cell.size == 0) continue;  // the right half of a wide character, sent with its left
        if (cell.style != style_) {
            out.append(run.data(), length);
            length = 0;
            use_style(out, cell.style);
        }
        // The whole inline array is copied, a fixed size the compiler turns into two moves;
        // only its first `size` bytes count. At most 79 cells precede, so it fits.
        std::memcpy(run.data() + length, cell.bytes.data(), Painted::kCapacity);
        length += cell.size;
    }
    out.append(run.data(), length);
    cursor_column_ = kUnknown;  // past the last column, waiting to wrap
}

TerminalPainter::PaintedRow TerminalPainter::wanted_row(const TextScreen& screen, int row, bool source_unchanged) {
    return source_unchanged ? shown_[std::size_t(row - 1)] : painted_row(view_row(screen, row));
}

void TerminalPainter::send_cursor_move(std::string& out, int column, int row) {
    out += "\x1B[" + std::to_string(rows_.cursor_row(row)) + ";" + std::to_string(column) + "H";
    cursor_column_ = column;
    cursor_row_ = row;
}

void TerminalPainter::send_style(std::string& out, int style) {
    if (colour_) {
        out += "\x1B[0;" + std::to_string(kForegroundOfColour[std::size_t(style & 7)]) + ";40";
        if (style & kReversedStyle) out += ";7";
        out += "m";
    } else {
        out += (style & kReversedStyle) ? "\x1B[0;7m" : "\x1B[0m";
    }
    style_ = style;
}

void TerminalPainter::send_changed_cells(std::string& out, const TextScreen& screen, int row) {
    const std::size_t r = std::size_t(row - 1);
    const bool known = row_shown_[r];
    const PaintedRow wanted = wanted_row(screen, row, false);
    PaintedRow& shown = shown_[r];
    for (int column = 1; column <= kScreenColumns; ++column) {
        const std::size_t at = std::size_t(column - 1);
        const bool wide = at + 1 < wanted.size() && wanted[at + 1].size == 0;
        const int width = wide ? 2 : 1;
        const bool changed = !known || wanted[at] != shown[at] || (wide && wanted[at + 1] != shown[at + 1]);
        if (changed) {
            move_to(out, column, row);
            use_style(out, wanted[at].style);
            out += wanted[at].text();
            shown[at] = wanted[at];
            if (wide) shown[at + 1] = wanted[at + 1];
            cursor_column_ += width;
            // Past the last column the terminal's cursor waits to wrap: where it stands is not certain.
            if (cursor_column_ > kScreenColumns) cursor_column_ = kUnknown;
        }
        column += width - 1;
    }
    row_shown_[r] = true;
    keep_source(screen, row);
}

bool TerminalPainter::written_since_left(const TextScreen& screen, int row) const {
    const std::size_t r = std::size_t(row - 1);
    const std::size_t at = TextScreen::cell_offset(1, row);
    const SourceRow& kept = source_[r];
    // Written through the screen, or its planes changed directly.
    return screen.row_writes[r] != writes_when_left_[r] ||
           std::memcmp(kept.characters.data(), screen.planes.characters.data() + at, kept.characters.size()) != 0 ||
           std::memcmp(kept.attributes.data(), screen.planes.attributes.data() + at, kept.attributes.size()) != 0;
}

void TerminalPainter::paint_rows(std::string& out, const TextScreen& screen) {
    for (int row = 1; row <= kScreenRows; ++row) {
        if (!rows_.terminal_row(row)) continue;  // left out: blank, and nowhere on the terminal
        const std::size_t r = std::size_t(row - 1);
        if (left_[r]) {
            if (!written_since_left(screen, row)) continue;
            // Its cells are believed to be none of the screen's: all of them go.
            left_[r] = false;
            send_changed_cells(out, screen, row);
            continue;
        }
        const bool unchanged = same_source(screen, row);
        // Shown, and made from the same cells: nothing in it can have changed.
        if (row_shown_[r] && unchanged) continue;
        if (unchanged) {
            // To be painted again from the same cells: every cell of what it shows, as is.
            repaint_row(out, row);
            row_shown_[r] = true;
        } else {
            send_changed_cells(out, screen, row);
        }
    }
}

void TerminalPainter::send_width_question(std::string& out) {
    ask_width_ = false;
    const int row = rows_.screen_row(kWidthQuestionRow).value_or(kWidthQuestionRow);
    move_to(out, 1, row);
    out += "\u2500\x1B[6n";
    cursor_column_ = kUnknown;
    // The one or two columns the box character took are sent again.
    const std::size_t r = std::size_t(row - 1);
    Painted unsent;
    unsent.style = kUnsentStyle;
    shown_[r][0] = unsent;
    shown_[r][1] = unsent;
    source_known_[r] = false;
}

void TerminalPainter::ring_bells(std::string& out, const TextScreen& screen) {
    if (screen.bells_rung < bells_seen_) bells_seen_ = screen.bells_rung;
    for (; bells_seen_ < screen.bells_rung; ++bells_seen_) out += '\a';
}

void TerminalPainter::place_cursor(std::string& out, const TextScreen& screen) {
    if (screen.cursor_hidden) {
        if (cursor_visible_ != 0) out += kHideCursor;
        cursor_visible_ = 0;
    } else {
        move_to(out, screen.cursor_column, screen.cursor_row);
        if (cursor_visible_ != 1) out += kShowCursor;
        cursor_visible_ = 1;
    }
}

std::string TerminalPainter::frame(const TextScreen& screen) {
    std::string out;
    out.reserve(4096);  // a whole screen's worth, so painting it all does not regrow
    if (reset_modes_) {
        out += kResetModes;
        reset_modes_ = false;
        forget_terminal_state();
    }
    // After the modes' reset: with origin mode or a scroll region gone, the
    // moves reach the whole terminal.
    if (beyond_screen_) {
        out += clear_beyond_screen(*beyond_screen_);
        beyond_screen_.reset();
        forget_terminal_state();
    }
    if (clear_first_) {
        out += kClearTerminal;
        cursor_column_ = 1;
        cursor_row_ = 1;
        style_ = kUnknown;
        row_shown_.fill(false);
        left_.fill(false);
        clear_first_ = false;
    }
    notice_glyph_changes(screen);
    // Asked first, in the same write as the frame: nothing waits for the
    // answer, and the frame paints over the box character.
    if (ask_width_) send_width_question(out);
    paint_rows(out, screen);
    ring_bells(out, screen);
    place_cursor(out, screen);
    return out;
}

std::string TerminalPainter::too_small_notice(TerminalSize seen) {
    // Big enough, but this screen holds the row a terminal of this size leaves out.
    const std::string needed = seen.holds_screen()
                                   ? std::to_string(kScreenColumns) + " x " + std::to_string(kScreenRows)
                                   : std::to_string(kScreenColumns) + " x " + std::to_string(kFewestTerminalRows);
    // TRANSLATORS: the size it needs ("80 x 25"), then the terminal's columns and rows.
    std::string notice = host_format(sjis(_("velnosta needs a terminal of %1$s; this one is %2$s x %3$s")),
                                     {needed, std::to_string(seen.columns), std::to_string(seen.rows)});
    // Within the terminal's columns, never half a character.
    if (seen.columns > 0) {
        std::size_t at = 0;
        for (int columns = 0; at < notice.size();) {
            const std::size_t length =
                is_shift_jis_lead(static_cast<std::uint8_t>(notice[at])) && at + 1 < notice.size() ? 2 : 1;
            columns += screen_columns(std::string_view(notice).substr(at, length));
            if (columns > seen.columns) break;
            at += length;
        }
        notice.resize(at);
    }
    invalidate_all();
    forget_terminal_state();
    const std::string utf8 = sjis_to_utf8(notice);
    return kClearTerminal + (convert_ ? utf8_to_codeset(utf8, codeset_.c_str()) : utf8);
}

std::string TerminalPainter::cursor_to(int column, int row) {
    std::string out;
    move_to(out, column, row);
    return out;
}

void TerminalPainter::invalidate_all() { clear_first_ = true; }

void TerminalPainter::notice_glyph_changes(const TextScreen& screen) {
    if (screen.glyphs() == glyphs_seen_) return;
    glyphs_seen_ = screen.glyphs();
    source_known_.fill(false);  // a row's cells may now show other glyphs
}

void TerminalPainter::invalidate_rows(int first, int last) {
    for (int row = std::max(first, 1); row <= std::min(last, kScreenRows); ++row) {
        row_shown_[std::size_t(row - 1)] = false;
        left_[std::size_t(row - 1)] = false;
    }
}

void TerminalPainter::leave_rows_as_left(const TextScreen& screen, int first, int last) {
    notice_glyph_changes(screen);
    Painted unknown;
    unknown.style = kUnsentStyle;
    for (int row = std::max(first, 1); row <= std::min(last, kScreenRows); ++row) {
        const std::size_t r = std::size_t(row - 1);
        shown_[r].fill(unknown);
        row_shown_[r] = true;
        keep_source(screen, row);
        // Painted from these cells it is not: a row whose cells come back to them is sent again.
        source_known_[r] = false;
        left_[r] = true;
        writes_when_left_[r] = screen.row_writes[r];
    }
}

void TerminalPainter::forget_terminal_state() {
    cursor_column_ = kUnknown;
    cursor_row_ = kUnknown;
    style_ = kUnknown;
    cursor_visible_ = kUnknown;
}

std::string TerminalPainter::clear_beyond_screen(TerminalSize size) const {
    std::string out;
    const int last_row = rows_.terminal_row(kScreenRows).value_or(kScreenRows);
    if (size.columns > kScreenColumns)
        for (int row = 1; row <= std::min(size.rows, last_row); ++row)
            out += "\x1B[" + std::to_string(row) + ";" + std::to_string(kScreenColumns + 1) + "H\x1B[K";
    if (size.rows > last_row) out += "\x1B[" + std::to_string(last_row + 1) + ";1H\x1B[J";
    // Blanked in the terminal's own colours, not in any a command left set.
    return out.empty() ? out : "\x1B[0m" + out;
}

}  // namespace velnosta
