#include "platform/posix/disk_sense.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/drive_assignments.h"
#include "platform/platform.h"

namespace velnosta {

namespace {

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
    int flags = O_CLOEXEC | O_NOCTTY;
    if (S_ISBLK(status.st_mode)) {
        flags |= O_RDWR;  // without O_NONBLOCK, so a drive without a disk says so
    } else if (S_ISREG(status.st_mode) || S_ISCHR(status.st_mode)) {
        flags |= O_WRONLY | O_NONBLOCK;
    } else {
        return kSenseOtherFailure;  // directories, FIFOs, sockets
    }
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0) {
        ::close(descriptor);
        return kSenseReady;
    }
    switch (errno) {
        case ENOENT:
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

}  // namespace velnosta
