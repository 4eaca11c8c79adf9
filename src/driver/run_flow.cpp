#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "driver/driver.h"
#include "drives/drives.h"
#include "menu/menu.h"
#include "platform/sjis.h"
#include "platform/visible_text.h"
#include "tools/write_run.h"
#include "version.h"

namespace velnosta {

namespace {

constexpr int kExitStatus = 1;

struct CursorKeyRemap {
    int key_number;
    std::uint8_t code;
};
// Every key loop of the program expects these codes; installed in this order.
constexpr std::array<CursorKeyRemap, 4> kCursorKeyRemap = {{
    {key_number::kCursorUp, 0x05},
    {key_number::kCursorDown, 0x18},
    {key_number::kCursorRight, 0x04},
    {key_number::kCursorLeft, 0x11},
}};

void write_function_keys_back(RunState& run) {
    run.platform.function_key_transfer(kWriteAllKeys, run.function_key_save);
}

}  // namespace

std::string usage_text() {
    std::string text = "velnosta.exe Ver ";
    text += kVersion;
    text += "\n\n";
    text += "use:velnosta.exe [Floppy Image file] [file...]\n";
    text += "    velnosta.exe [LST file]\n\n";
    text += "Floppy Image File: ZOLKA.exe   HDM,DCP,HD5,HD9,DD6,DD9,HDB,DDB\n";
    text += "                   DCP  .exe   DCP\n";
    text += "                   DCU  .com   DCU\n";
    text += "                   DK   .exe   2HD\n";
    text += "                   DLH  .exe   DLZ\n";
    text += "                   DUP98.exe   DUP\n";
    text += "                   VFL  .exe   VFL\n";
    return text;
}

void refuse_start(RunState& run, std::string_view sjis_message) {
    run.platform.print(sjis_message);
    write_function_keys_back(run);
    run.platform.end_program(kExitStatus);
}

namespace {
// Missing, or there but not to be read by this user: the file is not found for the program.
bool counts_as_not_found(int error) { return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM; }

std::string cannot_find(std::string_view name) { return "Can't find '" + visible_text(name) + "' file\n"; }
}  // namespace

TextFile open_start_file(RunState& run, std::string_view name, FileSearch where) {
    const auto path = run.platform.find_file(name, where);
    if (!path) refuse_start(run, cannot_find(name));
    Platform::OpenedText opened = run.platform.open_text_file(*path);
    if (!opened.file) {
        if (counts_as_not_found(opened.error)) refuse_start(run, cannot_find(name));
        refuse_unreadable(run, name, opened.error);
    }
    return std::move(*opened.file);
}

void refuse_unreadable(RunState& run, std::string_view name, int error) {
    refuse_start(run, "Can't read '" + visible_text(name) + "' file: " + std::strerror(error) + "\n");
}

void exit_routine(RunState& run) {
    write_function_keys_back(run);
    for (std::size_t i = 0; i < kFrameGlyphCodes.size(); ++i)
        run.platform.define_glyph(kFrameGlyphCodes[i], run.glyph_slots[i]);
    run.platform.end_program(kExitStatus);
}

void break_handler(RunState& run) {
    clear_message_area(run);
    run.platform.position_cursor(1, 17);
    run.platform.print(sjis("強制終了します\n"));
    write_function_keys_back(run);
    run.platform.end_program(kExitStatus);
}

void start_up(RunState& run) {
    Platform& platform = run.platform;
    platform.function_key_transfer(kReadAllKeys, run.function_key_save);
    for (const auto& remap : kCursorKeyRemap) {
        const std::array<std::uint8_t, 6> definition = {remap.code, 0, 0, 0, 0, 0};
        platform.assign_key(remap.key_number, definition);
    }
    if (run.arguments.size() <= 1) {
        platform.print(usage_text());
        write_function_keys_back(run);
        platform.end_program(kExitStatus);
    }
    platform.install_break_handler([&run] { break_handler(run); });
    read_configuration(run);
    discover_drives(run);
    classify(run);
    fill_file_table(run);

    if (const std::string refusal = platform.open_screen(); !refusal.empty()) refuse_start(run, refusal + "\n");

    for (std::size_t i = 0; i < kFrameGlyphCodes.size(); ++i)
        run.glyph_slots[i] = platform.read_glyph(kFrameGlyphCodes[i]);
    install_frame_glyphs(run);
    platform.hide_cursor();
    platform.clear_screen();
    draw_menu_screen(run);
    option_panel_draw(run);
    row_redraw(run, 1, 0);
    menu_key_loop(run);
    write_run(run);
}

int run_program(Platform& platform, std::vector<std::string> arguments) {
    RunState run(platform, std::move(arguments));
    try {
        start_up(run);
    } catch (const ProgramEnd& end) {
        return end.status;
    } catch (const std::bad_alloc&) {
        // Nothing of the run can go on: keys and terminal given back, then the message.
        write_function_keys_back(run);
        platform.give_up("velnosta: out of memory\n");
    }
    return kExitStatus;
}

}  // namespace velnosta
