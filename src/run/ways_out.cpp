/*
 * Ends a run: every path writes the function keys back from the save area in the run state before
 * its last platform call. Only the exit routine also redefines the frame glyphs, and it takes its
 * status and closing text from the write record. The other paths fail outright or use the caller's
 * status. The write run also calls closing_lines itself, for an end by signal.
 */
#include "run/ways_out.h"

#include <algorithm>

#include "contract/host_words.h"
#include "contract/sjis.h"
#include "run/message_area.h"

namespace velnosta {

namespace {

void write_function_keys_back(RunState& run) {
    run.platform.function_key_transfer(kWriteAllKeys, run.function_key_save);
}

}  // namespace

int exit_status(const RunState& run) {
    const WriteRunRecord& record = run.write_record;
    // With no results this is true, so a quit before any write fails only through
    // reached_last_write.
    const bool all_succeeded = std::all_of(record.results.begin(), record.results.end(),
                                           [](const CommandResult& result) { return result.written(); });
    return record.reached_last_write && all_succeeded ? kSuccessStatus : kFailureStatus;
}

void refuse_start(RunState& run, std::string_view sjis_message) {
    run.platform.print_error(sjis_message);
    write_function_keys_back(run);
    run.platform.end_program(kFailureStatus);
}

void leave_with_text(RunState& run, std::string_view sjis_text, int status) {
    run.platform.print(sjis_text);
    write_function_keys_back(run);
    run.platform.end_program(status);
}

std::string closing_lines(const RunState& run, EarlyEnd early_end) {
    std::string lines;
    for (const std::string& write : run.writes_told) lines += "velnosta: " + write + "\n";
    // Without a result there is no tally, so ESC at file 1 adds no line, even with a pattern
    // given.
    if (!run.write_record.results.empty())
        lines +=
            "velnosta: " +
            (early_end.pattern == nullptr ? run.write_record.tally
                                          : host_format(sjis(_(early_end.pattern)),
                                                        {std::to_string(early_end.file),
                                                         std::to_string(run.file_count()), run.write_record.tally})) +
            "\n";
    if (!run.log_failure.empty()) lines += "velnosta: " + run.log_failure + "\n";
    if (!run.imaging_program_note.empty()) lines += "velnosta: " + run.imaging_program_note + "\n";
    return lines;
}

void exit_routine(RunState& run) {
    write_function_keys_back(run);
    // Slot i belongs to code i; both arrays have kGlyphCount entries.
    for (std::size_t i = 0; i < kFrameGlyphCodes.size(); ++i)
        run.platform.define_glyph(kFrameGlyphCodes[i], run.glyph_slots[i]);
    // What became of the writes stays in the terminal after the last screen
    // is left; a run that ends at a prompt (ESC) says where.
    const WriteRunRecord& record = run.write_record;
    // TRANSLATORS: the file the run was at, of all its files, then the tally
    // ("1 written (1 verified), 0 failed").
    constexpr const char* kEndedByEscape = N_("ended by ESC at file %1$s of %2$s: %3$s");
    // Each command run adds one result, so ESC at the prompt after two writes gives 2 + 1, file 3.
    const EarlyEnd early_end =
        record.reached_last_write ? EarlyEnd{} : EarlyEnd{kEndedByEscape, static_cast<int>(record.results.size()) + 1};
    run.platform.end_program(exit_status(run), closing_lines(run, early_end));
}

void break_handler(RunState& run) {
    // Clearing comes first, or it could blank the notice.
    clear_message_area(run);
    run.platform.position_cursor(1, kMessageRow);
    run.platform.print(sjis("強制終了します\n"));
    write_function_keys_back(run);
    run.platform.end_program(kFailureStatus);
}

void out_of_memory(RunState& run, std::string_view sjis_words) {
    // The save area is a fixed array inside the run state, so it already exists when memory runs
    // out.
    write_function_keys_back(run);
    run.platform.give_up(sjis_words);
}

}  // namespace velnosta
