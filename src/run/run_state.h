#pragma once
// Everything one run of the program owns: the settings, the tables, the
// selection and the save areas. A run starts with the values below and ends
// through the exit routine or the break handler.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "run/catalogue.h"

namespace velnosta {

// Key-wait, detailed display and beep: not set by the configuration file,
// on or off, stored as the configuration reader writes them. Not set counts
// as off wherever the program tests for on.
enum OnOffSetting : std::int16_t { kNotSet = 0, kOn = 1, kOff = 2 };

struct GeneralSettings {
    OnOffSetting key_wait = kNotSet;
    OnOffSetting detailed_display = kNotSet;
    OnOffSetting beep = kOn;
    std::int16_t key3 = 3;
    std::int16_t waku = 1;
    std::int16_t cursor = 1;
    std::int16_t color = 5;
    std::int16_t dcp = 1;
    bool drive_check = false;
    bool move = true;
};

struct DriveTable {
    std::int16_t count = 0;
    std::array<std::string, kMaxDrives> names;  // "a:" .. "z:"
    std::array<std::string, kMaxDrives> unmarked_labels;
    std::array<std::string, kMaxDrives> marked_labels;
    std::array<std::int16_t, kMaxDrives> marks{};
    std::int16_t first_ram_disk_index = 0;

    bool is_floppy(int index) const { return index < first_ram_disk_index; }
    const std::string& label(int index) const {
        return marks[std::size_t(index)] ? marked_labels[std::size_t(index)] : unmarked_labels[std::size_t(index)];
    }
};

struct Selection {
    std::int16_t cursor_index = 0;
    std::int16_t previous_index = 0;
    std::int16_t marked_count = 0;

    bool any_marked() const { return marked_count != 0; }
};

// What the write run did, kept for its end: what each command became, in
// the order run, and whether the run reached its last write.
struct WriteRunRecord {
    std::vector<CommandResult> results;
    bool reached_last_write = false;
    std::string tally;  // "3 written (2 verified), 1 failed", once a command has run
};

inline constexpr int kMaxFiles = 99;
inline constexpr int kGlyphCount = 4;
inline constexpr std::array<std::uint16_t, kGlyphCount> kFrameGlyphCodes = {0x7621, 0x7622, 0x7623, 0x7624};
inline constexpr std::size_t kFunctionKeySaveBytes = 772;

struct RunState {
    RunState(Platform& platform_, std::vector<std::string> arguments_)
        : platform(platform_), arguments(std::move(arguments_)) {}

    Platform& platform;
    std::vector<std::string> arguments;  // arguments[0] is the program

    GeneralSettings settings;
    OptionSettings options;

    ToolId tool = ToolId::zolka;
    std::int16_t image_family = 0;
    bool list_file_mode = false;
    std::vector<std::string> files;  // entry k is files[k - 1]
    int file_count() const { return static_cast<int>(files.size()); }

    DriveTable drives;
    Selection selection;
    bool message_pending = false;
    // Enter's check of the images, which the write run gives (it deals the
    // files out and composes the commands): true when every one can be
    // written; false keeps the menu, with its message shown. None: no check.
    std::function<bool(RunState&)> images_check;

    std::int16_t preferences_row = 1;  // the preferences panel's row, kept while it is open

    WriteRunRecord write_record;
    // What the write run tells once the terminal is given back: what became
    // of each write, in order (a failure with what its reason adds on a line
    // of its own), why the command log could not be written, and why the
    // commands ran without velnosta's own imaging program on PATH.
    std::vector<std::string> writes_told;
    std::string log_failure;
    std::string imaging_program_note;

    std::array<std::uint8_t, kFunctionKeySaveBytes> function_key_save{};
    std::array<GlyphBlock, kGlyphCount> glyph_slots{};
};

}  // namespace velnosta
