#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "contract/sjis.h"
#include "drives/drives.h"
#include "menu/menu.h"
#include "platform/control_codes.h"
#include "run/menu_keys.h"
#include "run/ways_out.h"

namespace velnosta {

namespace {

using control_code::kEnter;

void clear_pending_message(RunState& run) {
    if (!run.message_pending) return;
    clear_message_area(run);
    run.message_pending = false;
}

// An empty list gives -1, so down_key does nothing.
int last_row(const RunState& run) { return run.drives.count - 1; }

void open_panel_key(RunState& run) {
    clear_pending_message(run);
    open_preferences_panel(run);
}

// On the top row the key returns before clearing, so a pending message stays. Otherwise the old
// index is saved first, because row_redraw needs it to take the highlight off that row.
void up_key(RunState& run) {
    Selection& sel = run.selection;
    if (sel.cursor_index == 0) return;
    clear_pending_message(run);
    sel.previous_index = sel.cursor_index;
    --sel.cursor_index;
    row_redraw(run, sel.previous_index, sel.cursor_index);
}

void down_key(RunState& run) {
    Selection& sel = run.selection;
    if (sel.cursor_index >= last_row(run)) return;
    clear_pending_message(run);
    sel.previous_index = sel.cursor_index;
    ++sel.cursor_index;
    row_redraw(run, sel.previous_index, sel.cursor_index);
}

// Clearing here, before enter_validation runs, means that a message pending there is a new one.
void enter_key(RunState& run) { clear_pending_message(run); }

[[noreturn]] void quit_key(RunState& run) {
    run.platform.clear_screen();
    exit_routine(run);
}

void space_key(RunState& run) {
    clear_pending_message(run);
    mark_toggle(run);
}

// Ctrl-Z, which the terminal does not turn into a signal here: a job-control
// suspend, as a Unix user expects of it.
void suspend_key(RunState& run) { run.platform.suspend(); }

struct MenuKey {
    std::uint8_t code;
    void (*action)(RunState&);
};

constexpr std::array<MenuKey, 11> kMenuKeys = {{
    {menu_key::kRight, open_panel_key},
    {menu_key::kUp, up_key},
    {'8', up_key},
    {menu_key::kDown, down_key},
    {'2', down_key},
    {kEnter, enter_key},
    {control_code::kEscape, quit_key},
    {'Q', quit_key},
    {'q', quit_key},
    {' ', space_key},
    {control_code::kCtrlZ, suspend_key},
}};

// Any other key may be an option's hotkey: the catalogue knows the current
// tool's letters. A letter leaves a pending message on screen.
void dispatch(RunState& run, std::uint8_t key) {
    for (const auto& entry : kMenuKeys)
        if (entry.code == key) {
            entry.action(run);
            return;
        }
    letter_toggle(run, key);
}

void print_message(RunState& run, std::initializer_list<std::string> texts) {
    run.platform.position_cursor(1, kMessageRow);
    for (const auto& text : texts) run.platform.print(text);
    run.message_pending = true;
}

}  // namespace

bool enter_validation(RunState& run) {
    Selection& sel = run.selection;
    const int files = run.file_count();

    // Some drive would take two files with no prompt between them: no imaging
    // program here waits for the disk to be changed, so each file would be
    // written over the one before. Without a mark the cursor's drive takes them all.
    const int drives = sel.any_marked() ? sel.marked_count : 1;
    if (files > drives && run.settings.key_wait != kOn) {
        print_message(run, {sjis("１ドライブで複数ファイル指定されています\n"), sjis("[毎回ｷｰ入力待ち]をon にするか、"),
                            sjis("VELNOSTA.CFG に -kw=on として下さい\n")});
        return false;
    }

    // Every image read and judged as its command will write it, before the
    // first disk goes in; a refusal leaves the menu as it was.
    if (run.images_check && !run.images_check(run)) return false;

    // Nothing marked and not exactly one file: the cursor's drive becomes the target.
    if (!sel.any_marked() && files != 1) {
        run.drives.marks[std::size_t(sel.cursor_index)] = 1;
        row_redraw(run, sel.cursor_index, sel.cursor_index);
        sel.marked_count = 1;
    }

    // One file: test the drive under the cursor, whichever drive is marked.
    if ((!sel.any_marked() || sel.marked_count == 1) && files == 1) {
        if (run.settings.drive_check && run.drives.is_floppy(sel.cursor_index)) {
            const std::string& name = run.drives.names[std::size_t(sel.cursor_index)];
            if (const ProbeMessage* message = probe_message(probe(run, sel.cursor_index)))
                print_message(run, {probe_message_text(*message, name)});
        }
        if (run.message_pending) return false;
    }
    return true;
}

void menu_key_loop(RunState& run) {
    // Row 25 follows the highlight, and shows a judgement that comes later.
    run.platform.install_news_handler([&run] { show_drive_line(run, false); });
    show_drive_line(run, true);
    for (;;) {
        const std::uint8_t key = run.platform.read_key_with_break_check();
        dispatch(run, key);
        if (key == kEnter && enter_validation(run)) {
            run.platform.install_news_handler({});
            clear_drive_line(run);
            return;
        }
        show_drive_line(run, true);
    }
}

}  // namespace velnosta
