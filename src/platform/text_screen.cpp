/*
 * Keeps the character and attribute planes, the cursor, the glyph table and the per-row write
 * counts. Blanking and clearing are built on put_cell, while scrolling and restoring copy plane
 * bytes directly and so raise row_writes themselves. Cells off the screen are dropped without an
 * error. save_region and restore_region share one buffer layout, and clip tells both which part of
 * a region's row is on the screen.
 */
#include "platform/text_screen.h"

#include <algorithm>
#include <cstring>

namespace velnosta {

// The planes start as zeros, and a zero attribute lacks kVisible; clear gives every cell a space
// in plain white, 0xE1.
TextScreen::TextScreen() { clear(); }

void TextScreen::put_cell(int column, int row, std::uint8_t even, std::uint8_t odd, std::uint8_t attribute) {
    // Must come before cell_offset, which does not check: column 81 would land on the first cell
    // of the next row.
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    const std::size_t at = cell_offset(column, row);
    planes.characters[at] = even;
    planes.characters[at + 1] = odd;
    planes.attributes[at] = attribute;
    planes.attributes[at + 1] = 0;
    ++row_writes[std::size_t(row - 1)];
}

void TextScreen::blank_cells(int row, int from_column, int to_column) {
    const int last = std::min(to_column, kScreenColumns);
    for (int column = std::max(from_column, 1); column <= last; ++column)
        put_cell(column, row, ' ', 0, text_attribute::kPlainWhite);
}

// Glyphs, cursor_hidden and bells_rung keep their values.
void TextScreen::clear() {
    for (int row = 1; row <= kScreenRows; ++row) blank_cells(row, 1, kScreenColumns);
    cursor_column = 1;
    cursor_row = 1;
}

void TextScreen::clear_to_end_of_line() { blank_cells(cursor_row, cursor_column, kScreenColumns); }

void TextScreen::scroll_up() {
    constexpr std::size_t row_bytes = std::size_t{kScreenColumns} * 2;
    // Source and destination overlap, hence memmove. A row is 160 bytes, so 3840 of the 4000 move
    // up.
    for (auto* plane : {&planes.characters, &planes.attributes})
        std::memmove(plane->data(), plane->data() + row_bytes, kPlaneBytes - row_bytes);
    for (std::uint32_t& writes : row_writes) ++writes;
    // The move leaves the old bottom row in place, so without this it would show twice.
    blank_cells(kScreenRows, 1, kScreenColumns);
}

namespace {
// The columns of `region` on the screen, and where the first of them sits in a
// saved row; empty when the row itself is off the screen.
struct ClippedRow {
    // These defaults form an empty range, so the column loops do nothing for a row off the screen.
    int first = 0, last = -1;
    std::size_t skipped = 0;  // cells of the saved row before `first`
};
// How many of first to last there are, counted without int overflow.
std::size_t span(int first, int last) { return static_cast<std::size_t>(std::int64_t{last} - first + 1); }

// With left at -1, first is 1 and skipped is 2, for columns -1 and 0. For a region wholly beside
// the screen first exceeds last, which again means no cells.
ClippedRow clip(ScreenRegion region, int row) {
    if (row < 1 || row > kScreenRows) return {};
    const int first = std::max(region.left, 1);
    return {first, std::min(region.right, kScreenColumns), span(region.left, first) - 1};
}
}  // namespace

std::vector<std::uint8_t> TextScreen::save_region(ScreenRegion region) const {
    if (region.right < region.left || region.bottom < region.top) return {};
    const std::size_t row_cells = span(region.left, region.right);
    // Sized for the whole region, clipped or not, so that a cell's place depends on the region
    // alone. Columns 79 to 82 take 16 bytes a row, of which the last 8 stay zero.
    std::vector<std::uint8_t> saved(row_cells * span(region.top, region.bottom) * 4);
    for (int row = region.top; row <= region.bottom; ++row) {
        const ClippedRow cells = clip(region, row);
        std::uint8_t* to = saved.data() + ((span(region.top, row) - 1) * row_cells + cells.skipped) * 4;
        for (int column = cells.first; column <= cells.last; ++column, to += 4) {  // off-screen cells stay zero
            const std::size_t at = cell_offset(column, row);
            to[0] = planes.characters[at];
            to[1] = planes.characters[at + 1];
            to[2] = planes.attributes[at];
            to[3] = planes.attributes[at + 1];
        }
    }
    return saved;
}

// The region must be as wide as the one saved, since its width sets the length of a row in the
// buffer.
void TextScreen::restore_region(ScreenRegion region, const std::vector<std::uint8_t>& saved) {
    if (region.right < region.left || region.bottom < region.top) return;
    const std::size_t row_cells = span(region.left, region.right);
    for (int row = region.top; row <= region.bottom; ++row) {
        const ClippedRow cells = clip(region, row);
        const std::size_t start = ((span(region.top, row) - 1) * row_cells + cells.skipped) * 4;
        if (start >= saved.size()) return;
        // A short buffer restores the cells it holds.
        const auto held = static_cast<int>(std::min<std::size_t>((saved.size() - start) / 4, kScreenColumns));
        // With columns 10 to 13 and 10 bytes left, held is 2 and last is 11; the two odd bytes are
        // ignored.
        const int last = std::min(cells.last, cells.first + held - 1);
        const std::uint8_t* from = saved.data() + start;
        if (cells.first <= last) ++row_writes[std::size_t(row - 1)];
        for (int column = cells.first; column <= last; ++column, from += 4) {
            const std::size_t at = cell_offset(column, row);
            planes.characters[at] = from[0];
            planes.characters[at + 1] = from[1];
            planes.attributes[at] = from[2];
            planes.attributes[at + 1] = from[3];
        }
        // The buffer ran out within this row. A row off the screen has both values at -1 and goes
        // on to the next.
        if (last < cells.last) return;
    }
}

// An undefined code yields an all-zero block, which glyph_half_text reads as a blank.
GlyphBlock TextScreen::read_glyph(std::uint16_t jis) const {
    auto found = glyphs_.find(jis);
    return found == glyphs_.end() ? GlyphBlock{} : found->second;
}

void TextScreen::define_glyph(std::uint16_t jis, const GlyphBlock& block) { glyphs_[jis] = block; }

}  // namespace velnosta
