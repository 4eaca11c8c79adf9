#pragma once
// Command lines of the imaging programs and the run of the writes.

#include <string>
#include <string_view>

#include "run/run_state.h"

namespace velnosta {

// The current tool's command for one file and one drive.
std::string build_command(const RunState& run, std::string_view file_name, std::string_view drive_name,
                          int drive_index);

// Shows the status line and runs the writes; ends the program.
[[noreturn]] void write_run(RunState& run);

}  // namespace velnosta
