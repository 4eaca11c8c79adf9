/*
 * Runs a modal panel of three on/off settings over the saved screen area. The panel's loop hands
 * the row in run.preferences_row to a row editor, which reads keys until the user leaves that row,
 * moves run.preferences_row itself and reports whether to close. Edits are held in a working copy
 * and stored when the row is left. Texts go straight to text video memory, while the value fields
 * go through the cursor and attributes.
 */
#include <array>

#include "contract/sjis.h"
#include "menu/menu.h"
#include "platform/control_codes.h"
#include "run/menu_keys.h"

namespace velnosta {

namespace {

constexpr ScreenRegion kPanelRegion = {31, 4, 79, 13};
// Counted from 0, while cursor positions count from 1: cell 30 is cursor column 31, and cell row k
// + 2 is cursor row k + 3.
constexpr int kTextColumnCell = 30;  // cell x of the row texts and labels

struct PreferenceRow {
    OnOffSetting GeneralSettings::*setting;
    const char* label;     // UTF-8
    const char* row_text;  // UTF-8
};

// Panel rows 1 to 3.
constexpr std::array<PreferenceRow, 3> kPreferenceRows = {{
    {&GeneralSettings::key_wait, "毎回ｷｰ入力待ち", "毎回ｷｰ入力待ち:[  on   ] [  off  ]"},
    {&GeneralSettings::detailed_display, "詳  細  表  示", "詳  細  表  示:[  on   ] [  off  ]"},
    {&GeneralSettings::beep, "毎回終了時BEEP", "毎回終了時BEEP:[  on   ] [  off  ]"},
}};

// k runs from 1 to 3; a 0 would turn into a huge index.
const PreferenceRow& preference_row(int k) { return kPreferenceRows[std::size_t(k - 1)]; }

// The fields exist for 1 (on) and 2 (off) only; a value that still holds 0
// has no field, so nothing is painted for it.
const char* field_text(int value) {
    if (value == kOn) return "[  on   ]";
    if (value == kOff) return "[  off  ]";
    return nullptr;
}

void paint_field(RunState& run, int value, int k, int console_attribute) {
    const char* text = field_text(value);
    if (!text) return;
    run.platform.set_attribute(console_attribute);
    // Must match the layout of the row text. The label and its colon fill 15 cells from column 31,
    // so "on" (1) starts at column 46 and "off" (2) at column 56.
    run.platform.position_cursor(value * 10 + 36, k + 3);
    run.platform.attributed_output(text);
}

// Covers only the start of the row text, in the same cells, so the colour marks the active row
// without touching the value fields.
void write_label(RunState& run, int k, int colour) {
    text_vram_write(run.platform.text_video_memory(), kTextColumnCell, k + 2, colour, sjis(preference_row(k).label));
}

// Backspace and ESC have actions of their own because key3 decides, at each key press, whether
// they close the panel.
enum class EditAction {
    next_value,
    previous_value,
    row_down,
    row_up,
    close,
    close_by_backspace,
    close_by_escape,
    suspend,
};

struct EditKey {
    std::uint8_t code;
    EditAction action;
};

constexpr std::array<EditKey, 12> kEditKeys = {{
    {menu_key::kRight, EditAction::next_value},
    {'6', EditAction::next_value},
    {menu_key::kLeft, EditAction::previous_value},
    {'4', EditAction::previous_value},
    {menu_key::kDown, EditAction::row_down},
    {'2', EditAction::row_down},
    {menu_key::kUp, EditAction::row_up},
    {'8', EditAction::row_up},
    {control_code::kEnter, EditAction::close},
    {control_code::kBackspace, EditAction::close_by_backspace},
    {control_code::kEscape, EditAction::close_by_escape},
    // Ctrl-Z, as in the menu: a job-control suspend.
    {control_code::kCtrlZ, EditAction::suspend},
}};

const EditKey* edit_key(std::uint8_t code) {
    for (const auto& key : kEditKeys)
        if (key.code == code) return &key;
    return nullptr;
}

// Which key3 settings let backspace and ESC close the panel.
bool backspace_closes(std::int16_t key3) { return key3 == 1 || key3 == 3; }
bool escape_closes(std::int16_t key3) { return key3 == 2 || key3 == 3; }

// Edits panel row k until the user moves to another row or closes the panel;
// every way out stores the working value. True when the panel closes.
bool row_editor(RunState& run, int k) {
    OnOffSetting& setting = run.settings.*preference_row(k).setting;
    // The fields on screen follow the working value; the setting itself keeps its old value until
    // the row is left.
    OnOffSetting working = setting;
    bool close = false;
    write_label(run, k, kYellow);
    for (bool leave = false; !leave;) {
        const EditKey* key = edit_key(run.platform.read_key_with_break_check());
        if (!key) continue;
        EditAction action = key->action;
        // With key3 at 1, for example, backspace becomes a plain close while ESC stays as it is
        // and is ignored below.
        if ((action == EditAction::close_by_backspace && backspace_closes(run.settings.key3)) ||
            (action == EditAction::close_by_escape && escape_closes(run.settings.key3)))
            action = EditAction::close;
        switch (action) {
            case EditAction::next_value:
                // The ends do not wrap: from off (2) the next value would be 3, so the key does
                // nothing. A working value of 0 steps to on.
                if (working + 1 <= kOff) {
                    field_redraw(run, working, working + 1, k);
                    working = static_cast<OnOffSetting>(working + 1);
                }
                break;
            case EditAction::previous_value:
                if (working - 1 >= kOn) {
                    field_redraw(run, working, working - 1, k);
                    working = static_cast<OnOffSetting>(working - 1);
                }
                break;
            case EditAction::row_down:
                if (k < 3) {
                    // The panel's loop reads this row number for its next editor; the bounds check
                    // keeps it within 1 to 3.
                    ++run.preferences_row;
                    leave = true;
                }
                break;
            case EditAction::row_up:
                if (k > 1) {
                    --run.preferences_row;
                    leave = true;
                }
                break;
            case EditAction::close:
                close = true;
                leave = true;
                break;
            case EditAction::close_by_backspace:
            case EditAction::close_by_escape:
                break;  // key3 does not allow it
            case EditAction::suspend:
                // Neither flag is set, so editing goes on in the same row with the working value
                // kept.
                run.platform.suspend();
                break;
        }
    }
    // Closing with ESC or backspace also comes through here, so no key discards an edit.
    setting = working;
    write_label(run, k, kWhite);
    return close;
}

}  // namespace

// The old value is painted first: when both values are equal, as on opening, the reversed field
// has to be the one that remains.
void field_redraw(RunState& run, int old_value, int new_value, int k) {
    paint_field(run, old_value, k, console_attribute::kWhite);
    paint_field(run, new_value, k, console_attribute::kWhiteReversed);
}

void open_preferences_panel(RunState& run) {
    // Has to be taken before the area is cleared, since it is what the panel puts back on closing.
    const auto saved = run.platform.save_region(kPanelRegion);
    clear_panel_area(run);
    for (int k = 1; k <= 3; ++k)
        text_vram_write(run.platform.text_video_memory(), kTextColumnCell, k + 2, kWhite,
                        sjis(preference_row(k).row_text));
    for (int k = 1; k <= 3; ++k) {
        const std::int16_t value = run.settings.*preference_row(k).setting;
        field_redraw(run, value, value, k);
    }
    // False means a move to another row, so the editor starts again with the updated row number.
    for (bool closed = false; !closed;) closed = row_editor(run, run.preferences_row);
    clear_panel_area(run);
    run.platform.restore_region(kPanelRegion, saved);
    // The next opening starts on the first row again.
    run.preferences_row = 1;
}

}  // namespace velnosta
