/*
 * Picks the source of the drive list: a given table is parsed without looking at the host, even if
 * it is empty, and only an absent one starts detection.
 */
#include "disks/host_drives.h"

#include <sys/stat.h>

#include "disks/usb_floppy.h"

namespace velnosta {

HostDriveList host_drives(const std::optional<std::string>& drives_variable, const std::string& sysfs_root) {
    if (drives_variable) return parse_drive_assignments(*drives_variable);
    const auto exists = [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0;
    };
    return detect_drives(exists, usb_floppy_devices(sysfs_root));
}

}  // namespace velnosta
