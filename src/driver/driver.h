#pragma once
// The program driver: start-up and every way out, the configuration file,
// the choice of the imaging program and the list of image files.

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_state.h"

namespace velnosta {

// One whole run of the program; returns its exit status (always 1).
int run_program(Platform& platform, std::vector<std::string> arguments);

void start_up(RunState& run);
[[noreturn]] void exit_routine(RunState& run);
[[noreturn]] void break_handler(RunState& run);
// A start-up refusal: the message on standard output, the function keys
// written back, status 1.
[[noreturn]] void refuse_start(RunState& run, std::string_view sjis_message);

// The text printed when the program is started without arguments.
std::string usage_text();

// The configuration file.
void read_configuration(RunState& run);
// Applies the configuration text, already read in mode "rt".
void apply_configuration(RunState& run, std::string_view text);

// Image classification and the file table.
void classify(RunState& run);
void fill_file_table(RunState& run);

}  // namespace velnosta
