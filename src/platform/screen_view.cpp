/*
 * Turns one row of the text screen's planes into UTF-8 cells. view_row walks the columns and
 * decodes each cell's two bytes as a single-byte code, a half-width pair code, a user-defined
 * glyph or half of a double-byte character, then hands them to the matching helper. Double-byte
 * codes go from JIS to Shift-JIS before conversion, and converted strings stay in a cache for the
 * life of the program. row_text joins the cells of a row; the screen itself is only read.
 */
#include "platform/screen_view.h"

#include <unordered_map>

#include "contract/sjis.h"

namespace velnosta {

namespace {

constexpr int kUserDefinedRow = 0x76;

// Arms: up 1, down 2, left 4, right 8.
constexpr std::array<const char*, 16> kBoxByArms = {
    "\u00B7", "\u2575", "\u2577", "\u2502", "\u2574", "\u256F", "\u256E", "\u2524",
    "\u2576", "\u2570", "\u256D", "\u251C", "\u2500", "\u2534", "\u252C", "\u253C",
};

struct RuledLine {
    std::uint16_t sjis;
    const char* text;
};
constexpr std::array<RuledLine, 6> kRuledLines = {{
    {0x8643, "\u2500"},
    {0x8645, "\u2502"},
    {0x864F, "\u250C"},
    {0x8653, "\u2510"},
    {0x8657, "\u2514"},
    {0x865B, "\u2518"},
}};

// Two JIS rows share one lead byte: odd rows take the trails from 0x40, even rows those from 0x9F.
// The extra step at low 0x60 skips trail 0x7F, and the change to 0xB0 skips leads 0xA0 to 0xDF,
// where the single-byte katakana lie. JIS 0x2B24 gives 0x86, 0x43.
std::string jis_to_sjis_bytes(int high, int low) {
    const int lead = ((high + 1) >> 1) + (high <= 0x5E ? 0x70 : 0xB0);
    const int trail = low + ((high & 1) ? (low >= 0x60 ? 0x20 : 0x1F) : 0x7E);
    return {static_cast<char>(lead), static_cast<char>(trail)};
}

const std::string& convert_cached(const std::string& sjis_bytes) {
    static std::unordered_map<std::string, std::string> cache;
    auto found = cache.find(sjis_bytes);
    if (found != cache.end()) return found->second;
    // The reference stays valid while later calls add entries, because unordered_map does not move
    // its elements when it grows.
    return cache.emplace(sjis_bytes, sjis_to_utf8(sjis_bytes, "?")).first->second;
}

// Into `text` in place: most cells of a screen are ASCII, and building a string aside for each costs more than the
// rest.
void set_single_byte_text(std::string& text, std::uint8_t code) {
    if (code >= 0x20 && code <= 0x7E)
        text.assign(1, static_cast<char>(code));
    else if (code >= 0xA1 && code <= 0xDF)
        text = convert_cached(std::string(1, static_cast<char>(code)));
    else
        text.assign(1, ' ');
}

std::string half_width_pair_text(int high, int low) {
    const std::string bytes = jis_to_sjis_bytes(high, low);
    // Where char is signed, a trail such as 0x9F would otherwise sign-extend and overwrite the
    // lead byte.
    const auto code =
        static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]));
    for (const auto& line : kRuledLines)
        if (line.sjis == code) return line.text;
    return "?";
}

}  // namespace

std::string glyph_half_text(const GlyphBlock& block, bool right_half) {
    int arms = 0;
    bool any = false;
    for (int dot_row = 0; dot_row < 16; ++dot_row) {
        const std::uint8_t bits = block[2 + std::size_t(dot_row) * 2 + (right_half ? 1 : 0)];
        if (bits == 0) continue;
        any = true;
        if (dot_row == 0) arms |= 1;
        if (dot_row == 15) arms |= 2;
        if (bits & 0x80) arms |= 4;
        if (bits & 0x01) arms |= 8;
    }
    // A half with only dot row 7 set to 0xFF has arms 4 | 8 = 12, a horizontal line. Dots that
    // touch no edge give index 0, the middle dot, which keeps them distinct from a blank half.
    return any ? kBoxByArms[std::size_t(arms)] : " ";
}

ViewRow view_row(const TextScreen& screen, int row) {
    ViewRow cells;
    const auto& planes = screen.planes;
    for (int column = 1; column <= kScreenColumns; ++column) {
        const std::size_t at = TextScreen::cell_offset(column, row);
        ViewCell& cell = cells[std::size_t(column - 1)];
        cell.attribute = planes.attributes[at];
        const std::uint8_t even = planes.characters[at];
        const std::uint8_t odd = planes.characters[at + 1];
        if (!(cell.attribute & text_attribute::kVisible)) {
            cell.text = " ";
            continue;
        }
        if (odd == 0) {
            set_single_byte_text(cell.text, even);
            continue;
        }
        // The even byte holds the JIS row less 0x20, the odd byte the low JIS byte with bit 7
        // marking a right half: 0x0B, 0x24 is JIS 0x2B24.
        const int high = even + 0x20;
        const int low = odd & 0x7F;
        const bool right = (odd & kRightHalfBit) != 0;
        if (even == 0) {
            set_single_byte_text(cell.text, static_cast<std::uint8_t>(low));
        } else if (high >= 0x29 && high <= 0x2B) {
            cell.text = half_width_pair_text(high, low);
        } else if (high == kUserDefinedRow) {
            cell.text = glyph_half_text(screen.read_glyph(static_cast<std::uint16_t>(high << 8 | low)), right);
        } else if (!right) {
            // Column 80 has no right neighbour: at + 2 would be the next row's first cell, or past
            // the plane on row 25.
            const bool paired = column < kScreenColumns && planes.characters[at + 2] == even &&
                                planes.characters[at + 3] == (odd | kRightHalfBit);
            const std::string& text = convert_cached(jis_to_sjis_bytes(high, low));
            if (paired && text != "?") {
                cell.text = text;
                cell.wide = true;
                ++column;  // the right half stays empty
                cells[std::size_t(column - 1)].attribute = planes.attributes[at + 2];
            } else {
                // A complete pair that converts to "?" shows it here, and its right half becomes a
                // blank on the next pass; a lone left half is blank.
                cell.text = paired ? "?" : " ";
            }
        } else {
            cell.text = " ";  // a right half whose left half was overwritten
        }
    }
    return cells;
}

std::string row_text(const TextScreen& screen, int row) {
    std::string text;
    for (const auto& cell : view_row(screen, row)) text += cell.text;
    return text;
}

}  // namespace velnosta
