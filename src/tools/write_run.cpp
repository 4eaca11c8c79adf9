#include "tools/write_run.h"

#include <vector>

#include "contract/host_words.h"
#include "contract/outcome_line.h"
#include "contract/sjis.h"
#include "contract/visible_text.h"
#include "drives/drives.h"
#include "run/message_area.h"
#include "run/ways_out.h"
#include "tools/write_outcome.h"

namespace velnosta {

namespace {

// Rows 24 and 25 are left to whatever the imaging program printed there.
constexpr ScreenRegion kSavedRegion = {1, 1, 80, 23};
// What became of a write is told on the bottom row, below the restored
// region, in the room contract/outcome_line.h gives it.
constexpr int kOutcomeRow = 25;
// Longer than any path of a host's file names: past that a name is shortened there too.
constexpr std::size_t kClosingLineNameBytes = 4096;

// The status line stands on the top row of the tool's message area.
int status_row(ToolId tool) { return tool_spec(tool).rows.message_top; }

const std::string& file_name(const RunState& run, int k) {
    static const std::string empty;
    return k >= 1 && k <= run.file_count() ? run.files[std::size_t(k - 1)] : empty;
}

const std::string& drive_name(const RunState& run, int d) { return run.drives.names[std::size_t(d)]; }

std::string counter_text(int k, int file_count) {
    return "\x1B[33m[" + std::to_string(k) + "/" + std::to_string(file_count) + "]\x1B[m ";
}

void print_status_line(RunState& run, const std::string& file, const std::string& counter, const std::string& drive) {
    run.platform.position_cursor(1, status_row(run.tool));
    if (run.settings.detailed_display == kOn)
        run.platform.print(sjis("(現在 \x1B[36m") + shown_file_name(file, run.platform.file_names_in_utf8()) + " " +
                           counter + sjis("を ﾄﾞﾗｲﾌﾞ \x1B[33m") + drive + sjis("\x1B[m に書き込み中)\n"));
    else
        run.platform.print("\n");
}

// TRANSLATORS: row 25 after a write, and its line after the end: the image
// file, its drive ("a:"), then what became of the write ("written, verified").
constexpr const char* kWriteTold = N_("%1$s to %2$s %3$s");

// Row 25 after each write: the image, the drive and what became of the
// write, its name shortened first, never the cause or the advice. Green for
// a write done, red for one that failed.
void show_outcome(RunState& run, const std::string& file, const std::string& drive, const CommandResult& result) {
    const bool utf8 = run.platform.file_names_in_utf8();
    const std::string& pattern = sjis(_(kWriteTold));
    const auto told = [&](const std::string& name, bool advice) {
        return host_format(pattern, {name, drive, outcome_words(result, run.imaging_program_note, utf8, advice)});
    };
    // The name gives way first; words too long beside its shortest form go
    // without their advice rather than cut, as the end tells them whole.
    bool advice = true;
    std::size_t around = told({}, advice).size();
    if (around > kOutcomeColumns - kShortestImageName) {
        advice = false;
        around = told({}, advice).size();
    }
    const std::size_t room =
        around < kOutcomeColumns - kShortestImageName ? kOutcomeColumns - around : kShortestImageName;
    const std::string text = told(shown_file_name(file, utf8, room), advice);
    run.platform.position_cursor(1, kOutcomeRow);
    run.platform.clear_to_end_of_line();
    run.platform.print((result.written() ? "\x1B[32m" : "\x1B[31m") + shift_jis_cut(text, kOutcomeColumns) + "\x1B[m");
}

// A termination signal's end before file k: the tally's line says where.
// TRANSLATORS: the file the run was at, of all its files, then the tally
// ("1 written (1 verified), 0 failed").
EarlyEnd broken_off_at(int k) { return {N_("broken off at file %1$s of %2$s: %3$s"), k}; }

// Runs the command that writes file k, `file`, to `drive`. Its result does
// not change the run: it is shown, logged and told again at the end. A
// termination signal while it ran ends the run once it is told: logged, and
// in the closing lines with the writes before it, row 25 left empty below
// the screen they follow.
void run_one_command(RunState& run, const std::string& command, const std::string& file, const std::string& drive,
                     int k) {
    const auto saved = run.platform.save_region(kSavedRegion);
    const CommandResult result = run.platform.run_command(command, {file, drive});
    run.imaging_program_note = run.platform.imaging_program_note();
    run.write_record.results.push_back(result);
    run.write_record.tally = tally_text(run.write_record.results);
    if (run.settings.beep == kOn) run.platform.print("\x07");
    run.platform.restore_region(kSavedRegion, saved);
    run.platform.hide_cursor();
    if (std::string refusal = run.platform.log_command({file, drive, command, result});
        !refusal.empty() && run.log_failure.empty())
        run.log_failure = std::move(refusal);
    const bool ending = run.platform.ending_signal() != 0;
    if (ending) {
        run.platform.position_cursor(1, kOutcomeRow);
        run.platform.clear_to_end_of_line();
    } else {
        show_outcome(run, file, drive, result);
    }
    // The end tells every write, so that which disk took which image stays
    // on the screen; a failure with what its reason adds. The name is whole
    // unless it is longer than any path the host's file names make.
    const bool utf8 = run.platform.file_names_in_utf8();
    const HostDriveList drives = run.platform.drive_list();
    const DriveBacking* backing = drive.empty() ? nullptr : drives.backing_of(drive[0]);
    run.writes_told.push_back(
        host_format(sjis(_(kWriteTold)), {shown_file_name(file, utf8, kClosingLineNameBytes), drive,
                                          outcome_in_full(result, run.imaging_program_note, utf8,
                                                          backing == nullptr ? std::string_view() : backing->path)}));
    if (ending) run.platform.end_by_signal(closing_lines(run, broken_off_at(k)));
}

// What a termination signal leaves below the screen before file k: what
// became of the writes before it.
void prepare_last_words(RunState& run, int k) { run.platform.set_last_words(closing_lines(run, broken_off_at(k))); }

// The key-wait prompt before batch write k to drive d; ESC ends the run.
void prompt(RunState& run, int k, int d) {
    clear_message_area(run);
    run.platform.position_cursor(1, tool_spec(run.tool).rows.prompt);
    run.platform.print(sjis("ﾄﾞﾗｲﾌﾞ \x1B[33m") + drive_name(run, d) + sjis("\x1B[m に "));
    // The counter's trailing blank is the one before "を".
    run.platform.print("\x1B[36m" + shown_file_name(file_name(run, k), run.platform.file_names_in_utf8()) + " " +
                       counter_text(k, run.file_count()));
    run.platform.print(sjis("を書き込みます\n"));
    run.platform.print(sjis("何かキーを押して下さい(ESCで終了)"));
    // A key typed during the last write must not answer for the next disk.
    run.platform.discard_typed_keys();
    if (run.platform.read_any_key() == Platform::AnyKey::escape) exit_routine(run);
}

// Probes floppy drive d until it is ready. Not ready and write-protected
// show their message and wait for a key; any other status lets the write
// go on, so the check always reads a key before it probes again.
void drive_check(RunState& run, int d) {
    for (;;) {
        const ProbeMessage* message = probe_message(probe(run, d));
        if (message == nullptr) return;
        clear_message_area(run);
        run.platform.position_cursor(1, tool_spec(run.tool).rows.drive_check);
        run.platform.print(probe_message_text(*message, drive_name(run, d)));
        run.platform.print(sjis("何かキーを押して下さい、"));
        run.platform.print(sjis("再開します。(ESCで中断)\n"));
        run.platform.discard_typed_keys();
        if (run.platform.read_any_key() == Platform::AnyKey::escape) exit_routine(run);
    }
}

// The marked drives that exist, in drive order. Without any, the drive
// under the cursor, as the menu's own mark would have given.
std::vector<int> batch_drives(const RunState& run) {
    std::vector<int> drives;
    for (int d = 0; d < kMaxDrives && d < run.drives.count; ++d)
        if (run.drives.marks[std::size_t(d)] == 1) drives.push_back(d);
    if (drives.empty()) drives.push_back(run.selection.cursor_index);
    return drives;
}

// The check's refusal on rows 17 and 18: the image's name and the imaging
// program's few words, on one row where they fit.
void show_image_refusal(RunState& run, const ImageCheck& answer) {
    const bool utf8 = run.platform.file_names_in_utf8();
    const std::string words = shift_jis_cut(visible_text(answer.words), kOutcomeColumns);
    const std::size_t room = kOutcomeColumns > words.size() + 2 ? kOutcomeColumns - words.size() - 2 : 0;
    const std::string name = shown_file_name(answer.image, utf8, kOutcomeColumns - 1);
    clear_message_area(run);
    run.platform.position_cursor(1, kMessageRow);
    if (name.size() <= room)
        run.platform.print(name + ": " + words + "\n");
    else
        run.platform.print(name + ":\n" + words + "\n");
    run.message_pending = true;
}

[[noreturn]] void single_write(RunState& run) {
    const int d = run.selection.cursor_index;
    prepare_last_words(run, 1);
    run_one_command(run, build_command(run, file_name(run, 1), drive_name(run, d), d), file_name(run, 1),
                    drive_name(run, d), 1);
    run.write_record.reached_last_write = true;
    run.platform.clear_screen();
    exit_routine(run);
}

// Files in order, dealt over the marked drives in drive order, cyclically.
[[noreturn]] void batch(RunState& run) {
    const std::vector<int> drives = batch_drives(run);
    const int file_count = run.file_count();
    int k = 0;
    for (;;) {
        for (const int d : drives) {
            ++k;
            if (k == file_count + 1) exit_routine(run);  // an empty file table
            prepare_last_words(run, k);
            if (run.settings.key_wait == kOn) prompt(run, k, d);
            if (run.settings.drive_check && run.drives.is_floppy(d)) drive_check(run, d);
            clear_message_area(run);
            const std::string command = build_command(run, file_name(run, k), drive_name(run, d), d);
            clear_message_area(run);
            print_status_line(run, file_name(run, k), counter_text(k, file_count), drive_name(run, d));
            run_one_command(run, command, file_name(run, k), drive_name(run, d), k);
            run.platform.position_cursor(1, 1);
            if (k == file_count) {
                run.write_record.reached_last_write = true;
                run.platform.clear_screen();
                exit_routine(run);
            }
        }
    }
}

}  // namespace

bool images_writable(RunState& run) {
    const int file_count = run.file_count();
    if (file_count == 0) return true;
    // Dealt as the write run deals them, each with the command it will run.
    const std::vector<int> drives = batch_drives(run);
    std::vector<PlannedWrite> writes;
    for (int k = 1; k <= file_count; ++k) {
        const int d = drives[std::size_t(k - 1) % drives.size()];
        writes.push_back(
            {file_name(run, k), drive_name(run, d), build_command(run, file_name(run, k), drive_name(run, d), d)});
    }
    bool progress_shown = false;
    const auto progress = [&](std::string_view text) {
        progress_shown = true;
        run.platform.position_cursor(1, kMessageRow);
        run.platform.clear_to_end_of_line();
        run.platform.print(std::string(text));
    };
    const ImageCheck answer = run.platform.check_images(tool_command(run.tool).program, writes, progress);
    if (progress_shown) {
        run.platform.position_cursor(1, kMessageRow);
        run.platform.clear_to_end_of_line();
    }
    switch (answer.outcome) {
        case ImageCheck::Outcome::passed:
        case ImageCheck::Outcome::not_checked:
            return true;
        case ImageCheck::Outcome::stopped:
            return false;
        case ImageCheck::Outcome::broken:
            break_handler(run);
        case ImageCheck::Outcome::refused:
            show_image_refusal(run, answer);
            return false;
    }
    return false;
}

void write_run(RunState& run) {
    const int cursor = run.selection.cursor_index;
    print_status_line(run, file_name(run, 1), counter_text(1, 1), drive_name(run, cursor));
    if (!run.selection.any_marked()) single_write(run);
    batch(run);
}

}  // namespace velnosta
