/*
 * Checks text_vram_write, which puts Shift JIS text straight into the character and attribute
 * planes. The tests fill both planes with a marker byte, write a text, and look at which bytes
 * changed and to what. The last test instead compares the result with what the console output
 * leaves for the same text. The writer counts columns and rows from 0, whereas cell_offset and
 * position_cursor count from 1, so the same cell has different numbers in the two systems.
 */
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace velnosta::menu_test {
namespace {

// The marker must differ from the bytes a case expects to be written, or an untouched byte could
// pass for a written one.
constexpr std::uint8_t kUntouched = 0xEE;

struct WriterCase {
    const char* what;
    int x, y, colour;
    std::string text;
    // Plane bytes from the text's first cell on; kUntouched for a byte the
    // writer must leave alone.
    std::vector<std::uint8_t> characters;
    std::vector<std::uint8_t> attributes;
};

TextPlanes filled_planes() {
    TextPlanes planes;
    planes.characters.fill(kUntouched);
    planes.attributes.fill(kUntouched);
    return planes;
}

std::vector<std::uint8_t> bytes_at(const std::array<std::uint8_t, kPlaneBytes>& plane, std::size_t from,
                                   std::size_t count) {
    std::vector<std::uint8_t> bytes;
    // Stops at the end of the plane, so a range that reaches past it gives a shorter list and no
    // read out of bounds.
    for (std::size_t i = from; i < from + count && i < kPlaneBytes; ++i) bytes.push_back(plane[i]);
    return bytes;
}

constexpr std::uint8_t U = kUntouched;

TEST(TextVramWriter, TextsAgainstPlaneBytes) {
    // A double-byte character fills two cells with its JIS code, high byte less 0x20: 毎 is 0x4B68,
    // giving 2B 68 and then 2B E8, the low byte with its top bit set. For trail 0x10, subtracting
    // 0x1F wraps to 0xF1, seen as 71 and F1. The attribute is the low three colour bits shifted up
    // by five, plus 1, so 13 gives 0xA1 like 5. The NUL case passes a length of 3 because the
    // literal would otherwise end at the NUL.
    const WriterCase cases[] = {
        {"single-byte, odd bytes kept", 0, 0, 7, "AB", {0x41, U, 0x42, U, U, U}, {0xE1, U, 0xE1, U, U, U}},
        {"double-byte 毎", 1, 4, 5, "\x96\x88", {0x2B, 0x68, 0x2B, 0xE8, U}, {0xA1, 0xA1, 0xA1, 0xA1, U}},
        {"trail below 0x80: ア", 0, 0, 7, "\x83\x41", {0x05, 0x22, 0x05, 0xA2}, {0xE1, 0xE1, 0xE1, 0xE1}},
        {"trail 0x9F and above: 亜", 0, 0, 7, "\x88\x9F", {0x10, 0x21, 0x10, 0xA1}, {0xE1, 0xE1, 0xE1, 0xE1}},
        {"lead 0xE0 and above: 燹 (JIS 0x6021)",
         0,
         0,
         7,
         "\xE0\x9F",
         {0x40, 0x21, 0x40, 0xA1},
         {0xE1, 0xE1, 0xE1, 0xE1}},
        {"frame glyph 0xEB9F is JIS 0x7621", 0, 0, 7, "\xEB\x9F", {0x56, 0x21, 0x56, 0xA1}, {0xE1, 0xE1, 0xE1, 0xE1}},
        {"the 0x85 row keeps high 0", 0, 0, 7, "\x85\x40", {0x00, 0x21, 0x00, 0xA1}, {0xE1, 0xE1, 0xE1, 0xE1}},
        {"the 0x85 rule wraps modulo 256", 0, 0, 7, "\x85\x10", {0x00, 0x71, 0x00, 0xF1}, {0xE1, 0xE1, 0xE1, 0xE1}},
        {"half-width katakana and 0xFD are single", 0, 0, 7, "\xB1\xFD", {0xB1, U, 0xFD, U}, {0xE1, U, 0xE1, U}},
        {"text ending after a lead byte", 0, 0, 7, "A\x96", {0x41, U, U, U}, {0xE1, U, U, U}},
        {"a NUL ends the text", 0, 0, 7, std::string("A\0B", 3), {0x41, U, U, U}, {0xE1, U, U, U}},
        {"colour 6 is yellow", 0, 0, 6, "A", {0x41}, {0xC1}},
        {"colour 13 counts like 5", 0, 0, 13, "A", {0x41}, {0xA1}},
        {"colour 0 is black, still visible", 0, 0, 0, "A", {0x41}, {0x01}},
    };
    for (const auto& c : cases) {
        TextPlanes planes = filled_planes();
        text_vram_write(planes, c.x, c.y, c.colour, c.text);
        // A cell takes two bytes in a plane: x 1, y 4 gives (4 * 80 + 1) * 2 = 642.
        const std::size_t start = std::size_t(c.y * kScreenColumns + c.x) * 2;
        EXPECT_EQ(bytes_at(planes.characters, start, c.characters.size()), c.characters) << c.what;
        EXPECT_EQ(bytes_at(planes.attributes, start, c.attributes.size()), c.attributes) << c.what;
        // Nothing before the start cell may change. This has bytes to compare just in the 毎 case,
        // as the other cases start at offset 0.
        EXPECT_EQ(bytes_at(planes.characters, 0, start), std::vector<std::uint8_t>(start, U)) << c.what;
    }
}

// Cells written, counted from the start cell, for texts that meet the
// budget of 80 text bytes or the end of the planes.
TEST(TextVramWriter, StopsAtTheBudgetAndAtTheEndOfThePlanes) {
    struct Case {
        const char* what;
        int x, y;
        std::string text;
        int cells_written;
    };
    // A double-byte character is written whole or not at all. After 79 single bytes it would need
    // bytes 80 and 81 and is dropped; after 78 it ends exactly at 80. The same holds at the last
    // cell of the screen, where no half is left behind.
    const Case cases[] = {
        {"90 single-byte characters write 80", 0, 2, std::string(90, 'x'), 80},
        {"exactly 80", 0, 2, std::string(80, 'x'), 80},
        {"79 and a double-byte character: the pair does not fit the budget", 0, 2, std::string(79, 'x') + "\x96\x88",
         79},
        {"78 and a double-byte character fill the budget", 0, 2, std::string(78, 'x') + "\x96\x88", 80},
        {"three characters at the last two cells", 78, 24, "xyz", 2},
        {"a double-byte character at the last cell", 79, 24, "\x96\x88", 0},
        {"a single and a double-byte character at the last two cells", 78, 24, "x\x96\x88", 1},
        {"a start beyond the planes", 0, 25, "x", 0},
    };
    for (const auto& c : cases) {
        TextPlanes planes = filled_planes();
        text_vram_write(planes, c.x, c.y, 7, c.text);
        int written = 0;
        // Steps by cell and looks at the first attribute byte, which is written for single-byte
        // and double-byte characters alike; colour 7 gives 0xE1, distinct from the marker.
        for (std::size_t at = 0; at < kPlaneBytes; at += 2)
            if (planes.attributes[at] != U) ++written;
        EXPECT_EQ(written, c.cells_written) << c.what;
    }
}

TEST(TextVramWriter, NeitherClipsNorWrapsAtTheRightEdge) {
    TextPlanes planes = filled_planes();
    text_vram_write(planes, 79, 0, 7, "AB");
    // The text simply runs on through memory: A lands in the last column of the first row and B in
    // the first column of the second.
    EXPECT_EQ(planes.characters[TextScreen::cell_offset(80, 1)], 'A');
    EXPECT_EQ(planes.characters[TextScreen::cell_offset(1, 2)], 'B');
}

// What the writer puts down reads the same as the console's own output of
// the same text.
TEST(TextVramWriter, CellsMatchConsoleOutput) {
    MenuState state;
    // The literal is split before A because a hex escape would otherwise take the A as a further
    // digit.
    const std::string text =
        "\x96\x88\x89\xF1\x83\x41\xEB\x9F\xB1"
        "A";
    state.platform.position_cursor(1, 1);
    state.platform.print(text);
    text_vram_write(state.platform.text_video_memory(), 0, 1, 7, text);
    // Four double-byte and two single-byte characters make 10 cells of 2 bytes. The console wrote
    // the first row and the writer the second, hence the distance of one row.
    for (std::size_t i = 0; i < 10 * 2; ++i)
        EXPECT_EQ(state.platform.screen().planes.characters[i],
                  state.platform.screen().planes.characters[kScreenColumns * 2 + i])
            << i;
}

}  // namespace
}  // namespace velnosta::menu_test
