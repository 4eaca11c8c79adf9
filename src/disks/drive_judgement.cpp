#include "disks/drive_judgement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "contract/drive_list.h"
#include "contract/visible_text.h"
#include "disks/file_locks.h"
#include "disks/usb_floppy.h"

namespace velnosta {

Descriptor::~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = other.release();
    }
    return *this;
}

namespace {

DriveJudgement judged(BackingKind kind, DriveState state, Said reason = {}, Said advice = {}) {
    DriveJudgement judgement;
    judgement.kind = kind;
    judgement.state = state;
    judgement.reason = std::move(reason);
    judgement.advice = std::move(advice);
    return judgement;
}

DriveJudgement& found(DriveJudgement& judgement, DriveState state, Said reason, Said advice) {
    judgement.state = state;
    judgement.reason = std::move(reason);
    judgement.advice = std::move(advice);
    return judgement;
}

// What was being done when an errno came, in the words that say so.
enum class Doing : std::uint8_t { examining, opening };

// What an errno says, in the words that follow the drive's name.
Said error_reason(int error, Doing doing, BackingKind kind, bool device_node) {
    switch (state_of_error(error, device_node)) {
        case DriveState::permission_denied:
            // TRANSLATORS: follows the drive's name; what the user can do ("join the disk group").
            return say(N_(": permission denied: %1$s, or ask for access"),
                       {say(advice_of(DriveState::permission_denied, kind).data())});
        case DriveState::refused:
            return error == ELOOP ? say(N_(": the path is a loop of symbolic links"))
                                  : say(N_(": the path is too long"));
        default:
            // TRANSLATORS: follows the drive's name; the system's reason (in English).
            return say(doing == Doing::examining ? N_(": examining: %1$s") : N_(": opening: %1$s"),
                       {std::string(std::strerror(error))});
    }
}

// What to do about the state an errno means.
Said error_advice(int error, BackingKind kind, bool device_node) {
    const std::string_view advice = advice_of(state_of_error(error, device_node), kind);
    return advice.empty() ? Said() : say(advice.data());
}

DriveJudgement from_error(BackingKind kind, int error, Doing doing, bool device_node) {
    return judged(kind, state_of_error(error, device_node), error_reason(error, doing, kind, device_node),
                  error_advice(error, kind, device_node));
}

int open_retrying(const char* path, int flags) {
    int descriptor;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// The kinds of file never written to, told from their type without opening them.
struct RefusedType {
    mode_t type;
    std::string_view what;
};
// Each follows the drive's name: "drive a: (/d/dir) is a directory, ...".
constexpr std::array<RefusedType, 4> kRefusedTypes = {{
    {S_IFDIR, N_(" is a directory, not a disk or disk image file")},
    {S_IFIFO, N_(" is a FIFO, not a disk or disk image file")},
    {S_IFSOCK, N_(" is a socket, not a disk or disk image file")},
    {S_IFCHR, N_(" is a character device, not a disk or disk image file")},
}};

Said refused_type(mode_t mode) {
    std::string_view what = N_(" is not a disk or disk image file");
    for (const RefusedType& type : kRefusedTypes)
        if ((mode & S_IFMT) == type.type) what = type.what;
    return say(what.data());
}

// A regular file or a block device by its fstat: a drive file, the floppy
// driver's /dev/fdN, or another block device.
BackingKind kind_of_file(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return BackingKind::drive_file;
    return major(status.st_rdev) == FLOPPY_MAJOR ? BackingKind::floppy_driver : BackingKind::block_device;
}

std::string path_of_descriptor(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// The descriptor `place` (opened with O_PATH) names, opened again for reading:
// through /proc the same file whatever its path names by now; where /proc is
// not mounted, by `path` once more, held to the same identity.
Descriptor reopened_for_reading(int place, const std::string& path, const struct stat& status) {
    Descriptor opened(open_retrying(path_of_descriptor(place).c_str(), O_RDONLY | O_NONBLOCK));
    if (opened.valid() || errno != ENOENT) return opened;
    opened = Descriptor(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK));
    struct stat again {};
    if (opened.valid() &&
        (::fstat(opened.get(), &again) != 0 || again.st_dev != status.st_dev || again.st_ino != status.st_ino)) {
        opened = Descriptor();
        errno = ESTALE;
    }
    return opened;
}

// Whether this user may write what `descriptor` opened: asked of the kernel,
// which knows read-only mounts, immutable files and permissions, without an
// open for writing (which fires change events on a block device).
int write_access_error(int descriptor, const std::string& path) {
    if (::faccessat(AT_FDCWD, path_of_descriptor(descriptor).c_str(), W_OK, AT_EACCESS) == 0) return 0;
    if (errno != ENOENT) return errno;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

Said detach_reason(const std::string& loop_path) {
    // TRANSLATORS: follows the drive's name; the loop device twice.
    return say(N_(": in use by %1$s: detach it (losetup -d %1$s)"), {visible_controls(loop_path)});
}

void judge_drive_file(DriveJudgement& judgement, const std::string& path, const JudgementContext& context) {
    judgement.kind = BackingKind::drive_file;
    const struct stat& status = judgement.status;
    if (Said reason = image_of_the_run(status, context); !reason.empty()) {
        found(judgement, DriveState::refused, std::move(reason), say(N_("name another drive")));
        return;
    }
    // Written behind a loop device, a file leaves the device's cache stale,
    // and a file system mounted from it writes its own blocks back over the image.
    for (const AttachedLoopDevice& loop : attached_loop_devices(context.sysfs_root))
        if (loop.backing_device == status.st_dev && loop.backing_inode == status.st_ino) {
            found(judgement, DriveState::in_use, detach_reason(loop.path),
                  say(N_("detach it (losetup -d %1$s)"), {visible_controls(loop.path)}));
            return;
        }
    // Held by another program (QEMU running the disk, another run writing it).
    if (const std::optional<LockHolder> holder = other_lock_holder(judgement.judged.get())) {
        found(judgement, DriveState::in_use, held_reason(*holder), held_advice(*holder));
        return;
    }
    if (const int error = write_access_error(judgement.judged.get(), path); error != 0) {
        const DriveState state = state_of_error(error, false);
        found(judgement, state,
              state == DriveState::write_protected
                  // TRANSLATORS: follows the drive's name; the system's reason (in English).
                  ? say(N_(": the drive file is write-protected (%1$s)"), {std::string(std::strerror(error))})
                  : error_reason(error, Doing::examining, judgement.kind, false),
              error_advice(error, judgement.kind, false));
        return;
    }
    judgement.state = DriveState::ready;
}

std::string sysfs_line(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string sysfs_place(dev_t device, const std::string& sysfs_root) {
    return sysfs_root + "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// A disk made to be changed: its removable flag, a partition answering for its disk.
bool removable(dev_t device, const std::string& sysfs_root) {
    const std::string place = sysfs_place(device, sysfs_root);
    const bool partition = ::access((place + "/partition").c_str(), F_OK) == 0;
    return sysfs_line(place + (partition ? "/../removable" : "/removable")) == "1";
}

// Whether sysfs is there to ask (not in a chroot that lacks /sys, say).
bool sysfs_mounted(const std::string& sysfs_root) { return ::access((sysfs_root + "/dev/block").c_str(), F_OK) == 0; }

// A loop device, bound or not (a partition of one too), by its name in sysfs.
bool is_loop_device(dev_t device, const std::string& sysfs_root) {
    char resolved[PATH_MAX];
    if (::realpath(sysfs_place(device, sysfs_root).c_str(), resolved) == nullptr) return false;
    const std::string_view name = std::string_view(resolved).substr(std::string_view(resolved).rfind('/') + 1);
    return name.starts_with("loop");
}

void judge_block_device(DriveJudgement& judgement, const std::string& path, const JudgementContext& context) {
    const dev_t device = judgement.status.st_rdev;
    judgement.kind = kind_of_file(judgement.status);
    if (judgement.kind == BackingKind::block_device) {
        // What kind of disk it is only sysfs tells: without it nothing can be judged, nor written.
        if (!sysfs_mounted(context.sysfs_root)) {
            found(judgement, DriveState::refused,
                  say(N_(" cannot be judged: %1$s is not mounted, so whether it is a removable disk or a loop device "
                         "cannot be told"),
                      {visible_controls(context.sysfs_root)}),
                  say(N_("mount sysfs on %1$s"), {visible_controls(context.sysfs_root)}));
            return;
        }
        if (Said reason = image_of_the_run(judgement.status, context); !reason.empty()) {
            found(judgement, DriveState::refused, std::move(reason), say(N_("name another drive")));
            return;
        }
        const std::vector<AttachedLoopDevice> attached = attached_loop_devices(context.sysfs_root);
        judgement.loop = attached_loop_device(device, attached);
        // The file under the loop devices, held by another program.
        if (const DiskBase base = base_of_block_device(device, attached, context.sysfs_root); base.file)
            if (const std::optional<LockHolder> holder = other_lock_holder(base.device, base.inode, base.path)) {
                found(judgement, DriveState::in_use, held_reason(*holder, true), held_advice(*holder));
                return;
            }
        if (judgement.loop) {
            const AttachedLoopDevice& loop = *judgement.loop;
            for (const AttachedLoopDevice& other : attached)
                if (other.device != loop.device && other.backing_device == loop.backing_device &&
                    other.backing_inode == loop.backing_inode) {
                    // TRANSLATORS: follows the drive's name; the other loop device twice.
                    found(judgement, DriveState::in_use,
                          say(N_(": its file also backs %1$s: detach that one (losetup -d %1$s)"),
                              {visible_controls(other.path)}),
                          say(N_("detach %1$s (losetup -d %1$s)"), {visible_controls(other.path)}));
                    return;
                }
        } else if (!is_loop_device(device, context.sysfs_root) && !removable(device, context.sysfs_root)) {
            found(judgement, DriveState::refused,
                  say(N_(" is not a removable disk: only floppy drives and loop devices are written")),
                  say(N_("name a floppy drive or a loop device")));
            return;
        }
        judgement.usb_floppy = !judgement.loop && is_usb_floppy(device, context.sysfs_root);
    }
    // Claimed by a mounted file system, or by a writer that opened it exclusively.
    const Descriptor exclusive(
        open_retrying(path_of_descriptor(judgement.judged.get()).c_str(), O_RDONLY | O_NONBLOCK | O_EXCL));
    if (!exclusive.valid() && errno == EBUSY) {
        found(judgement, DriveState::in_use, in_use_mounted(path), unmount_advice(path));
        return;
    }
    std::uint64_t bytes = 0;
    int read_only = 0;
    if (::ioctl(judgement.judged.get(), BLKGETSIZE64, &bytes) != 0 ||
        ::ioctl(judgement.judged.get(), BLKROGET, &read_only) != 0) {
        const int error = errno;
        // TRANSLATORS: follows the drive's name; the system's reason (in English).
        found(judgement, DriveState::failed,
              say(N_(": asking for the disk's size: %1$s"), {std::string(std::strerror(error))}), {});
        return;
    }
    if (bytes == 0) {
        found(judgement, DriveState::no_disk, after_the_drive(say(kNoDiskInTheDrive)),
              say(advice_of(DriveState::no_disk, judgement.kind).data()));
        return;
    }
    if (read_only != 0) {
        found(judgement, DriveState::write_protected, after_the_drive(say(kDiskWriteProtected)),
              say(advice_of(DriveState::write_protected, judgement.kind).data()));
        return;
    }
    if (const int error = write_access_error(judgement.judged.get(), path); error != 0) {
        const DriveJudgement by_error = from_error(judgement.kind, error, Doing::examining, true);
        found(judgement, by_error.state, by_error.reason, by_error.advice);
        return;
    }
    judgement.state = DriveState::ready;
}

// A Greaseweazle drive is looked at no further than its named port: running
// gw could take seconds, or hang on a board that does not answer.
DriveJudgement judge_greaseweazle(const GreaseweazleBacking& drive) {
    if (!drive.port.empty()) {
        struct stat status {};
        if (::stat(drive.port.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
            return judged(BackingKind::greaseweazle, DriveState::no_disk,
                          say(N_(": the Greaseweazle port %1$s does not exist"), {visible_controls(drive.port)}),
                          say(N_("plug the board in")));
    }
    return judged(BackingKind::greaseweazle, DriveState::ready);
}

}  // namespace

Said after_the_drive(const Said& words) { return Said(": ") + words; }

Said in_use_mounted(const std::string& path) {
    // TRANSLATORS: follows the drive's name; its path.
    return say(N_(" is in use, probably mounted: unmount it (umount %1$s) and try again"), {visible_controls(path)});
}

Said unmount_advice(const std::string& path) { return say(N_("unmount it (umount %1$s)"), {visible_controls(path)}); }

DriveJudgement judge_backing(const std::string& backing, const JudgementContext& context) {
    if (backing.empty())
        return judged(BackingKind::none, DriveState::no_disk,
                      say(N_(" has no backing path: name one in VELNOSTA_DRIVES (as a:90=/dev/sdb)")),
                      say(N_("name its backing in VELNOSTA_DRIVES")));
    if (const auto greaseweazle = greaseweazle_backing(backing)) return judge_greaseweazle(*greaseweazle);
    // Only a place first: the file's type is known before anything opens it.
    Descriptor place(open_retrying(backing.c_str(), O_PATH));
    if (!place.valid()) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            // "a:90=/dev/sdb b:91=/dev/sdc" is one drive, backed by all after its '='.
            if (const std::string more = entries_after_a_blank(backing); !more.empty())
                // TRANSLATORS: follows the drive's name; what reads as another entry ("b:91=/dev/sdc").
                return judged(BackingKind::none, DriveState::no_disk,
                              say(N_(": no disk (the path does not exist and is not created); the path holds a blank "
                                     "and then what reads as another entry ('%1$s'): VELNOSTA_DRIVES separates its "
                                     "entries with commas, not blanks"),
                                  {visible_controls(more)}),
                              say(N_("separate VELNOSTA_DRIVES entries with commas")));
            // TRANSLATORS: follows the drive's name; the cause ("no disk"), then in parentheses why.
            return judged(BackingKind::none, DriveState::no_disk,
                          say(N_(": no disk (the path does not exist and is not created)")),
                          say(N_("insert a disk or make the drive file")));
        }
        if (error == EACCES)
            return judged(BackingKind::none, DriveState::permission_denied,
                          say(N_(": permission denied: a directory on its path is closed to this user")),
                          say(N_("ask for access to its directory")));
        return from_error(BackingKind::none, error, Doing::examining, false);
    }
    DriveJudgement judgement;
    if (::fstat(place.get(), &judgement.status) != 0)
        return from_error(BackingKind::none, errno, Doing::examining, false);
    const mode_t type = judgement.status.st_mode & S_IFMT;
    if (type != S_IFREG && type != S_IFBLK)
        return judged(BackingKind::refused, DriveState::refused, refused_type(type),
                      say(N_("name a disk or a drive file")));
    judgement.judged = reopened_for_reading(place.get(), backing, judgement.status);
    if (!judgement.judged.valid()) {
        const int error = errno;
        const BackingKind kind = kind_of_file(judgement.status);
        if (error == ESTALE)
            return judged(kind, DriveState::refused, say(N_(" changed while it was examined: nothing was written")),
                          say(N_("write it again")));
        return from_error(kind, error, Doing::opening, type == S_IFBLK);
    }
    if (type == S_IFREG)
        judge_drive_file(judgement, backing, context);
    else
        judge_block_device(judgement, backing, context);
    return judgement;
}

BackingKind backing_kind(const std::string& backing) {
    if (backing.empty()) return BackingKind::none;
    if (greaseweazle_backing(backing)) return BackingKind::greaseweazle;
    struct stat status {};
    if (::stat(backing.c_str(), &status) != 0) return BackingKind::none;
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) return BackingKind::refused;
    return kind_of_file(status);
}

Said image_of_the_run(const struct stat& opened, const JudgementContext& context) {
    FileIdentity file{opened.st_dev, opened.st_ino};
    bool through = false;
    if (S_ISBLK(opened.st_mode)) {
        // A loop device's file, under as many loop devices and partitions as there are.
        const DiskBase base =
            base_of_block_device(opened.st_rdev, attached_loop_devices(context.sysfs_root), context.sysfs_root);
        if (!base.file) return {};
        file = {base.device, base.inode};
        through = true;
    } else if (!S_ISREG(opened.st_mode)) {
        return {};
    }
    // Each follows the drive's name: "drive a: (/d/GAME.HDM) is the image file itself".
    if (file == FileIdentity{context.image_device, context.image_inode})
        return say(through ? N_(" is the image file itself, through the loop device")
                           : N_(" is the image file itself"));
    for (const FileIdentity& image : context.run_images)
        if (file == image)
            return say(through ? N_(" is another image file of this run, through the loop device: writing it would "
                                    "change that image")
                               : N_(" is another image file of this run: writing it would change that image"));
    return {};
}

bool same_target(const DriveJudgement& judgement, const struct stat& opened) {
    if ((opened.st_mode & S_IFMT) != (judgement.status.st_mode & S_IFMT)) return false;
    if (S_ISBLK(opened.st_mode)) return opened.st_rdev == judgement.status.st_rdev;
    return opened.st_dev == judgement.status.st_dev && opened.st_ino == judgement.status.st_ino;
}

std::uint8_t sense_path(const std::string& path) {
    const DriveJudgement judgement = judge_backing(path);
    if (judgement.state != DriveState::ready || judgement.kind != BackingKind::floppy_driver)
        return sense_status_of(judgement.state);
    // The floppy driver tells a missing disk (ENXIO) and a write-protected one
    // (EROFS) only to an open without O_NONBLOCK, and the latter only to one
    // for writing; nothing is written.
    const Descriptor writable(open_retrying(path.c_str(), O_WRONLY));
    if (!writable.valid()) return sense_status_of(state_of_error(errno, true));
    return kSenseReady;
}

}  // namespace velnosta
