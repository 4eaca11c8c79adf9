#pragma once
// Every way out of a run: the exit routine, a start-up refusal, the texts
// that end the run before the screen is taken over, and the break handler.

#include <string>
#include <string_view>

#include "run/run_state.h"

namespace velnosta {

// The status a run that ends through the exit routine ends with: success
// only where the write run reached its last write and every command it ran
// wrote its image (CommandResult::written); a failure on every other way (a quit, ESC at a prompt, an
// empty file table, a failed write).
int exit_status(const RunState& run);

// Where a run ended before its last write: a pattern marked N_ whose places
// are the file it ended at, the run's files and the tally ("ended by ESC at
// file %1$s of %2$s: %3$s"), and that file.
struct EarlyEnd {
    const char* pattern = nullptr;
    int file = 0;
};

// What the write run leaves below its last screen, in Shift-JIS: what became
// of each write, then, once a command has run, the tally (in `early_end`'s
// words, where the run ends before its last write), then why the log could
// not be written and why velnosta's imager was not on the commands' PATH.
std::string closing_lines(const RunState& run, EarlyEnd early_end = {});

// Gives back the function keys and the frame glyphs' user glyphs, then ends
// with exit_status().
[[noreturn]] void exit_routine(RunState& run);
// A start-up refusal: the message on standard error, the function keys
// written back, a failure. Every refusal before the screen is taken over
// leaves this way.
[[noreturn]] void refuse_start(RunState& run, std::string_view sjis_message);
// A text the run ends with before the screen is taken over (the usage text,
// the help, the version): on standard output, the function keys written
// back, then the end with `status`.
[[noreturn]] void leave_with_text(RunState& run, std::string_view sjis_text, int status);
// Ctrl-C at a key read: the message area cleared, the notice shown, the
// function keys written back.
[[noreturn]] void break_handler(RunState& run);
// Where the run ran out of memory and cannot go on at all: the function keys
// and the terminal given back, then `sjis_words` on standard error: words
// looked up and converted before, while there was memory for it.
void out_of_memory(RunState& run, std::string_view sjis_words);

}  // namespace velnosta
