#pragma once
// The one judgement of what backs a drive, made by velnosta's drive check and
// by the imaging program before it writes: what kind of backing it is and
// whether it can be written, from a descriptor opened for reading only, so
// that what is judged is what was opened. The writer then opens the same
// thing for writing and holds it to that judgement (same_target).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/drive_state.h"
#include "contract/run_images.h"
#include "disks/loop_devices.h"

namespace velnosta {

// An open descriptor that closes itself.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    int release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

  private:
    int descriptor_ = -1;
};

// What else the judgement must know.
struct JudgementContext {
    // The image to be written, which is never its own target; 0 and 0 for none.
    dev_t image_device = 0;
    ino_t image_inode = 0;
    // The other image files of the run, never a target either: the next
    // write would take what this one left there for its image.
    std::vector<FileIdentity> run_images;
    std::string sysfs_root = "/sys";
};

struct DriveJudgement {
    BackingKind kind = BackingKind::none;
    DriveState state = DriveState::failed;
    // Unless ready: what was found, to follow the drive's name ("drive a:
    // (/dev/sdb)" + reason): " is a directory, not a disk or disk image
    // file", ": permission denied: join the disk group".
    Said reason;
    Said advice;                             // what to do about it, in a few words; may be empty
    Descriptor judged;                       // opened for reading only (drive files and block devices)
    struct stat status {};                   // its fstat
    bool usb_floppy = false;                 // a block device of a USB floppy drive
    std::optional<AttachedLoopDevice> loop;  // the loop device it is, for a loop device
};

DriveJudgement judge_backing(const std::string& backing, const JudgementContext& context = {});

// Words the judgement and the writer both say of a disk. Clauses of their
// own, so that a reason's detail can tell them in any language.
inline constexpr const char* kNoDiskInTheDrive = N_("no disk in the drive");
inline constexpr const char* kDiskWriteProtected = N_("the disk is write-protected");
// A clause after the drive's name: "drive a: (/dev/sdb): the disk is write-protected".
Said after_the_drive(const Said& words);
// A block device that is in use, probably mounted, to follow the drive's name; what to do about it.
Said in_use_mounted(const std::string& path);
Said unmount_advice(const std::string& path);

// The kind of what `backing` names, from its path alone (stat, nothing
// opened, so no device is woken or waited for): none where nothing is
// there yet (a missing file, a drive unplugged), refused for what is never
// written (a directory, a FIFO, a character device).
BackingKind backing_kind(const std::string& backing);

// Whether `opened` (a descriptor opened for writing, fstat'ed) is what the
// judgement judged: the same file for a drive file, the same device for a
// block device.
bool same_target(const DriveJudgement& judgement, const struct stat& opened);

// "" or, to follow the drive's name, why `opened` (fstat'ed) is never
// written: it is the image being written or another image file of the run,
// as a file or under the loop devices and partitions of a block device.
Said image_of_the_run(const struct stat& opened, const JudgementContext& context);

// The drive check's sense of `path`: the judgement's state as a sense status.
// It creates, truncates and writes nothing, and never blocks on a FIFO. Only
// the floppy driver, which tells a missing or write-protected disk to an open
// for writing alone, is opened for writing (and nothing is written).
std::uint8_t sense_path(const std::string& path);

}  // namespace velnosta
