#include "imager/target.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "imager/gw_writer.h"
#include "platform/drive_assignments.h"
#include "platform/visible_text.h"

namespace velnosta::imager {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }

  private:
    int descriptor_;
};

WriteOutcome failed(ExitStatus status, std::string reason) {
    WriteOutcome outcome;
    outcome.status = status;
    outcome.reason = std::move(reason);
    return outcome;
}

std::string described(const WriteJob& job) {
    return "drive " + job.drive_name + " (" + visible_controls(job.backing) + ")";
}

// What a failed open or write says about the disk; anything else is an I/O error.
struct ErrorMeaning {
    int error;
    ExitStatus status;
};
constexpr std::array<ErrorMeaning, 8> kErrorMeanings = {{
    {EROFS, ExitStatus::write_protected},
    {EACCES, ExitStatus::write_protected},
    {EPERM, ExitStatus::write_protected},
    {ETXTBSY, ExitStatus::write_protected},
    {ENOENT, ExitStatus::no_disk},
    {ENXIO, ExitStatus::no_disk},
    {ENODEV, ExitStatus::no_disk},
    {ENOMEDIUM, ExitStatus::no_disk},
}};

WriteOutcome system_failure(const WriteJob& job, std::string_view doing, int error) {
    ExitStatus status = ExitStatus::io_error;
    for (const ErrorMeaning& meaning : kErrorMeanings)
        if (meaning.error == error) status = meaning.status;
    return failed(status, described(job) + ": " + std::string(doing) + ": " + std::strerror(error));
}

bool write_all(int descriptor, const std::uint8_t* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t written = pwrite(descriptor, bytes, count, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        count -= std::size_t(written);
        offset += written;
    }
    return true;
}

bool read_all(int descriptor, std::uint8_t* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t got = pread(descriptor, bytes, count, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the disk ends before the image does
            return false;
        }
        bytes += got;
        count -= std::size_t(got);
        offset += got;
    }
    return true;
}

bool track_written(const WriteJob& job, int track) { return job.options.all_tracks || job.image->track_stored(track); }

std::string where(const Geometry& geometry, int track) {
    return "cylinder " + std::to_string(track / geometry.heads) + " head " + std::to_string(track % geometry.heads);
}

void show_progress(const WriteReport& report, std::string_view phase, const Geometry& geometry, int track, int done,
                   int total) {
    if (report.progress) report.progress({phase, track / geometry.heads, track % geometry.heads, done, total});
}

int tracks_written(const WriteJob& job) {
    int count = 0;
    for (int track = 0; track < job.image->geometry.tracks(); ++track) count += track_written(job, track) ? 1 : 0;
    return count;
}

// Whole tracks, in order, then fsync: the image is on the disk only once the kernel says so.
WriteOutcome write_tracks(int descriptor, const WriteJob& job, const WriteReport& report) {
    const Geometry& geometry = job.image->geometry;
    const std::size_t track_bytes = geometry.track_bytes();
    const int to_write = tracks_written(job);
    WriteOutcome outcome;
    int done = 0;
    for (int track = 0; track < geometry.tracks(); ++track) {
        if (!track_written(job, track)) continue;
        show_progress(report, "writing", geometry, track, done, to_write);
        const off_t offset = off_t(std::size_t(track) * track_bytes);
        if (!write_all(descriptor, job.image->data.data() + offset, track_bytes, offset))
            return system_failure(job, "writing " + where(geometry, track), errno);
        ++done;
        outcome.bytes_written += track_bytes;
    }
    show_progress(report, "writing", geometry, geometry.tracks() - 1, done, to_write);
    if (fsync(descriptor) != 0) return system_failure(job, "flushing the written tracks", errno);
    return outcome;
}

// Flushed pages are clean, and clean pages can be dropped: the reads that follow come from the disk.
void drop_cached_pages(int descriptor) {
    fdatasync(descriptor);
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
}

