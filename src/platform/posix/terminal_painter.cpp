#include "platform/posix/terminal_painter.h"

#include <algorithm>
#include <cstring>

#include "platform/sjis.h"

namespace velnosta {

namespace {

// SGR foreground of each PC-98 colour number (its bits are blue, red, green).
constexpr std::array<int, 8> kForegroundOfColour = {30, 34, 31, 35, 32, 36, 33, 37};

constexpr int kReversedStyle = 8;
constexpr const char* kClearTerminal = "\x1B[0m\x1B[H\x1B[2J";
constexpr const char* kShowCursor = "\x1B[?25h";
constexpr const char* kHideCursor = "\x1B[?25l";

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
    converted_.clear();
    invalidate_all();
}

const std::string& TerminalPainter::shown_text(const std::string& utf8, bool wide) {
    if (!convert_) return utf8;
    auto found = converted_.find(utf8);
    if (found != converted_.end()) return found->second;
    std::string text = utf8_to_codeset(utf8, codeset_.c_str(), "?");
    if (text == "?" || text.empty()) {
        const std::string box = box_fallback(utf8);
        if (!box.empty())
            text = box;
        else
            text = "?";
        if (wide) text += " ";  // keep the pair's two columns filled
    }
    return converted_.emplace(utf8, std::move(text)).first->second;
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
        paint_cell(row[i], shown_text(cell.text, cell.wide), cell.wide, style_of(cell.attribute));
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
    out += "\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    cursor_column_ = column;
    cursor_row_ = row;
}

void TerminalPainter::send_style(std::string& out, int style) {
    out += "\x1B[0;" + std::to_string(kForegroundOfColour[std::size_t(style & 7)]) + ";40";
    if (style & kReversedStyle) out += ";7";
    out += "m";
    style_ = style;
}

std::string TerminalPainter::frame(const TextScreen& screen) {
    std::string out;
    out.reserve(4096);  // a whole screen's worth, so painting it all does not regrow
    if (clear_first_) {
        out += kClearTerminal;
        cursor_column_ = 1;
        cursor_row_ = 1;
        style_ = kUnknown;
        row_shown_.fill(false);
        clear_first_ = false;
    }
    notice_glyph_changes(screen);
    for (int row = 1; row <= kScreenRows; ++row) {
        const std::size_t r = std::size_t(row - 1);
        const bool known = row_shown_[r];
        const bool unchanged = same_source(screen, row);
        // Shown, and made from the same cells: nothing in it can have changed.
        if (known && unchanged) continue;
        // To be painted again from the same cells: every cell of what it shows, as is.
        if (unchanged) {
            repaint_row(out, row);
            row_shown_[r] = true;
            continue;
        }
        const PaintedRow wanted = wanted_row(screen, row, false);
        PaintedRow& shown = shown_[r];
        for (int column = 1; column <= kScreenColumns; ++column) {
            const std::size_t at = std::size_t(column - 1);
            const bool wide = at + 1 < wanted.size() && wanted[at + 1].size == 0;
            const bool changed = !known || wanted[at] != shown[at] || (wide && wanted[at + 1] != shown[at + 1]);
            if (!changed) {
                if (wide) ++column;
                continue;
            }
            move_to(out, column, row);
            use_style(out, wanted[at].style);
            out += wanted[at].text();
            shown[at] = wanted[at];
            int width = 1;
            if (wide) {
                shown[at + 1] = wanted[at + 1];
                width = 2;
            }
            cursor_column_ += width;
            // Past the last column the terminal's cursor waits to wrap: where it stands is not certain.
            if (cursor_column_ > kScreenColumns) cursor_column_ = kUnknown;
            column += width - 1;
        }
        row_shown_[r] = true;
        keep_source(screen, row);
    }
    if (screen.bells_rung < bells_seen_) bells_seen_ = screen.bells_rung;
    for (; bells_seen_ < screen.bells_rung; ++bells_seen_) out += '\a';
    if (screen.cursor_hidden) {
        if (cursor_visible_ != 0) out += kHideCursor;
        cursor_visible_ = 0;
    } else {
        move_to(out, screen.cursor_column, screen.cursor_row);
        if (cursor_visible_ != 1) out += kShowCursor;
        cursor_visible_ = 1;
    }
    return out;
}

std::string TerminalPainter::too_small_notice(TerminalSize seen) {
    std::string notice = "velnosta needs a terminal of 80 x 25; this one is " + std::to_string(seen.columns) + " x " +
                         std::to_string(seen.rows);
    if (seen.columns > 0 && notice.size() > std::size_t(seen.columns)) notice.resize(std::size_t(seen.columns));
    invalidate_all();
    forget_terminal_state();
    return kClearTerminal + notice;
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
    for (int row = std::max(first, 1); row <= std::min(last, kScreenRows); ++row)
        row_shown_[std::size_t(row - 1)] = false;
}

void TerminalPainter::assume_rows_shown(const TextScreen& screen, int first, int last) {
    notice_glyph_changes(screen);
    for (int row = std::max(first, 1); row <= std::min(last, kScreenRows); ++row) {
        const std::size_t r = std::size_t(row - 1);
        shown_[r] = wanted_row(screen, row, same_source(screen, row));
        row_shown_[r] = true;
        keep_source(screen, row);
    }
}

void TerminalPainter::forget_terminal_state() {
    cursor_column_ = kUnknown;
    cursor_row_ = kUnknown;
    style_ = kUnknown;
    cursor_visible_ = kUnknown;
}

}  // namespace velnosta
