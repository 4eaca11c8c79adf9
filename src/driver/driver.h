#pragma once
// The program driver: the run flow, the configuration file, the choice of
// the imaging program and the list of image files. The ways out are the
// run's own (run/ways_out.h), so that every layer can end the run.

#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"
#include "run/ways_out.h"

namespace velnosta {

// One whole run of the program; returns its exit status (always 1).
int run_program(Platform& platform, std::vector<std::string> arguments);

void start_up(RunState& run);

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
