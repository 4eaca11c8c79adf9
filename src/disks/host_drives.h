#pragma once

#include <optional>
#include <string>

#include "contract/drive_list.h"

namespace velnosta {

// The drives of this host as both programs see them: the table
// VELNOSTA_DRIVES gives (`drives_variable`), or, without one, those found
// here: each existing /dev/fd0 to /dev/fd3, then the USB floppy drives that
// sysfs (mounted at `sysfs_root`) shows. Two drives that reach one disk are
// not looked for here: that is the caller's to judge.
HostDriveList host_drives(const std::optional<std::string>& drives_variable, const std::string& sysfs_root = "/sys");

}  // namespace velnosta
