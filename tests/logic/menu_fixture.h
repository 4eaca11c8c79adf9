#pragma once
// Helpers for the menu and run tests: a whole run of the program over a
// scripted host, and a bare run state for driving one menu routine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "drives/drives.h"
#include "menu/menu.h"
#include "platform/screen_view.h"
#include "run/menu_keys.h"
#include "support/scripted_host.h"
#include "support/test_support.h"

namespace velnosta::menu_test {

inline void set_drive_bytes(ScriptedHost& host, const std::vector<std::uint8_t>& bytes) {
    host.drives.bytes = {};
    for (std::size_t i = 0; i < bytes.size(); ++i) host.drives.bytes[i] = bytes[i];
}

using testing::trimmed;

// What the cells from `from` to `to` (columns, 1-based) read as.
inline std::string cells_text(TextScreen& screen, int row, int from, int to) {
    const ViewRow cells = view_row(screen, row);
    std::string text;
    for (int column = from; column <= to; ++column) text += cells[std::size_t(column - 1)].text;
    return text;
}

inline std::uint8_t attribute_at(TextScreen& screen, int column, int row) {
    return screen.planes.attributes[TextScreen::cell_offset(column, row)];
}
inline int colour_at(TextScreen& screen, int column, int row) {
    return text_attribute::colour_of(attribute_at(screen, column, row));
}
inline bool reversed_at(TextScreen& screen, int column, int row) {
    return (attribute_at(screen, column, row) & text_attribute::kReverse) != 0;
}

// The whole program, started with a configuration, drive bytes and a key
// script, run until it ends or waits for a key the script does not hold.
struct ProgramRun {
    ScriptedHost host;
    Platform platform{host};
    int status = -1;
    bool waited_for_key = false;

    explicit ProgramRun(std::string configuration = "", std::vector<std::uint8_t> drive_bytes = {0x90, 0x91}) {
        host.files["VELNOSTA.CFG"] = std::move(configuration);
        set_drive_bytes(host, drive_bytes);
    }

    ProgramRun& start(const std::vector<std::string>& files = {"GAME.DCP"}) {
        std::vector<std::string> arguments{"velnosta"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        try {
            status = run_program(platform, arguments);
        } catch (const KeysExhausted&) {
            waited_for_key = true;
        }
        return *this;
    }

    TextScreen& screen() { return platform.screen(); }
    std::string row(int r) { return trimmed(row_text(platform.screen(), r)); }
    // The codes the cursor-up key gives now: "\x0B" once the keys are back.
    std::string cursor_up_codes() const { return platform.function_keys().codes_of(key_number::kCursorUp); }
};

// A run state with the screen open and a drive table, for calling one menu
// routine directly.
struct MenuState {
    ScriptedHost host;
    Platform platform{host};
    RunState run{platform, {"velnosta"}};

    explicit MenuState(const std::vector<std::uint8_t>& drive_bytes = {0x90, 0x91}) {
        platform.open_screen();
        remap_cursor_keys(platform);  // as the run flow does at start-up
        set_drive_bytes(host, drive_bytes);
        scan_drive_list(host.drives.bytes, run.drives);
    }

    void set_files(int count) {
        run.files.clear();
        for (int i = 1; i <= count; ++i) run.files.push_back("DISK" + std::to_string(i) + ".HDM");
    }
    void mark(int index) {
        run.drives.marks[std::size_t(index)] = 1;
        ++run.selection.marked_count;
    }
    // Runs the key loop over the script; true when it returned (Enter accepted).
    bool loop_returns() {
        try {
            menu_key_loop(run);
            return true;
        } catch (const KeysExhausted&) {
            return false;
        }
    }
    std::string row(int r) { return trimmed(row_text(platform.screen(), r)); }
};

}  // namespace velnosta::menu_test
