#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velnosta {

// The device files of the USB floppy drives that sysfs (mounted at
// `sysfs_root`) shows: whole disks below a USB mass-storage interface of the
// UFI subclass (interface class 08, subclass 04), ordered by their sysfs
// device path, which stays the same from run to run where sdX names do not.
std::vector<std::string> usb_floppy_devices(const std::string& sysfs_root = "/sys");

// Whether the block device `device` (a st_rdev) is such a drive, or a
// partition of one.
bool is_usb_floppy(dev_t device, const std::string& sysfs_root = "/sys");

}  // namespace velnosta
