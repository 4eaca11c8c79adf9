#include <array>
#include <string>

#include "contract/sjis.h"
#include "contract/visible_text.h"
#include "menu/menu.h"
#include "version.h"

namespace velnosta {

namespace {

// A 40-byte glyph block from its 16 dot rows (left byte high): two zero
// bytes, the rows, six zero bytes.
constexpr GlyphBlock glyph_block(const std::array<std::uint16_t, 16>& dot_rows) {
    GlyphBlock block{};
    for (std::size_t row = 0; row < dot_rows.size(); ++row) {
        block[2 + row * 2] = static_cast<std::uint8_t>(dot_rows[row] >> 8);
        block[3 + row * 2] = static_cast<std::uint8_t>(dot_rows[row] & 0xFF);
    }
    return block;
}

// Rounded box corners for JIS 0x7621..0x7624: a quarter circle joining a
// line on dot row 7 to a line on dot column 4 (left) or 12 (right).
// clang-format off
constexpr std::array<GlyphBlock, kGlyphCount> kFrameGlyphs = {
    glyph_block({0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x007F,     // top-left
                 0x0180, 0x0200, 0x0400, 0x0400, 0x0800, 0x0800, 0x0800, 0x0800}),
    glyph_block({0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0xFF00,     // top-right
                 0x00C0, 0x0020, 0x0010, 0x0010, 0x0008, 0x0008, 0x0008, 0x0008}),
    glyph_block({0x0800, 0x0800, 0x0800, 0x0400, 0x0400, 0x0200, 0x0180, 0x007F,     // bottom-left
                 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000}),
    glyph_block({0x0008, 0x0008, 0x0008, 0x0010, 0x0010, 0x0020, 0x00C0, 0xFF00,     // bottom-right
                 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000}),
};
// clang-format on

// The PC-98 ruled lines (half-width, two bytes each) and the frame glyphs.
constexpr std::string_view kHorizontal = "\x86\x43";
constexpr std::string_view kVertical = "\x86\x45";
constexpr std::string_view kSquareTopLeft = "\x86\x4F";
constexpr std::string_view kSquareTopRight = "\x86\x53";
constexpr std::string_view kSquareBottomLeft = "\x86\x57";
constexpr std::string_view kSquareBottomRight = "\x86\x5B";
constexpr std::string_view kRoundTopLeft = "\xEB\x9F";
constexpr std::string_view kRoundTopRight = "\xEB\xA0";
constexpr std::string_view kRoundBottomLeft = "\xEB\xA1";
constexpr std::string_view kRoundBottomRight = "\xEB\xA2";

// Every border is 26 cells: the ruled corners take one cell, the glyph
// corners two.
constexpr int kSquareRun = 24;
constexpr int kRoundRun = 22;

std::string horizontal_run(int count) {
    std::string run;
    for (int i = 0; i < count; ++i) run += kHorizontal;
    return run;
}

std::string top_border(std::int16_t waku) {
    if (waku == 0)
        return "\n" + std::string(kSquareTopLeft) + horizontal_run(kSquareRun) + std::string(kSquareTopRight) + "  \n";
    return "\n" + std::string(kRoundTopLeft) + horizontal_run(kRoundRun) + std::string(kRoundTopRight) + "  \n";
}

std::string bottom_border(std::int16_t waku) {
    if (waku == 0)
        return std::string(kSquareBottomLeft) + horizontal_run(kSquareRun) + std::string(kSquareBottomRight) + "\t\n";
    return std::string(kRoundBottomLeft) + horizontal_run(kRoundRun) + std::string(kRoundBottomRight) + "\t\n";
}

}  // namespace

void install_frame_glyphs(RunState& run) {
    for (std::size_t i = 0; i < kFrameGlyphCodes.size(); ++i)
        run.platform.define_glyph(kFrameGlyphCodes[i], kFrameGlyphs[i]);
}

void draw_menu_screen(RunState& run) {
    Platform& platform = run.platform;
    platform.position_cursor(1, 1);
    platform.print(std::string("velnosta.exe Ver ") + kVersion + "\n\n");
    platform.print(tool_spec(run.tool).header_name);

    // With an empty file table the name is empty and the count -1.
    const std::string first_file =
        run.files.empty() ? std::string() : shown_file_name(run.files.front(), platform.file_names_in_utf8());
    platform.print(sjis("FILE:[") + first_file + sjis(" (他ﾌｧｲﾙ ") + std::to_string(run.file_count() - 1) +
                   sjis(" 個)]"));
    if (run.settings.drive_check) platform.print("  (drive check)");

    platform.print(top_border(run.settings.waku));
    for (int i = 0; i < run.drives.count; ++i)
        platform.print(std::string(kVertical) + run.drives.unmarked_labels[std::size_t(i)] + std::string(kVertical) +
                       "\n");
    platform.print(bottom_border(run.settings.waku));
}

void clear_panel_area(RunState& run) {
    for (int row = 4; row <= 13; ++row) {
        run.platform.position_cursor(31, row);
        run.platform.clear_to_end_of_line();
    }
}

}  // namespace velnosta
