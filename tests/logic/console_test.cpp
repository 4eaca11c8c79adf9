// The emulated screen and the console's standard-output interpreter.
#include <gtest/gtest.h>

#include "contract/sjis.h"
#include "platform/console_output.h"
#include "platform/screen_view.h"

namespace velnosta {
namespace {

// Screen and interpreter are kept together, so the cursor, the colour and a half-read character
// carry over from one write to the next.
struct Console {
    TextScreen screen;
    ConsoleOutput output;
    Console& write(std::string_view bytes) {
        output.write(screen, bytes);
        return *this;
    }
    std::uint8_t character(int column, int row, int byte = 0) const {
        return screen.planes.characters[TextScreen::cell_offset(column, row) + std::size_t(byte)];
    }
    std::uint8_t attribute(int column, int row) const {
        return screen.planes.attributes[TextScreen::cell_offset(column, row)];
    }
    std::string row(int r) const {
        std::string text = row_text(screen, r);
        // For a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, which gives an
        // empty string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

TEST(ConsoleOutput, DoubleByteCharacterTakesTwoCellsWithTheRightHalfBit) {
    Console console;
    console.write(sjis("毎"));  // Shift-JIS 96 88, JIS 4B 68
    // The first JIS byte is stored less 0x20, so 4B becomes 2B. The second stays 68 in the left
    // cell and gains bit 0x80 in the right one: 68 | 80 = E8.
    EXPECT_EQ(console.character(1, 1, 0), 0x2B);
    EXPECT_EQ(console.character(1, 1, 1), 0x68);
    EXPECT_EQ(console.character(2, 1, 0), 0x2B);
    EXPECT_EQ(console.character(2, 1, 1), 0xE8);
    EXPECT_EQ(console.screen.cursor_column, 3);
    EXPECT_EQ(console.row(1), "毎");
}

TEST(ConsoleOutput, ShiftJisPairSplitAcrossWritesIsKeptWhole) {
    Console console;
    // The lead byte 96 has to wait in output between the two writes; otherwise 88 would be read on
    // its own and no 毎 would appear.
    console.write("\x96").write("\x88");
    EXPECT_EQ(console.row(1), "毎");
}

TEST(ConsoleOutput, RuledLinesAreOneCellEach) {
    Console console;
    console.write("\x86\x4F\x86\x43\x86\x53\n\x86\x45 \x86\x45\n\x86\x57\x86\x43\x86\x5B");
    EXPECT_EQ(console.row(1), "┌─┐");
    EXPECT_EQ(console.row(2), "│ │");
    EXPECT_EQ(console.row(3), "└─┘");
    // Column 2 holds ─ itself. Were ┌ two cells wide, its right half would stand here with the bit
    // set.
    EXPECT_EQ(console.character(2, 1, 1) & kRightHalfBit, 0);
}

TEST(ConsoleOutput, HalfWidthKatakanaIsOneCell) {
    Console console;
    console.write(sjis("ﾌｫｰﾏｯﾄ"));
    EXPECT_EQ(console.screen.cursor_column, 7);
    EXPECT_EQ(console.row(1), "ﾌｫｰﾏｯﾄ");
}

TEST(ConsoleOutput, LineFeedTabAndBell) {
    Console console;
    console.write("ab\ncd\tX\a\a");
    EXPECT_EQ(console.row(1), "ab");
    // cd leaves the cursor at column 3, the tab takes it to column 9, where X lands, and the
    // cursor ends at 10. The bells are counted and take no cell.
    EXPECT_EQ(console.row(2), "cd      X");
    EXPECT_EQ(console.screen.cursor_row, 2);
    EXPECT_EQ(console.screen.cursor_column, 10);
    EXPECT_EQ(console.screen.bells_rung, 2);
}

TEST(ConsoleOutput, WrapsAtColumn80AndScrollsAtRow25) {
    Console console;
    console.write(std::string(80, 'a') + "b");
    EXPECT_EQ(console.row(2), "b");
    // The cursor is put on the last row by hand. The line feed there scrolls the screen up by one,
    // so b goes from row 2 to row 1 and last from 25 to 24, while the cursor stays on row 25.
    console.screen.cursor_row = 25;
    console.screen.cursor_column = 1;
    console.write("last\n");
    EXPECT_EQ(console.row(1), "b");  // the first row scrolled away
    EXPECT_EQ(console.row(24), "last");
    EXPECT_EQ(console.row(25), "");
    EXPECT_EQ(console.screen.cursor_row, 25);
}

TEST(ConsoleOutput, DoubleByteCharacterNeverSplitsAtTheRightEdge) {
    Console console;
    console.screen.cursor_column = 80;
    console.write(sjis("毎"));
    EXPECT_EQ(console.character(80, 1), ' ');
    EXPECT_EQ(console.row(2), "毎");
}

TEST(ConsoleOutput, ColoursFromTheProgramsEscapeSequences) {
    Console console;
    console.write("a\x1B[36mb\x1B[33mc\x1B[md");
    EXPECT_EQ(text_attribute::colour_of(console.attribute(1, 1)), kWhite);
    EXPECT_EQ(text_attribute::colour_of(console.attribute(2, 1)), kCyan);
    EXPECT_EQ(text_attribute::colour_of(console.attribute(3, 1)), kYellow);
    EXPECT_EQ(text_attribute::colour_of(console.attribute(4, 1)), kWhite);
    EXPECT_EQ(console.row(1), "abcd");
}

TEST(ConsoleOutput, CursorSequencesAndUnknownSequencesAreNeverShown) {
    struct Case {
        const char* bytes;
        const char* row1;
        bool hidden;
    };
    // In 1;5H the row comes first, so x has four blanks before it. After ab the cursor is at
    // column 3; moving back 3 would give 0, so it is held at 1 and c replaces a.
    const Case cases[] = {
        {"\x1B[>5h", "", true},
        {"\x1B[>5h\x1B[>5l", "", false},
        {"\x1B[1;5Hx", "    x", false},
        {"ab\x1B[3Dc", "cb", false},  // clamped at column 1
        {"\x1B[?1049h\x1B[12;34;56;78zok", "ok", false},
        {"\x1B]0;title\x07", "0;title", false},  // ESC ] swallows one byte only
        {"\x1B[99999999999999999999999999Ax", "x", false},
        {"\x1B[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;mx", "x", false},
    };
    for (const auto& c : cases) {
        Console console;
        console.write(c.bytes);
        EXPECT_EQ(console.row(1), c.row1) << c.bytes;
        EXPECT_EQ(console.screen.cursor_hidden, c.hidden) << c.bytes;
        // The long run of nines asks for a move up by more rows than an integer can hold; the
        // cursor must still end on the screen.
        EXPECT_GE(console.screen.cursor_row, 1);
        EXPECT_LE(console.screen.cursor_row, kScreenRows);
    }
}

TEST(ConsoleOutput, ClearToEndOfLineAndClearScreen) {
    Console console;
    console.write("abcdef\x1B[1;3H\x1B[K");
    EXPECT_EQ(console.row(1), "ab");
    console.write("\x1B[2J");
    EXPECT_EQ(console.row(1), "");
    EXPECT_EQ(console.screen.cursor_row, 1);
}

TEST(ConsoleOutput, AttributedOutputUsesItsAttributeAndLeavesTheEscapeColour) {
    Console console;
    console.write("\x1B[33m");
    const auto reversed = static_cast<std::uint8_t>(text_attribute::kPlainWhite | text_attribute::kReverse);
    console.output.write_attributed(console.screen, sjis("毎x"), reversed);
    EXPECT_EQ(console.attribute(1, 1), reversed);
    EXPECT_EQ(console.attribute(3, 1), reversed);
    console.write("y");
    // 毎 took columns 1 and 2 and x column 3, so y is in column 4, in the yellow set before
    // write_attributed.
    EXPECT_EQ(text_attribute::colour_of(console.attribute(4, 1)), kYellow);
    EXPECT_EQ(console.row(1), "毎xy");
}

TEST(TextScreen, RegionSaveAndRestoreRoundTrip) {
    Console console;
    console.write("\x1B[36m").write(sjis("毎回ｷｰ入力待ち")).write("\n\x86\x43 end");
    const ScreenRegion region{1, 1, 80, 2};
    const auto saved = console.screen.save_region(region);
    ASSERT_EQ(saved.size(), 80u * 2u * 4u);
    // This copy must be taken before the clear. The whole planes can be compared, though two rows
    // are restored, because nothing was written below row 2.
    const TextPlanes before = console.screen.planes;
    console.screen.clear();
    console.screen.restore_region(region, saved);
    EXPECT_EQ(console.screen.planes.characters, before.characters);
    EXPECT_EQ(console.screen.planes.attributes, before.attributes);
}

TEST(TextScreen, RegionRestoreTouchesOnlyItsRectangle) {
    Console console;
    console.write("0123456789");
    const ScreenRegion region{3, 1, 5, 1};
    const auto saved = console.screen.save_region(region);
    console.screen.clear();
    console.screen.restore_region(region, saved);
    EXPECT_EQ(console.row(1), "  234");
}

// A region past the screen's edges: the cells off it save as zero and restore
// nowhere; a buffer shorter than the region restores the cells it holds.
TEST(TextScreen, RegionPastTheEdgesIsClipped) {
    Console console;
    console.write("\x1B[24;78Habc\x1B[25;78Hxy");  // nothing in the last cell: no scroll
    const ScreenRegion region{78, 24, 82, 26};
    const auto saved = console.screen.save_region(region);
    ASSERT_EQ(saved.size(), 5u * 3u * 4u);
    // The buffer runs row by row, five cells a row and four bytes a cell: column 79 of row 25
    // starts at ((25 - 24) * 5 + 1) * 4 = 24.
    auto cell = [&](int column, int row) { return std::size_t(((row - 24) * 5 + (column - 78)) * 4); };
    EXPECT_EQ(saved[cell(79, 24)], 'b');
    EXPECT_EQ(saved[cell(79, 25)], 'y');
    for (const auto& [column, row] : {std::pair{81, 24}, {82, 25}, {78, 26}})
        for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(saved[cell(column, row) + b], 0) << column << "," << row;

    console.screen.clear();
    console.screen.restore_region(region, saved);
    EXPECT_EQ(console.row(24).substr(77), "abc");
    EXPECT_EQ(console.row(25).substr(77), "xy");

    console.screen.clear();
    // The cut at byte 24 keeps six cells, the five of row 24 and column 78 of row 25, so x comes
    // back and y does not.
    const std::vector<std::uint8_t> short_buffer(saved.begin(), saved.begin() + std::ptrdiff_t(cell(79, 25)));
    console.screen.restore_region(region, short_buffer);
    EXPECT_EQ(console.row(24).substr(77), "abc");
    EXPECT_EQ(console.row(25).substr(77), "x");
}

TEST(TextScreen, GlyphDefineAndReadRoundTrip) {
    TextScreen screen;
    GlyphBlock block{};
    // The first two bytes stay zero and the 32 after them hold the dots. The largest value, 33 * 7
    // = 231, fits in a byte, so no two are alike.
    for (std::size_t i = 2; i < 34; ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(screen.read_glyph(0x7621), GlyphBlock{});
    screen.define_glyph(0x7621, block);
    EXPECT_EQ(screen.read_glyph(0x7621), block);
    EXPECT_EQ(screen.read_glyph(0x7622), GlyphBlock{});
}

TEST(ScreenView, GlyphHalvesReadAsBoxCharactersByTheirArms) {
    GlyphBlock block{};
    auto row = [&](int dot_row, std::uint8_t left, std::uint8_t right) {
        block[std::size_t(2 + dot_row * 2)] = left;
        block[std::size_t(3 + dot_row * 2)] = right;
    };
    // A quarter circle from the right edge down to the bottom edge, then a line across.
    row(7, 0x00, 0x7F);
    // The highest bit is the leftmost dot. In the left half, 01 in row 8 touches the right edge
    // and 08 in rows 9 to 15 reaches the bottom: arms right and down, so ╭. In the right half, 80
    // in row 8 touches the left edge and 7F in row 7 the right edge, so ─.
    row(8, 0x01, 0x80);
    for (int r = 9; r < 16; ++r) row(r, 0x08, 0x00);
    EXPECT_EQ(glyph_half_text(block, false), "╭");
    EXPECT_EQ(glyph_half_text(block, true), "─");
    EXPECT_EQ(glyph_half_text(GlyphBlock{}, false), " ");
}

}  // namespace
}  // namespace velnosta
