#pragma once
// The loop devices attached now, and the file behind each, told by the
// file's device and inode as the loop driver holds them: the path that sysfs
// shows may be deleted, renamed or another mount namespace's.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velnosta {

struct AttachedLoopDevice {
    std::string path;  // "/dev/loop3"
    dev_t device;      // its st_rdev
    dev_t backing_device;
    ino_t backing_inode;
    // A loop device over a block device (another loop device): that
    // device's st_rdev; 0 over a file.
    dev_t backing_rdev = 0;
    std::string backing_file;  // the name sysfs gives the backing, which may have moved since
};

// Every loop device bound to a file, as sysfs (at `sysfs_root`) lists them.
// One whose device node this user may not open is told by the file sysfs
// names for it, while that name still leads to a file.
std::vector<AttachedLoopDevice> attached_loop_devices(const std::string& sysfs_root = "/sys");

// The attached loop device `device` (a st_rdev), if it is one.
std::optional<AttachedLoopDevice> attached_loop_device(dev_t device, const std::vector<AttachedLoopDevice>& attached);

// Where a loop device reads its disk from, as sysfs names it: the file (by a
// name that may be deleted, renamed or another mount namespace's, so that
// whoever opens it holds it to the device and inode the driver gave) and
// where on it the disk begins. nullopt for a device bound to nothing.
struct LoopBackingFile {
    std::string path;
    std::uint64_t offset = 0;
};
std::optional<LoopBackingFile> loop_backing_file(dev_t device, const std::string& sysfs_root = "/sys");

// The whole disk the partition `device` is on, as sysfs tells it; 0 for a
// device that is no partition.
dev_t whole_disk_of(dev_t device, const std::string& sysfs_root = "/sys");

// What a block device's bytes are in the end, through its partitions and
// the loop devices under them (a loop device over a loop device, a
// partition of one): a file, or a disk that is no loop device.
struct DiskBase {
    bool file = false;
    dev_t device = 0;  // a file's st_dev, or the disk's st_rdev (its whole disk's)
    ino_t inode = 0;   // a file's
    std::string path;  // a file's name as sysfs gives it, which may have moved since
    bool same_as(const DiskBase& other) const {
        return file == other.file && device == other.device && inode == other.inode;
    }
    bool is_file(dev_t file_device, ino_t file_inode) const {
        return file && device == file_device && inode == file_inode;
    }
};
DiskBase base_of_block_device(dev_t device, const std::vector<AttachedLoopDevice>& attached,
                              const std::string& sysfs_root = "/sys");

}  // namespace velnosta
