#pragma once
// How the emulated screen reads as Unicode: one entry per cell, shared by the
// terminal renderer and the tests, so both see the same thing.

#include <array>
#include <cstdint>
#include <string>

#include "platform/text_screen.h"

namespace velnosta {

struct ViewCell {
    std::string text;            // UTF-8; empty on the right half of a wide character
    std::uint8_t attribute = 0;  // the cell's attribute byte
    bool wide = false;           // text takes this cell and the next
    bool operator==(const ViewCell&) const = default;
};

using ViewRow = std::array<ViewCell, kScreenColumns>;

ViewRow view_row(const TextScreen& screen, int row);  // row 1-based

// The row as UTF-8 text, every cell shown (trailing blanks kept).
std::string row_text(const TextScreen& screen, int row);

// The box character a half of a user-defined glyph reads as: arms where its
// dots meet the half's edges, a blank for a blank half.
std::string glyph_half_text(const GlyphBlock& block, bool right_half);

}  // namespace velnosta
