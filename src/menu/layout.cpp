#include <array>
#include <string>

#include "menu/menu.h"
#include "platform/console_output.h"
#include "platform/sjis.h"
#include "platform/visible_text.h"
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

namespace {

// The length of the UTF-8 character `text` starts with; 0 if it starts with none.
// By hand: iconv tells a character it cannot convert from one that is not
// UTF-8 at all only by errno, and the two are shown differently here.
std::size_t utf8_character_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range, narrower after some leads
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// Valid UTF-8 with at least one character beyond ASCII.
bool is_utf8_beyond_ascii(std::string_view name) {
    bool beyond = false;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = utf8_character_length(name.substr(at));
        if (length == 0) return false;
        beyond = beyond || length > 1;
        at += length;
    }
    return beyond;
}

// A UTF-8 name in Shift-JIS, character by character; a character without a
// Shift-JIS form shows its bytes as \xNN.
std::string utf8_name_in_shift_jis(std::string_view name) {
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        const std::string_view character = name.substr(at, utf8_character_length(name.substr(at)));
        at += character.size();
        const std::string converted = utf8_to_codeset(character, "CP932", "");
        if (!converted.empty()) {
            shown += converted;
            continue;
        }
        shown += escaped_bytes(character);
    }
    return shown;
}

}  // namespace

std::string shown_file_name(std::string_view outside_name, bool names_in_utf8, std::size_t shown_bytes) {
    // For the screen only: a UTF-8 name, as file names are where the locale
    // is UTF-8, in Shift-JIS; then control bytes made visible, so that the
    // shortened text is what shows.
    const bool utf8 = names_in_utf8 && is_utf8_beyond_ascii(outside_name);
    const std::string visible = visible_text(utf8 ? utf8_name_in_shift_jis(outside_name) : std::string(outside_name));
    const std::string_view name = visible;
    constexpr std::string_view kElision = "...";
    if (name.size() <= shown_bytes) return std::string(name);
    // Keep the end, which holds the extension, starting on a character boundary.
    const std::size_t wanted = name.size() - (shown_bytes - kElision.size());
    std::size_t start = 0;
    while (start < wanted) start += is_shift_jis_lead(static_cast<std::uint8_t>(name[start])) ? 2 : 1;
    return std::string(kElision) + std::string(name.substr(std::min(start, name.size())));
}

void clear_panel_area(RunState& run) {
    for (int row = 4; row <= 13; ++row) {
        run.platform.position_cursor(31, row);
        run.platform.clear_to_end_of_line();
    }
}

}  // namespace velnosta
