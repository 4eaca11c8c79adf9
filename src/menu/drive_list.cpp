#include <array>

#include "contract/sjis.h"
#include "menu/menu.h"

namespace velnosta {

namespace {

constexpr int kNormalColour = 7;  // white, direct-video style
constexpr int kTextBudget = 80;   // text bytes one writer call may place

bool row_exists(const RunState& run, int row) { return row >= 0 && row < run.drives.count; }

// Label cells of drive row i: cell column 1, cell row i + 4.
void paint_row_direct(RunState& run, int row, int colour) {
    if (!row_exists(run, row)) return;
    text_vram_write(run.platform.text_video_memory(), 1, row + 4, colour, run.drives.label(row));
}

// The label at (2, i + 5) through the console with the given attribute.
void paint_row_console(RunState& run, int row, int console_attribute) {
    if (!row_exists(run, row)) return;
    run.platform.position_cursor(2, row + 5);
    run.platform.set_attribute(console_attribute);
    run.platform.attributed_output(run.drives.label(row));
}

struct CellCode {
    std::uint8_t high;  // the JIS first byte less 0x20
    std::uint8_t low;   // the JIS second byte
};

// Lead byte 0x85 keeps high 0 and only shifts the trail byte. Every other
// pair goes through the Shift-JIS to JIS rule; a cell stores the JIS first
// byte less 0x20, so 0xEB9F becomes JIS 0x7621, cells 0x56 0x21.
CellCode cell_code(std::uint8_t lead, std::uint8_t trail) {
    if (lead == 0x85) return {0x00, static_cast<std::uint8_t>((trail - 0x1F) & 0xFF)};
    const std::uint16_t jis = shift_jis_to_jis(lead, trail);
    return {static_cast<std::uint8_t>(((jis >> 8) - 0x20) & 0xFF), static_cast<std::uint8_t>(jis & 0xFF)};
}

// Row 25 in text video memory: cell row 24, in the columns the write run's
// outcome line has, one short of the last.
constexpr int kDriveLineCellRow = kScreenRows - 1;

// The colour of the words by how they read: the console's own for a drive
// that can be written, and as the write run's outcome line shows a failure,
// red for what the write would refuse.
struct ToneColour {
    DriveTone tone;
    int colour;
};
constexpr std::array<ToneColour, 4> kToneColours = {{
    {DriveTone::unknown, kWhite},
    {DriveTone::ready, kWhite},
    {DriveTone::not_ready, kYellow},
    {DriveTone::refused, kRed},
}};

int tone_colour(DriveTone tone) {
    for (const ToneColour& row : kToneColours)
        if (row.tone == tone) return row.colour;
    return kWhite;
}

void write_drive_line(RunState& run, std::string_view text, int colour) {
    TextPlanes& planes = run.platform.text_video_memory();
    text_vram_write(planes, 0, kDriveLineCellRow, kWhite, std::string(kScreenColumns, ' '));
    text_vram_write(planes, 0, kDriveLineCellRow, colour, text.substr(0, kDriveLineColumns));
}

}  // namespace

void show_drive_line(RunState& run, bool judge_again) {
    const int row = run.selection.cursor_index;
    if (!row_exists(run, row)) return;
    const std::string& name = run.drives.names[std::size_t(row)];
    const DriveDescription words = run.platform.describe_drive(name[0], kDriveLineColumns, judge_again);
    run.platform.set_bottom_row_transient(true);
    write_drive_line(run, words.text, tone_colour(words.tone));
}

void clear_drive_line(RunState& run) {
    write_drive_line(run, "", kWhite);
    run.platform.set_bottom_row_transient(false);
}

void row_redraw(RunState& run, int old_row, int new_row) {
    if (run.settings.cursor != 0) {
        paint_row_direct(run, old_row, kNormalColour);
        paint_row_direct(run, new_row, run.settings.color);
    } else {
        paint_row_console(run, old_row, console_attribute::kWhite);
        paint_row_console(run, new_row, console_attribute::kWhiteReversed);
    }
}

void mark_toggle(RunState& run) {
    Selection& sel = run.selection;
    auto& mark = run.drives.marks[std::size_t(sel.cursor_index)];
    if (mark == 1) {
        mark = 0;
        --sel.marked_count;
    } else {
        mark = 1;
        ++sel.marked_count;
    }
    const int last_row = run.drives.count - 1;
    if (sel.cursor_index != last_row && run.settings.move) {
        sel.previous_index = sel.cursor_index;
        ++sel.cursor_index;
    }
    row_redraw(run, sel.previous_index, sel.cursor_index);
}

void text_vram_write(TextPlanes& planes, int x, int y, int colour, std::string_view sjis_text) {
    long offset = (long{y} * kScreenColumns + x) * 2;
    const auto attribute = static_cast<std::uint8_t>((colour * 32 + 1) & 0xFF);
    const auto fits = [&](long bytes) { return offset >= 0 && offset + bytes <= long{kPlaneBytes}; };
    int budget = kTextBudget;
    std::size_t next = 0;
    const auto take = [&]() -> std::uint8_t {
        return next < sjis_text.size() ? static_cast<std::uint8_t>(sjis_text[next++]) : std::uint8_t{0};
    };

    for (;;) {
        const std::uint8_t b = take();
        if (b == 0 || --budget < 0) return;
        if (is_shift_jis_lead(b)) {
            const std::uint8_t t = take();
            if (t == 0 || --budget < 0) return;
            if (!fits(4)) return;  // a character that would pass the end of the planes
            const CellCode code = cell_code(b, t);
            const auto at = std::size_t(offset);
            planes.characters[at] = code.high;
            planes.characters[at + 1] = static_cast<std::uint8_t>(code.low & 0x7F);
            planes.characters[at + 2] = code.high;
            planes.characters[at + 3] = static_cast<std::uint8_t>(code.low | kRightHalfBit);
            for (std::size_t i = 0; i < 4; ++i) planes.attributes[at + i] = attribute;
            offset += 4;
        } else {
            if (!fits(2)) return;
            // The odd bytes of the cell stay as they were.
            planes.characters[std::size_t(offset)] = b;
            planes.attributes[std::size_t(offset)] = attribute;
            offset += 2;
        }
    }
}

}  // namespace velnosta
