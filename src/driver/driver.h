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

// One whole run of the program; returns its exit status (run/ways_out.h).
int run_program(Platform& platform, std::vector<std::string> arguments);

void start_up(RunState& run);

// A file the start needs, found and opened as text; when it is not there or
// may not be read, "Can't find '...' file", and when it cannot be opened for
// another reason, that reason: either way a start-up refusal.
TextFile open_start_file(RunState& run, std::string_view name, FileSearch where);
// The refusal for a start file that failed with `error` while it was read.
[[noreturn]] void refuse_unreadable(RunState& run, std::string_view name, int error);

// The text printed when the program is started without arguments.
std::string usage_text();
// The usage text with what a Linux user asks --help for: what velnosta's own
// imaging program writes, the other arguments, the configuration's places
// and the file a run would read (`configuration`, as shown; nullopt for
// none), the drives and the manual pages.
std::string help_text(std::string_view configuration_places, const std::optional<std::string>& configuration);
// What --version prints.
std::string version_text();

// The configuration file, and its name.
inline constexpr std::string_view kConfigurationName = "VELNOSTA.CFG";
void read_configuration(RunState& run);
// Applies the configuration text, already read in mode "rt".
void apply_configuration(RunState& run, std::string_view text);
// Applies one piece of it (at most nine characters, ending after a line feed).
void apply_configuration_piece(RunState& run, std::string_view piece);

// Image classification and the file table.
void classify(RunState& run);
void fill_file_table(RunState& run);

}  // namespace velnosta
