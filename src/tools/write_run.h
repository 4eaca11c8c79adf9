#pragma once
// Command lines of the imaging programs and the run of the writes.

#include <string>
#include <string_view>

#include "run/run_state.h"

namespace velnosta {

// The current tool's command for one file and one drive.
std::string build_command(const RunState& run, std::string_view file_name, std::string_view drive_name,
                          int drive_index);

// Enter's check of the images: each file dealt to its drive and its command
// composed as the write run will, then read and judged by the imaging
// program's check form where it is velnosta's own. False where one cannot
// be written, with the refusal on rows 17 and 18, or where ESC stopped the
// check; Ctrl-C breaks the run.
bool images_writable(RunState& run);

// Shows the status line and runs the writes; ends the program.
[[noreturn]] void write_run(RunState& run);

}  // namespace velnosta
