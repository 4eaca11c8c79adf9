/*
 * Follows a block device down to the disk or file that holds its data, using sysfs and the loop
 * driver. attached_loop_devices takes a snapshot of the bound loop devices, and the lookups that
 * receive this list do not see later changes. base_of_block_device combines it with whole_disk_of,
 * stepping from partition to disk and from loop device to backing until neither applies.
 */
#include "disks/loop_devices.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velnosta {

namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, which the callers here treat as an absent
// attribute.
std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "7:3" as sysfs writes a device number.
std::optional<dev_t> device_number(const std::string& text) {
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> major_number >> colon >> minor_number) || colon != ':') return std::nullopt;
    return makedev(major_number, minor_number);
}

// The loop driver's own word on what it is bound to; nullopt when the node
// cannot be opened or is bound to nothing.
std::optional<AttachedLoopDevice> asked(const std::string& node, dev_t device) {
    const int descriptor = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return std::nullopt;
    struct stat status {};
    loop_info64 info{};
    // The node's name proves nothing, so its device number must match the one from sysfs. The
    // ioctl fails on a loop device that is bound to nothing.
    const bool bound = ::fstat(descriptor, &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == device &&
                       ::ioctl(descriptor, LOOP_GET_STATUS64, &info) == 0;
    ::close(descriptor);
    if (!bound) return std::nullopt;
    return AttachedLoopDevice{node, device, dev_t(info.lo_device), ino_t(info.lo_inode), dev_t(info.lo_rdevice), {}};
}

// Loop devices stacked deeper than this are taken for a disk of their own.
constexpr int kMostStackedDevices = 16;

}  // namespace

std::vector<AttachedLoopDevice> attached_loop_devices(const std::string& sysfs_root) {
    std::vector<AttachedLoopDevice> attached;
    std::error_code error;
    // With the error code, a missing block directory gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(fs::path(sysfs_root) / "block", error)) {
        const std::string name = entry.path().filename().string();
        // Only a bound loop device has the loop directory with its backing file.
        if (!name.starts_with("loop") || !fs::exists(entry.path() / "loop" / "backing_file", error)) continue;
        const std::optional<dev_t> device = device_number(first_line(entry.path() / "dev"));
        if (!device) continue;
        const std::string backing_file = first_line(entry.path() / "loop" / "backing_file");
        // The driver's answer is preferred because it identifies the backing by device and inode,
        // which holds even after the file is renamed. The node is tried by name, then by number,
        // before falling back on the path in sysfs.
        std::optional<AttachedLoopDevice> loop = asked("/dev/" + name, *device);
        if (!loop)
            loop =
                asked("/dev/block/" + std::to_string(major(*device)) + ":" + std::to_string(minor(*device)), *device);
        if (!loop) {
            // Not this user's to open: the file sysfs names, if that name still leads to one.
            struct stat backing {};
            if (::stat(backing_file.c_str(), &backing) != 0) continue;
            // The last number stays 0 for a regular file; base_of_block_device relies on that to
            // know that the chain ends there.
            loop = AttachedLoopDevice{"/dev/" + name,
                                      *device,
                                      backing.st_dev,
                                      backing.st_ino,
                                      S_ISBLK(backing.st_mode) ? backing.st_rdev : 0,
                                      {}};
        }
        loop->backing_file = backing_file;
        attached.push_back(*loop);
    }
    std::sort(attached.begin(), attached.end(),
              [](const AttachedLoopDevice& a, const AttachedLoopDevice& b) { return a.device < b.device; });
    return attached;
}

std::optional<LoopBackingFile> loop_backing_file(dev_t device, const std::string& sysfs_root) {
    const fs::path loop = fs::path(sysfs_root) / "dev" / "block" /
                          (std::to_string(major(device)) + ":" + std::to_string(minor(device))) / "loop";
    LoopBackingFile backing;
    backing.path = first_line(loop / "backing_file");
    if (backing.path.empty()) return std::nullopt;
    std::istringstream offset(first_line(loop / "offset"));
    // An unreadable offset gives no answer at all, so that it is never mistaken for an offset of
    // 0.
    if (!(offset >> backing.offset)) return std::nullopt;
    return backing;
}

std::optional<AttachedLoopDevice> attached_loop_device(dev_t device, const std::vector<AttachedLoopDevice>& attached) {
    for (const AttachedLoopDevice& loop : attached)
        if (loop.device == device) return loop;
    return std::nullopt;
}

// Returns 0 both for a device that is no partition and for a disk whose number cannot be read. The
// entry under dev/block is a link into the device tree, where a partition's directory lies inside
// its disk's, so ".." must be resolved by the kernel after following the link: 8:17 leads to 8:16.
// Normalising the path as text would break this.
dev_t whole_disk_of(dev_t device, const std::string& sysfs_root) {
    const fs::path place =
        fs::path(sysfs_root) / "dev" / "block" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    if (first_line(place / "partition").empty()) return 0;
    return device_number(first_line(place / ".." / "dev")).value_or(0);
}

DiskBase base_of_block_device(dev_t device, const std::vector<AttachedLoopDevice>& attached,
                              const std::string& sysfs_root) {
    // Each round goes from partition to disk, then from loop device to backing. A partition on
    // loop device 7:3 backed by partition 8:17 becomes 7:3, then 8:17; the second round makes that
    // 8:16, finds no loop device and stops. The bound ends the walk with whatever device was
    // reached.
    for (int depth = 0; depth < kMostStackedDevices; ++depth) {
        if (const dev_t whole = whole_disk_of(device, sysfs_root); whole != 0) device = whole;
        const std::optional<AttachedLoopDevice> loop = attached_loop_device(device, attached);
        if (!loop) break;
        // A backing that is not a block device ends the walk: the result is the file's device and
        // inode, not a disk's number.
        if (loop->backing_rdev == 0) return {true, loop->backing_device, loop->backing_inode, loop->backing_file};
        device = loop->backing_rdev;
    }
    return {false, device, 0, {}};
}

}  // namespace velnosta
