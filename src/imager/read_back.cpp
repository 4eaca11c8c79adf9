#include "imager/read_back.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "contract/visible_text.h"
#include "disks/drive_judgement.h"

namespace velnosta::imager {

namespace {

WayToTheMedium unknown(std::string reason) {
    WayToTheMedium way;
    way.state = WayToTheMedium::State::unknown;
    way.reason = std::move(reason);
    return way;
}

std::string error_text(int error) { return std::strerror(error); }

// mincore tells of a file's pages only to a user who owns the file or may
// write it; to anyone else it answers that every page is there.
bool mincore_tells(int descriptor, const struct stat& status) {
    if (geteuid() == 0 || status.st_uid == geteuid()) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    return faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

WayToTheMedium empty_file_cache(int descriptor, std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return {};
    // Flushed pages are clean, and clean pages can be dropped.
    if (fdatasync(descriptor) != 0) return unknown("flushing before reading back: " + error_text(errno));
    (void)posix_fadvise(descriptor, off_t(offset), off_t(length), POSIX_FADV_DONTNEED);
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return unknown("examining before reading back: " + error_text(errno));
    if (!mincore_tells(descriptor, status))
        return unknown(
            "cannot see whether the kernel keeps the disk's file in memory (it is not this user's to write)");
    const auto page = std::uint64_t(sysconf(_SC_PAGESIZE));
    const std::uint64_t start = offset / page * page;
    const std::uint64_t mapped = offset + length - start;
    void* map = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, descriptor, off_t(start));
    if (map == MAP_FAILED) {
        const int error = errno;
        return unknown("cannot see whether the kernel keeps the disk's file in memory (mmap: " + error_text(error) +
                       ")");
    }
    std::vector<unsigned char> resident((mapped + page - 1) / page);
    const int looked = mincore(map, mapped, resident.data());
    const int error = errno;
    munmap(map, mapped);
    if (looked != 0)
        return unknown("cannot see whether the kernel keeps the disk's file in memory (mincore: " + error_text(error) +
                       ")");
    for (const unsigned char page_state : resident)
        if ((page_state & 1) != 0) {
            WayToTheMedium way;
            way.state = WayToTheMedium::State::from_memory;
            way.reason = kKeptInMemory;
            return way;
        }
    return {};
}

WayToTheMedium empty_floppy_track_buffer(int descriptor) {
    if (ioctl(descriptor, FDFLUSH) != 0)
        return unknown("the floppy driver's track buffer cannot be emptied (FDFLUSH: " + error_text(errno) + ")");
    return {};
}

WayToTheMedium empty_loop_file(const AttachedLoopDevice& loop, std::uint64_t length, const std::string& sysfs_root) {
    const std::optional<LoopBackingFile> backing = loop_backing_file(loop.device, sysfs_root);
    if (!backing) return unknown("sysfs does not say which file " + loop.path + " reads");
    const std::string named = " (" + visible_controls(backing->path) + ")";
    const Descriptor file(open(backing->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        const int error = errno;
        WayToTheMedium way = unknown("the file behind " + loop.path + named +
                                     " cannot be opened to empty its cache: " + error_text(error));
        if (error == EACCES || error == EPERM) way.advice = "ask for access to the loop device's file";
        return way;
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || status.st_dev != loop.backing_device || status.st_ino != loop.backing_inode)
        return unknown("the file sysfs names behind " + loop.path + named + " is not the one it reads");
    if (S_ISBLK(status.st_mode) && ioctl(file.get(), BLKFLSBUF) != 0) {
        const int error = errno;
        return unknown("the buffers of the device behind " + loop.path + named +
                       " cannot be emptied (BLKFLSBUF: " + error_text(error) + ")");
    }
    return empty_file_cache(file.get(), backing->offset, length);
}

}  // namespace velnosta::imager
