#pragma once
// The command log asked for with VELNOSTA_LOG: one line per command.

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velnosta {

// Time, image, drive, backing, the command and its result, separated by
// tabs, then the imaging program's reason where it gave one; control bytes
// of every field shown as \xNN and backslashes as \\, so one command is one
// line whatever its names hold. `utf8_names`: names are UTF-8, else Shift-JIS.
std::string command_log_line(std::string_view time, const CommandRecord& record, std::string_view backing,
                             bool utf8_names);

}  // namespace velnosta