struct AlignedFree {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// Reads every written track back past the page cache and compares it with the image.
WriteOutcome verify_tracks(int descriptor, const WriteJob& job, const WriteReport& report) {
    const Geometry& geometry = job.image->geometry;
    const std::size_t track_bytes = geometry.track_bytes();
    // O_DIRECT wants buffers aligned to the logical block; a page covers every block size.
    constexpr std::size_t kAlignment = 4096;
    const std::unique_ptr<std::uint8_t, AlignedFree> buffer(static_cast<std::uint8_t*>(
        std::aligned_alloc(kAlignment, (track_bytes + kAlignment - 1) / kAlignment * kAlignment)));
    if (!buffer) return failed(ExitStatus::io_error, described(job) + ": no memory for reading back");
    const int flags = fcntl(descriptor, F_GETFL);
    // Where the file system or the driver refuses O_DIRECT, flush and drop the cached pages instead.
    bool direct = flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_DIRECT) == 0;
    if (!direct) drop_cached_pages(descriptor);
    WriteOutcome outcome;
    const int to_read = tracks_written(job);
    int done = 0;
    for (int track = 0; track < geometry.tracks(); ++track) {
        if (!track_written(job, track)) continue;
        show_progress(report, "verifying", geometry, track, done++, to_read);
        const off_t offset = off_t(std::size_t(track) * track_bytes);
        bool read = read_all(descriptor, buffer.get(), track_bytes, offset);
        if (!read && errno == EINVAL && direct) {
            fcntl(descriptor, F_SETFL, flags);
            direct = false;
            drop_cached_pages(descriptor);
            read = read_all(descriptor, buffer.get(), track_bytes, offset);
        }
        if (!read) return system_failure(job, "reading back " + where(geometry, track), errno);
        const std::span<std::uint8_t> track_read(buffer.get(), track_bytes);
        if (report.read_back) report.read_back(track_read);
        if (std::memcmp(track_read.data(), job.image->data.data() + offset, track_bytes) != 0)
            return failed(ExitStatus::verify_mismatch,
                          described(job) + ": " + where(geometry, track) + " reads back different from the image");
    }
    show_progress(report, "verifying", geometry, geometry.tracks() - 1, done, to_read);
    if (direct) fcntl(descriptor, F_SETFL, flags);
    outcome.verified = true;
    return outcome;
}

WriteOutcome write_and_verify(int descriptor, const WriteJob& job, const WriteReport& report) {
    WriteOutcome written = write_tracks(descriptor, job, report);
    if (written.status != ExitStatus::written || !job.options.verify) return written;
    WriteOutcome verified = verify_tracks(descriptor, job, report);
    verified.bytes_written = written.bytes_written;
    return verified;
}

std::string geometry_text(const Geometry& geometry) {
    return std::string(geometry.name) + " (" + std::to_string(geometry.total_bytes()) + " bytes)";
}

