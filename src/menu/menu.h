#pragma once
// The menu screen: layout and frame glyphs, the drive list and its marks,
// the option panel, the preferences panel and the key loop.

#include <cstdint>
#include <string>
#include <string_view>

#include "run/message_area.h"
#include "run/run_state.h"

namespace velnosta {

// Layout.
void install_frame_glyphs(RunState& run);
void draw_menu_screen(RunState& run);
void clear_panel_area(RunState& run);
// Room for the file line with its count and "(drive check)" on one row;
// names of an 8.3 path with a directory fit whole.
// Drive list.
void row_redraw(RunState& run, int old_row, int new_row);
void mark_toggle(RunState& run);
// Writes a Shift-JIS text in one colour straight into text video memory;
// x and y are cells from 0. At most 80 text bytes; no clipping or wrapping
// at the right edge, but nothing is written past the end of the planes.
void text_vram_write(TextPlanes& planes, int x, int y, int colour, std::string_view sjis_text);
// Row 25, the host's line, one column short of the last, where the console
// would scroll: what stands behind the highlighted drive and its
// state, judged anew with `judge_again` (never waited for). Written straight
// into text video memory, so that no console output moves or scrolls.
void show_drive_line(RunState& run, bool judge_again);
inline constexpr std::size_t kDriveLineColumns = 79;
// Blanks row 25 before the write run, which tells its outcomes there.
void clear_drive_line(RunState& run);

// Option panel.
void option_panel_draw(RunState& run);
void letter_toggle(RunState& run, std::uint8_t key);
// Shows the value of the option on panel row `row` (from 0) anew, in cyan.
void option_value_redraw(RunState& run, int row);

// Preferences panel.
void open_preferences_panel(RunState& run);
// Repaints the field of the old value normally and that of the new value
// reversed, on panel row k (1 to 3).
void field_redraw(RunState& run, int old_value, int new_value, int k);

// The key loop; returns when Enter is accepted.
void menu_key_loop(RunState& run);
// The checks Enter runs; true when the loop may hand over to the write run.
bool enter_validation(RunState& run);

}  // namespace velnosta
