#pragma once
// The emulated PC-98 text screen: character and attribute planes in the
// hardware's own format, one cursor shared by every kind of output, and the
// store of user-defined glyphs. Everything the program shows lands here; the
// terminal and the tests only read it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace velnosta {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr std::size_t kPlaneBytes = std::size_t{kScreenColumns} * kScreenRows * 2;

// Bits of an attribute cell's even byte.
namespace text_attribute {
inline constexpr std::uint8_t kVisible = 0x01;
inline constexpr std::uint8_t kBlink = 0x02;
inline constexpr std::uint8_t kReverse = 0x04;
inline constexpr std::uint8_t kUnderline = 0x08;
inline constexpr std::uint8_t kColourShift = 5;
inline constexpr std::uint8_t kColourMask = 0xE0;
constexpr std::uint8_t with_colour(int colour) {
    return static_cast<std::uint8_t>(((colour & 7) << kColourShift) | kVisible);
}
constexpr int colour_of(std::uint8_t attribute) { return attribute >> kColourShift; }
inline constexpr std::uint8_t kPlainWhite = with_colour(7);
}  // namespace text_attribute

// Odd byte of a double-byte character's right-hand cell.
inline constexpr std::uint8_t kRightHalfBit = 0x80;

// Colour numbers of the palette.
enum Colour : int { kBlack = 0, kBlue, kRed, kMagenta, kGreen, kCyan, kYellow, kWhite };

struct TextPlanes {
    std::array<std::uint8_t, kPlaneBytes> characters{};
    std::array<std::uint8_t, kPlaneBytes> attributes{};
};

// 40-byte user-defined glyph block: two zero bytes, 16 rows of two bytes
// (left byte first, most significant bit leftmost), six zero bytes.
using GlyphBlock = std::array<std::uint8_t, 40>;

struct ScreenRegion {
    int left, top, right, bottom;  // 1-based, inclusive
};

class TextScreen {
  public:
    TextScreen();

    TextPlanes planes;
    int cursor_column = 1;  // 1-based
    int cursor_row = 1;
    bool cursor_hidden = false;
    int bells_rung = 0;  // how many BELs the program has sent so far
    // How many times each row's cells have been written through this class,
    // the same text written again too: what the terminal shows of a row that
    // someone else wrote over is known to be the screen's again only after that.
    std::array<std::uint32_t, kScreenRows> row_writes{};

    static std::size_t cell_offset(int column, int row) {  // 1-based position
        return (std::size_t(row - 1) * kScreenColumns + std::size_t(column - 1)) * 2;
    }

    void put_cell(int column, int row, std::uint8_t even, std::uint8_t odd, std::uint8_t attribute);
    void blank_cells(int row, int from_column, int to_column);
    void clear();
    void clear_to_end_of_line();
    void scroll_up();

    // Four bytes a cell: character word, then attribute word.
    std::vector<std::uint8_t> save_region(ScreenRegion region) const;
    void restore_region(ScreenRegion region, const std::vector<std::uint8_t>& saved);

    GlyphBlock read_glyph(std::uint16_t jis) const;
    void define_glyph(std::uint16_t jis, const GlyphBlock& block);
    const std::map<std::uint16_t, GlyphBlock>& glyphs() const { return glyphs_; }

  private:
    std::map<std::uint16_t, GlyphBlock> glyphs_;
};

}  // namespace velnosta
