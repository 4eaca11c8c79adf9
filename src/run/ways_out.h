#pragma once
// Every way out of a run: the exit routine, a start-up refusal and the break
// handler. Each ends the run through the platform with the one exit status.

#include <string_view>

#include "run/run_state.h"

namespace velnosta {

// Every way out of the program ends with this status.
inline constexpr int kExitStatus = 1;

// Gives back the function keys and the frame glyphs' user glyphs, then ends.
[[noreturn]] void exit_routine(RunState& run);
// A start-up refusal: the message on standard output, the function keys
// written back, status 1.
[[noreturn]] void refuse_start(RunState& run, std::string_view sjis_message);
// Ctrl-C at a key read: the message area cleared, the notice shown, the
// function keys written back.
[[noreturn]] void break_handler(RunState& run);
// Where the run ran out of memory and cannot go on at all: the function keys
// and the terminal given back, then the message.
void out_of_memory(RunState& run);

}  // namespace velnosta
