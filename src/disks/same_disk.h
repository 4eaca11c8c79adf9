#pragma once
// Two names for one disk: drives of one table that reach the same bytes (two
// paths of one file, a partition and its whole disk, a loop device and the
// file behind it, one Greaseweazle drive named twice), and a drive backed by
// one of the run's own image files. Either would have one write land on
// another's disk.

#include <string>
#include <vector>

#include "contract/drive_list.h"

namespace velnosta {

// "" or the refusal, naming the two drives.
Said same_disk_refusal(const std::vector<DriveBacking>& drives, const std::string& sysfs_root = "/sys");

// "" or the refusal, naming the drive and the image file.
Said image_file_drive_refusal(const std::vector<std::string>& image_files, const std::vector<DriveBacking>& drives,
                              const std::string& sysfs_root = "/sys");

}  // namespace velnosta
