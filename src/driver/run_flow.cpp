#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "contract/folded_lines.h"
#include "contract/host_words.h"
#include "contract/imaging_commands.h"
#include "contract/sjis.h"
#include "contract/visible_text.h"
#include "driver/driver.h"
#include "drives/drives.h"
#include "menu/menu.h"
#include "run/menu_keys.h"
#include "tools/write_run.h"
#include "version.h"

namespace velnosta {

namespace {
// Missing, or there but not to be read by this user: the file is not found for the program.
bool counts_as_not_found(int error) { return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM; }

// The configuration's refusal names every place it was looked for in.
std::string cannot_find(RunState& run, std::string_view name, FileSearch where) {
    std::string text = "Can't find '" + visible_text(name) + "' file\n";
    if (where != FileSearch::configuration) return text;
    if (const std::string places = run.platform.configuration_places(); !places.empty())
        text += sjis(_("velnosta looked for it in:")) + "\n" + places;
    return text;
}

// Alone on the command line, these ask for a text instead of a run.
bool asks_for_help(std::string_view argument) { return argument == "--help" || argument == "-h"; }
bool asks_for_version(std::string_view argument) { return argument == "--version"; }
bool asks_for_drives(std::string_view argument) { return argument == "--drives"; }

// How long --drives waits for the judgement of one drive before it says
// that its state is not known yet.
constexpr int kDrivesPatienceMilliseconds = 3000;
// --drives shortens no path.
constexpr std::size_t kDrivesColumns = 4096;

// The drive table a run would use, configured or detected, one line a
// drive as the menu's bottom row words it; without a drive, a refusal.
[[noreturn]] void list_drives(RunState& run) {
    discover_drives(run);
    std::string text;
    for (int i = 0; i < run.drives.count; ++i)
        text +=
            run.platform
                .describe_drive(run.drives.names[std::size_t(i)][0], kDrivesColumns, true, kDrivesPatienceMilliseconds)
                .text +
            "\n";
    leave_with_text(run, text, kSuccessStatus);
}
}  // namespace

TextFile open_start_file(RunState& run, std::string_view name, FileSearch where) {
    const auto path = run.platform.find_file(name, where);
    if (!path) refuse_start(run, cannot_find(run, name, where));
    Platform::OpenedText opened = run.platform.open_text_file(*path);
    if (!opened.file) {
        if (counts_as_not_found(opened.error)) refuse_start(run, cannot_find(run, name, where));
        refuse_unreadable(run, name, opened.error);
    }
    return std::move(*opened.file);
}

void refuse_unreadable(RunState& run, std::string_view name, int error) {
    // TRANSLATORS: the file, then what the C library says of why it cannot be read.
    refuse_start(
        run, host_format(sjis(_("Can't read '%1$s' file: %2$s")), {visible_text(name), std::strerror(error)}) + "\n");
}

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

namespace {

constexpr std::size_t kHelpColumns = 79;

// "ZOLKA", "DUP98": a program's name as the usage text writes it.
std::string upper_case(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// What velnosta's own imaging program writes for each program, from the rows
// both programs read: the programs of one reader together, in their order.
std::string own_imager_text() {
    std::string text = sjis(_("velnosta's own imaging program, velnosta-imager, writes on this host, for")) + "\n";
    std::vector<ImageReader> readers;
    for (const ToolCommand& command : tool_commands())
        if (std::find(readers.begin(), readers.end(), command.reader) == readers.end())
            readers.push_back(command.reader);
    // The programs whose files it cannot read come last.
    std::stable_partition(readers.begin(), readers.end(),
                          [](ImageReader reader) { return reader_files(reader) != nullptr; });
    for (const ImageReader reader : readers) {
        std::vector<Said> names;
        for (const ToolCommand& command : tool_commands())
            if (command.reader == reader) names.emplace_back(upper_case(command.program));
        const ReaderFiles* files = reader_files(reader);
        const std::string written =
            files != nullptr ? std::string(host_words(files->files))
                             : _("nothing, their formats having no public description (the real program goes on "
                                 "PATH in its place)");
        // TRANSLATORS: the programs' names ("ZOLKA, DCP and DCU"), then what velnosta-imager writes for them.
        const std::string line =
            host_format(sjis(_("%1$s: %2$s")), {sjis(listed(names, ListEnd::and_).local), sjis(written)});
        text += folded_lines(line, kHelpColumns, "  ", "    ");
    }
    return text;
}

}  // namespace

std::string help_text(std::string_view configuration_places, const std::optional<std::string>& configuration) {
    std::string text = usage_text();
    text += "\n";
    text += own_imager_text();
    text += "\n";
    text +=
        sjis(_("Alone on the command line:\n"
               "  -h, --help   this text\n"
               "  --version    the version\n"
               "  --drives     the drives a run would use, what backs each and its state\n"
               "Any other argument is an image file or a list file (an image named -h: ./-h)."));
    text += "\n\n";
    text += sjis(_("The configuration, VELNOSTA.CFG, is looked for in:"));
    text += "\n";
    text += configuration_places;
    // TRANSLATORS: the configuration file a run would read, its path.
    text += configuration ? host_format(sjis(_("A run here would read %1$s.")), {*configuration})
                          : sjis(_("A run here would find none, and refuse to start."));
    text += "\n\n";
    text +=
        sjis(_("The drives: VELNOSTA_DRIVES names each one's letter, PC-98 device address and what\n"
               "backs it, as in VELNOSTA_DRIVES=\"a:90=/dev/fd0,b:91=/dev/sdb,c:92=gw:A\". Unset,\n"
               "/dev/fd0 to /dev/fd3 and the USB floppy drives are detected."));
    text += "\n\n";
    text += sjis(_("Manual pages: velnosta(1), velnosta-imager(1)."));
    text += "\n";
    return text;
}

std::string version_text() { return std::string("velnosta ") + kVersion + "\n"; }

void start_up(RunState& run) {
    Platform& platform = run.platform;
    platform.function_key_transfer(kReadAllKeys, run.function_key_save);
    remap_cursor_keys(platform);
    if (run.arguments.size() <= 1) leave_with_text(run, usage_text(), kFailureStatus);
    if (run.arguments.size() == 2 && asks_for_help(run.arguments[1])) {
        // Looked for, not read: which file a run would read.
        const std::optional<std::string> found = platform.find_file(kConfigurationName, FileSearch::configuration);
        constexpr std::size_t kWholePath = 1 << 16;
        leave_with_text(
            run,
            help_text(platform.configuration_places(),
                      found ? std::optional(shown_file_name(*found, platform.file_names_in_utf8(), kWholePath))
                            : std::nullopt) +
                platform.locale_note(),
            kSuccessStatus);
    }
    if (run.arguments.size() == 2 && asks_for_version(run.arguments[1]))
        leave_with_text(run, version_text(), kSuccessStatus);
    if (run.arguments.size() == 2 && asks_for_drives(run.arguments[1])) list_drives(run);
    platform.install_break_handler([&run] { break_handler(run); });
    run.images_check = images_writable;
    read_configuration(run);
    discover_drives(run);
    classify(run);
    fill_file_table(run);
    if (const std::string refusal = platform.image_files_on_drives(run.files); !refusal.empty())
        refuse_start(run, refusal + "\n");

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
    // Ready before they are needed: with no memory left, nothing is looked up or converted.
    const std::string no_memory = sjis(_("velnosta: out of memory")) + "\n";
    try {
        start_up(run);
    } catch (const ProgramEnd& end) {
        return end.status;
    } catch (const std::bad_alloc&) {
        out_of_memory(run, no_memory);
    }
    return kFailureStatus;
}

}  // namespace velnosta
