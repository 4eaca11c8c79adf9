/*
 * Clears the memory that a read-back could be served from and reports, as a WayToTheMedium,
 * whether the next reads reach the medium. A system call that fails gives the unknown state with
 * its error text, apart from posix_fadvise, whose effect is checked by looking at the pages. The
 * loop-device path first settles which file lies behind the device, then hands its descriptor to
 * the page-cache path, which flushes, drops and looks. The tracks must be written before this
 * runs, since pages cached later go unseen.
 */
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

WayToTheMedium unknown(Said reason) {
    WayToTheMedium way;
    way.state = WayToTheMedium::State::unknown;
    way.reason = std::move(reason);
    return way;
}

std::string error_text(int error) { return std::strerror(error); }

// TRANSLATORS: the call that failed and the system's reason: "mmap: Cannot allocate memory".
constexpr const char* kCannotSee = N_("cannot see whether the kernel keeps the disk's file in memory (%1$s)");

// mincore tells of a file's pages only to a user who owns the file or may
// write it; to anyone else it answers that every page is there.
bool mincore_tells(int descriptor, const struct stat& status) {
    if (geteuid() == 0 || status.st_uid == geteuid()) return true;
    // Going through /proc/self/fd asks about the file this descriptor holds, even if its path now
    // leads elsewhere. AT_EACCESS checks the effective ids, in line with the geteuid tests above.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    return faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

WayToTheMedium empty_file_cache(int descriptor, std::uint64_t offset, std::uint64_t length) {
    // mmap refuses a length of zero, and an empty range has no page to look for.
    if (length == 0) return {};
    // Flushed pages are clean, and clean pages can be dropped.
    if (fdatasync(descriptor) != 0) return unknown(say(N_("flushing before reading back: %1$s"), {error_text(errno)}));
    (void)posix_fadvise(descriptor, off_t(offset), off_t(length), POSIX_FADV_DONTNEED);
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return unknown(say(N_("examining before reading back: %1$s"), {error_text(errno)}));
    if (!mincore_tells(descriptor, status))
        return unknown(
            say(N_("cannot see whether the kernel keeps the disk's file in memory (it is not this user's to write)")));
    const auto page = std::uint64_t(sysconf(_SC_PAGESIZE));
    // mmap wants a page-aligned offset, so the range is widened downwards: with 4096-byte pages,
    // offset 5000 and length 1000 give start 4096 and mapped 1904.
    const std::uint64_t start = offset / page * page;
    const std::uint64_t mapped = offset + length - start;
    void* map = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, descriptor, off_t(start));
    if (map == MAP_FAILED) {
        const int error = errno;
        return unknown(say(kCannotSee, {"mmap: " + error_text(error)}));
    }
    std::vector<unsigned char> resident((mapped + page - 1) / page);
    // The mapping is only asked about and never read: a read through it would itself bring pages
    // into memory.
    const int looked = mincore(map, mapped, resident.data());
    // Saved at once, because munmap may change errno before the result is examined.
    const int error = errno;
    munmap(map, mapped);
    if (looked != 0) return unknown(say(kCannotSee, {"mincore: " + error_text(error)}));
    // Only the low bit of each byte has a defined meaning. One resident page settles it, as that
    // part of the read-back would come from memory.
    for (const unsigned char page_state : resident)
        if ((page_state & 1) != 0) {
            WayToTheMedium way;
            way.state = WayToTheMedium::State::from_memory;
            way.reason = say(kKeptInMemory);
            return way;
        }
    return {};
}

WayToTheMedium empty_floppy_track_buffer(int descriptor) {
    if (ioctl(descriptor, FDFLUSH) != 0)
        return unknown(
            say(N_("the floppy driver's track buffer cannot be emptied (FDFLUSH: %1$s)"), {error_text(errno)}));
    return {};
}

WayToTheMedium empty_loop_file(const AttachedLoopDevice& loop, std::uint64_t length, const std::string& sysfs_root) {
    const std::optional<LoopBackingFile> backing = loop_backing_file(loop.device, sysfs_root);
    if (!backing) return unknown(say(N_("sysfs does not say which file %1$s reads"), {loop.path}));
    const std::string named = visible_controls(backing->path);
    // O_NONBLOCK keeps the open from waiting should the name now lead to a FIFO.
    const Descriptor file(open(backing->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        const int error = errno;
        // TRANSLATORS: the loop device, its file, the system's reason.
        WayToTheMedium way = unknown(say(N_("the file behind %1$s (%2$s) cannot be opened to empty its cache: %3$s"),
                                         {loop.path, named, error_text(error)}));
        if (error == EACCES || error == EPERM) way.advice = say(N_("ask for access to the loop device's file"));
        return way;
    }
    struct stat status {};
    // Emptying the cache of some other file would prove nothing about this disk, so device and
    // inode must both match.
    if (fstat(file.get(), &status) != 0 || status.st_dev != loop.backing_device || status.st_ino != loop.backing_inode)
        return unknown(say(N_("the file sysfs names behind %1$s (%2$s) is not the one it reads"), {loop.path, named}));
    if (S_ISBLK(status.st_mode) && ioctl(file.get(), BLKFLSBUF) != 0) {
        const int error = errno;
        return unknown(say(N_("the buffers of the device behind %1$s (%2$s) cannot be emptied (BLKFLSBUF: %3$s)"),
                           {loop.path, named, error_text(error)}));
    }
    return empty_file_cache(file.get(), backing->offset, length);
}

}  // namespace velnosta::imager
