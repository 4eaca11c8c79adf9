#include "run/ways_out.h"

#include <algorithm>

#include "platform/sjis.h"
#include "run/message_area.h"

namespace velnosta {

namespace {

void write_function_keys_back(RunState& run) {
    run.platform.function_key_transfer(kWriteAllKeys, run.function_key_save);
}

}  // namespace

int exit_status(const RunState& run) {
    const WriteRunRecord& record = run.write_record;
    const bool all_succeeded = std::all_of(record.results.begin(), record.results.end(),
                                           [](const CommandResult& result) { return result.succeeded(); });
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

void exit_routine(RunState& run) {
    write_function_keys_back(run);
    for (std::size_t i = 0; i < kFrameGlyphCodes.size(); ++i)
        run.platform.define_glyph(kFrameGlyphCodes[i], run.glyph_slots[i]);
    // What failed stays in the terminal after the last screen is left.
    std::string closing_lines;
    for (const std::string& failure : run.failed_writes) closing_lines += "velnosta: " + failure + "\n";
    if (!run.log_failure.empty()) closing_lines += "velnosta: " + run.log_failure + "\n";
    if (!run.imaging_program_note.empty()) closing_lines += "velnosta: " + run.imaging_program_note + "\n";
    run.platform.end_program(exit_status(run), closing_lines);
}

void break_handler(RunState& run) {
    clear_message_area(run);
    run.platform.position_cursor(1, kMessageRow);
    run.platform.print(sjis("強制終了します\n"));
    write_function_keys_back(run);
    run.platform.end_program(kFailureStatus);
}

void out_of_memory(RunState& run) {
    write_function_keys_back(run);
    run.platform.give_up("velnosta: out of memory\n");
}

}  // namespace velnosta