// A disk image file, written in place: never created, never truncated.
WriteOutcome write_file(const WriteJob& job, const WriteReport& report, const struct stat&) {
    const Descriptor file(open(job.backing.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return system_failure(job, "opening for writing", errno);
    struct stat opened {};
    if (fstat(file.get(), &opened) != 0) return system_failure(job, "examining", errno);
    if (!S_ISREG(opened.st_mode))
        return failed(ExitStatus::refused_target, described(job) + " changed under the write");
    const Geometry& geometry = job.image->geometry;
    const auto size = std::uint64_t(opened.st_size);
    if (size == 0) {
        if (ftruncate(file.get(), off_t(geometry.total_bytes())) != 0) return system_failure(job, "sizing", errno);
    } else if (size != geometry.total_bytes()) {
        const Geometry* held = geometry_of_size(size);
        if (held == nullptr)
            return failed(ExitStatus::refused_target,
                          described(job) + " holds " + std::to_string(size) +
                              " bytes, the size of no known disk: it is probably not a disk image file (an empty "
                              "file takes any image)");
        return failed(ExitStatus::wrong_geometry, described(job) + " holds a " + geometry_text(*held) +
                                                      " disk; the image is " + geometry_text(geometry));
    }
    return write_and_verify(file.get(), job, report);
}

std::string sysfs_line(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Only a disk made to be changed (a USB floppy drive) or a loop device is written, never a fixed disk.
bool removable_or_loop(dev_t device) {
    const std::string place = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char resolved[PATH_MAX];
    if (realpath(place.c_str(), resolved) == nullptr) return false;
    const std::string_view name = std::string_view(resolved).substr(std::string_view(resolved).rfind('/') + 1);
    if (name.starts_with("loop")) return true;
    // A partition answers for the disk it is on.
    const bool partition = access((place + "/partition").c_str(), F_OK) == 0;
    return sysfs_line(place + (partition ? "/../removable" : "/removable")) == "1";
}

WriteOutcome in_use(const WriteJob& job) {
    return failed(ExitStatus::refused_target, described(job) + " is in use, probably mounted: unmount it (umount " +
                                                  visible_controls(job.backing) + ") and try again");
}

// A USB floppy drive or a loop device: its logical sectors and capacity are the disk's format.
WriteOutcome write_block_device(const WriteJob& job, const WriteReport& report, const struct stat& status) {
    if (!removable_or_loop(status.st_rdev))
        return failed(ExitStatus::refused_target,
                      described(job) + " is not a removable disk: only floppy drives and loop devices are written");
    const Descriptor device(open(job.backing.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
    if (!device.valid()) return errno == EBUSY ? in_use(job) : system_failure(job, "opening for writing", errno);
    int read_only = 0;
    if (ioctl(device.get(), BLKROGET, &read_only) != 0)
        return system_failure(job, "asking for write protection", errno);
    if (read_only != 0) return failed(ExitStatus::write_protected, described(job) + ": the disk is write-protected");
    std::uint64_t capacity = 0;
    int sector_bytes = 0;
    if (ioctl(device.get(), BLKGETSIZE64, &capacity) != 0 || ioctl(device.get(), BLKSSZGET, &sector_bytes) != 0)
        return system_failure(job, "asking for the disk's size", errno);
    if (capacity == 0) return failed(ExitStatus::no_disk, described(job) + ": no disk in the drive");
    const Geometry& geometry = job.image->geometry;
    if (sector_bytes != geometry.sector_bytes || capacity != geometry.total_bytes())
        return failed(ExitStatus::wrong_geometry,
                      described(job) + " holds " + std::to_string(capacity / std::uint64_t(sector_bytes)) +
                          " sectors of " + std::to_string(sector_bytes) + " bytes; the " + std::string(geometry.name) +
                          " image needs " +
                          std::to_string(geometry.total_bytes() / std::size_t(geometry.sector_bytes)) + " of " +
                          std::to_string(geometry.sector_bytes) + ": format the disk for it (ufiformat -f " +
                          std::to_string(geometry.total_bytes() / 1024) + " " + visible_controls(job.backing) + ")");
    return write_and_verify(device.get(), job, report);
}

// The floppy driver (/dev/fdN): 512-byte blocks whatever the disk, its geometry
// set by setfdprm and read with FDGETPRM, write protection as EROFS on opening.
WriteOutcome write_floppy_driver(const WriteJob& job, const WriteReport& report, const struct stat&) {
    const Descriptor drive(open(job.backing.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
    if (!drive.valid()) return errno == EBUSY ? in_use(job) : system_failure(job, "opening for writing", errno);
    floppy_struct parameters{};
    if (ioctl(drive.get(), FDGETPRM, &parameters) != 0) return system_failure(job, "asking for the geometry", errno);
    const Geometry& geometry = job.image->geometry;
    if (std::uint64_t(parameters.size) * 512 != geometry.total_bytes() || int(parameters.head) != geometry.heads ||
        int(parameters.track) != geometry.cylinders)
        return failed(ExitStatus::wrong_geometry,
                      described(job) + " is not set to the " + std::string(geometry.name) +
                          " geometry: set it first (setfdprm " + visible_controls(job.backing) +
                          (geometry.name.starts_with("2DD") ? " dd" : " hd") +
                          " sect=" + std::to_string(geometry.sectors) + " cyl=" + std::to_string(geometry.cylinders) +
                          (geometry.sector_bytes == 1024 ? " ssize=1KB" : "") + ")");
    return write_and_verify(drive.get(), job, report);
}

bool is_regular(const struct stat& status) { return S_ISREG(status.st_mode); }
bool is_floppy_driver(const struct stat& status) {
    return S_ISBLK(status.st_mode) && major(status.st_rdev) == FLOPPY_MAJOR;
}
bool is_block_device(const struct stat& status) { return S_ISBLK(status.st_mode); }

// The kinds of backing written to, the first that matches deciding.
struct TargetKind {
    bool (*matches)(const struct stat&);
    WriteOutcome (*write)(const WriteJob&, const WriteReport&, const struct stat&);
};
constexpr std::array<TargetKind, 3> kTargetKinds = {{
    {is_regular, write_file},
    {is_floppy_driver, write_floppy_driver},
    {is_block_device, write_block_device},
}};

// The kinds refused as they are found, without opening them.
struct RefusedKind {
    mode_t type;
    std::string_view what;
};
constexpr std::array<RefusedKind, 4> kRefusedKinds = {{
    {S_IFDIR, "a directory"},
    {S_IFIFO, "a FIFO"},
    {S_IFSOCK, "a socket"},
    {S_IFCHR, "a character device"},
}};

// gw writes whole disks: the tracks the image does not store go as blank sectors.
WriteOutcome write_through_greaseweazle(const WriteJob& job, const WriteReport& report,
                                        const GreaseweazleBacking& drive) {
    const Geometry& geometry = job.image->geometry;
    GwWriteEvents events;
    if (report.progress)
        events.writing = [&](TrackPosition at) {
            const int track = std::min(at.cylinder * geometry.heads + at.head, geometry.tracks());
            report.progress({"writing", at.cylinder, at.head, track, geometry.tracks()});
        };
    events.message = report.tool_output;
    const GwResult result = write_through_gw(*job.image, drive, job.options.verify, events);
    if (result.status != ExitStatus::written) {
        std::string reason = described(job) + ": " + result.reason;
        if (result.verify_retries > 0) reason += " (" + std::to_string(result.verify_retries) + " verify retries)";
        return failed(result.status, reason);
    }
    WriteOutcome outcome;
    outcome.bytes_written = job.image->data.size();
    outcome.verified = result.verified;
    outcome.verify_retries = result.verify_retries;
    return outcome;
}

}  // namespace

WriteOutcome write_to_target(const WriteJob& job, const WriteReport& report) {
    if (job.backing.empty())
        return failed(ExitStatus::refused_target, "drive " + job.drive_name +
                                                      " has no backing path: name one in VELNOSTA_DRIVES (as " +
                                                      job.drive_name + "90=/dev/sdb)");
    // An image no device here can hold goes to a drive file or nowhere.
    if (!job.image->drive_files_only.empty()) {
        struct stat kind {};
        if (greaseweazle_backing(job.backing) || (stat(job.backing.c_str(), &kind) == 0 && !S_ISREG(kind.st_mode)))
            return failed(ExitStatus::refused_target, described(job) + " is not a drive file, and only a drive file " +
                                                          "takes this " + std::string(job.image->geometry.name) +
                                                          " image: " + job.image->drive_files_only);
    }
    // A target named otherwise than by a path (a Greaseweazle drive, "gw:A") is
    // told by its prefix here, before the file system is asked about it.
    if (const auto greaseweazle = greaseweazle_backing(job.backing))
        return write_through_greaseweazle(job, report, *greaseweazle);
    struct stat status {};
    if (stat(job.backing.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return failed(ExitStatus::no_disk,
                          described(job) + ": no disk (the path does not exist and is not created)");
        return system_failure(job, "examining", errno);
    }
    if (status.st_dev == job.image_device && status.st_ino == job.image_inode)
        return failed(ExitStatus::refused_target, described(job) + " is the image file itself");
    for (const TargetKind& kind : kTargetKinds)
        if (kind.matches(status)) return kind.write(job, report, status);
    std::string_view what = "not a disk";
    for (const RefusedKind& kind : kRefusedKinds)
        if ((status.st_mode & S_IFMT) == kind.type) what = kind.what;
    return failed(ExitStatus::refused_target,
                  described(job) + " is " + std::string(what) + ", not a disk or disk image file");
}

}  // namespace velnosta::imager
