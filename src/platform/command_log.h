#pragma once
// The command log asked for with VELNOSTA_LOG: one line per command.

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velnosta {

// Time, image, drive, backing, the command and its result, separated by
// tabs; control bytes of every field shown as \xNN, so one command is one
// line whatever its names hold.
std::string command_log_line(std::string_view time, const CommandRecord& record, std::string_view backing);

}  // namespace velnosta
