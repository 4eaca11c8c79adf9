#include "platform/posix/disk_sense.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/drive_assignments.h"
#include "platform/platform.h"

namespace velnosta {

namespace {

// The Linux floppy driver's block devices (/dev/fdN).
constexpr unsigned kFloppyMajor = 2;

std::uint8_t status_of_error(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
            return kSenseNotReady;
        case EROFS:
        case EACCES:
        case EPERM:
        case ETXTBSY:
            return kSenseWriteProtected;
        default:
            return kSenseOtherFailure;
    }
}

int open_retrying(const std::string& path, int flags) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// A block device as the writer judges it: no disk when its size is 0,
// write-protected when the kernel marks it read-only. Opened for reading
// only, which fires no change event; O_NONBLOCK lets a drive without a disk
// open (its size is then 0), and cannot wait on whatever took the path's place.
std::uint8_t sense_block_device(const std::string& path, const struct stat& status) {
    const int descriptor = open_retrying(path, O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) return status_of_error(errno);
    struct stat opened {};
    std::uint64_t bytes = 0;
    int read_only = 0;
    const bool same = ::fstat(descriptor, &opened) == 0 && S_ISBLK(opened.st_mode) && opened.st_rdev == status.st_rdev;
    const bool sized = same && ::ioctl(descriptor, BLKGETSIZE64, &bytes) == 0;
    const bool asked = sized && ::ioctl(descriptor, BLKROGET, &read_only) == 0;
    ::close(descriptor);
    if (!asked) return kSenseOtherFailure;
    if (bytes == 0) return kSenseNotReady;
    if (read_only != 0) return kSenseWriteProtected;
    if (major(status.st_rdev) != kFloppyMajor) return kSenseReady;
    // The floppy driver tells a missing disk (ENXIO) and a write-protected one
    // (EROFS) only to an open without O_NONBLOCK, and the latter only to one
    // for writing; nothing is written.
    const int writable = open_retrying(path, O_WRONLY);
    if (writable < 0) return status_of_error(errno);
    ::close(writable);
    return kSenseReady;
}

// Running gw could take seconds or hang on a board that does not answer, so a
// Greaseweazle drive is only looked at as far as its named port; the writer
// reports what gw finds.
std::uint8_t sense_greaseweazle(const GreaseweazleBacking& drive) {
    if (drive.port.empty()) return kSenseReady;
    struct stat status {};
    if (::stat(drive.port.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) return kSenseNotReady;
    return kSenseReady;
}

}  // namespace

std::uint8_t sense_path(const std::string& path) {
    if (path.empty()) return kSenseNotReady;
    if (const auto greaseweazle = greaseweazle_backing(path)) return sense_greaseweazle(*greaseweazle);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? kSenseNotReady : kSenseOtherFailure;
    // Directories, FIFOs and sockets back no disk; they are never opened.
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode) && !S_ISCHR(status.st_mode)) return kSenseOtherFailure;
    // The kernel answers read-only mounts, immutable files and permissions
    // without an open for writing, which would fire change events on block
    // devices and toggle the modem lines of a serial device.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return status_of_error(errno);
    return S_ISBLK(status.st_mode) ? sense_block_device(path, status) : kSenseReady;
}

}  // namespace velnosta
