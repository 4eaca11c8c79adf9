#pragma once
// The command log asked for with VELNOSTA_LOG: one line per command.

#include <string>
#include <string_view>

#include "contract/visible_text.h"
#include "platform/platform.h"

namespace velnosta {

// Time, image, drive, backing, the command and its result, separated by
// tabs, then the imaging program's reason where it gave one; every field
// made visible by the rule of the names' codeset (visible_name) and its
// backslashes written \\, so one command is one line whatever its names hold.
std::string command_log_line(std::string_view time, const CommandRecord& record, std::string_view backing,
                             NameCodeset codeset);

}  // namespace velnosta
