// The host imaging program on real kernel drivers: the floppy driver on an
// emulated floppy controller and the SCSI disk driver on removable and fixed
// disks, in virtual machines (vm_harness.h). Each case is one row of kCases:
// a drive, an image and the command velnosta would run, and what must come of
// it: the imager's exit status and last line, the disk file's bytes once the
// VM has powered off, velnosta's drive check of the drive and whether the
// drive was opened for writing. A case may run as a user without privileges,
// on a disk the guest first mounts, or run velnosta itself where the refusal
// is velnosta's own, at its start. The cases are packed into as few boots as
// the floppy controller's two drives allow, each into the boot with the
// fewest cases so far (those on a floppy drive that keeps nothing share
// one), and the boots run at once. Some drives lie or fail, so that a
// "verified" is seen to mean read back from the medium and a failure to
// name its track: QEMU's null-co keeps no write, blkdebug fails requests by
// rule, dm-flakey drops every write below a file system.
//
// QEMU's floppy controller takes 512-byte sectors only, so a 2HD disk
// (1024-byte sectors) cannot be written on /dev/fdN here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imager/formats/image_bytes.h"
#include "support/disk_images.h"
#include "support/test_support.h"
#include "tools/shell_word.h"
#include "vm/vm_harness.h"

namespace velnosta::vm {
namespace {

using testing::Bytes;
using testing::TempDir;

// ---- The drives --------------------------------------------------------------------

struct Drive {
    Bus bus;
    std::size_t sectors;  // of the disk in the drive; 0: no disk
    int sector_bytes;
    bool read_only;
    bool removable;
    // The disk keeps no write and reads zeros (QEMU's null-co): there is no
    // disk file, and the cases on such a drive share one.
    bool keeps_nothing = false;
};

// The floppy drive of a PC (/dev/fdN) with a 1.44 MB disk, write-protected or not, or none.
constexpr Drive kFloppy144{Bus::floppy, 2880, 512, false, true};
constexpr Drive kFloppy144WriteProtected{Bus::floppy, 2880, 512, true, true};
constexpr Drive kFloppyEmpty{Bus::floppy, 0, 512, false, true};
// A removable SCSI disk of 1232 sectors of 1024 bytes: what a 3-mode USB
// floppy drive shows for a 2HD disk formatted by ufiformat -f 1232.
constexpr Drive kUsb2HD{Bus::scsi, 1232, 1024, false, true};
constexpr Drive kUsb2HDWriteProtected{Bus::scsi, 1232, 1024, true, true};
// A USB floppy drive with a 1.44 MB disk in it: 2880 sectors of 512 bytes.
constexpr Drive kUsb144{Bus::scsi, 2880, 512, false, true};
// A fixed disk of the 2HD size and sector size, so that only its being fixed refuses it.
constexpr Drive kFixed2HD{Bus::scsi, 1232, 1024, false, false};
// A floppy drive whose 1.44 MB disk keeps nothing written to it.
constexpr Drive kFloppy144KeepsNothing{Bus::floppy, 2880, 512, false, true, true};
// A disk of 24 MB for a file system, which the guest puts below device-mapper's flakey target.
constexpr Drive kScsiForAFileSystem{Bus::scsi, 49152, 512, false, true};

// ---- The images ----------------------------------------------------------------------

enum class Image { raw_144, fdi_144, raw_2hd, dcp_cylinder_1, dcp_track_7, dcp_cylinder_79 };

struct ImageFile {
    Image image;
    const char* name;  // its file name in the guest
    // For a 1.44 MB DCP file: the tracks it stores, of the raw 1.44 MB dump (-1 ends the list).
    std::array<int, 3> stored = {-1, -1, -1};
};
// The DCP files hold tracks of one cylinder only: all of them stay in the
// floppy driver's track buffer once written.
constexpr ImageFile kImageFiles[] = {
    {Image::raw_144, "DISK144.IMG"},
    {Image::fdi_144, "DISK144.FDI"},
    {Image::raw_2hd, "GAME.HDM"},
    {Image::dcp_cylinder_1, "CYL1.DCP", {2, 3, -1}},
    {Image::dcp_track_7, "TRACK7.DCP", {7, -1, -1}},
    {Image::dcp_cylinder_79, "CYL79.DCP", {158, 159, -1}},
};

// ---- The cases -----------------------------------------------------------------------

// What the disk file must hold after the VM has powered off.
enum class After {
    written,    // the image's raw dump
    unchanged,  // what it held before
    // What it held before but for the ext2 superblock and group descriptors
    // (its second and third 1024 bytes), which the guest's mount and umount
    // may rewrite: the kernel's driver sets flags in the descriptors.
    kept_by_its_file_system,
    no_disk,  // the drive has no disk file
    // The image's first `tracks` tracks, then one the write left in a state
    // no one can say (partly written, or flushed in part), then what it held before.
    first_tracks,
};

// Who runs the drive check and the command.
enum class User {
    root,
    // nobody (65534), in no other group, on a device node only root may
    // open, as devtmpfs makes it (0600 root:root, set again to be sure).
    nobody,
};

struct UserRun {
    User user;
    const char* before;  // the guest's lines before the case, as root
    const char* runner;  // what runs a shell command line as the user
};
constexpr UserRun kUserRuns[] = {
    {User::root, ":", "/bin/sh -c"},
    {User::nobody, "chown 0:0 \"$DISK\" && chmod 0600 \"$DISK\"", "su -p -s /bin/sh nobody -c"},
};

// What the disk holds before the boot, and what the guest does with it
// around the case.
enum class Prepared {
    nothing,
    // An ext2 file system, made here by busybox's mke2fs, mounted by the
    // guest for the case.
    ext2_mounted,
    // An MBR with one partition, which the kernel finds on the disk by itself.
    one_partition,
    // The floppy driver set by setfdprm to a 720 KB geometry (9 sectors a
    // track, double density), not the disk's.
    floppy_set_to_720k,
    // An ext4 file system holding disk.img, a drive file of the 1.44 MB
    // size, made here by mke2fs; the guest puts the disk below dm-flakey
    // with drop_writes (every write is taken and none kept) and mounts it,
    // and the drive is a loop device over disk.img, or disk.img itself on
    // ext4 in the data=ordered or the data=journal mode.
    flakey_loop_device,
    flakey_drive_file_ordered,
    flakey_drive_file_journal,
};

struct Preparation {
    Prepared prepared;
    // Makes the disk file's contents over its byte pattern; null: the pattern stays.
    void (*make)(const std::string& disk_file, const Drive& drive, const std::string& busybox);
    const char* before;  // the guest's lines before the case, as root
    const char* after;   // after it
};

// An ext2 file system of 1024-byte blocks over the whole disk.
void make_ext2(const std::string& disk_file, const Drive& drive, const std::string& busybox) {
    const std::string log = disk_file + ".log";
    const std::string kilobytes = std::to_string(drive.sectors * std::size_t(drive.sector_bytes) / 1024);
    if (testing::run_program({busybox, "mke2fs", "-F", "-b", "1024", disk_file, kilobytes}, log) != 0)
        throw std::runtime_error("busybox mke2fs failed: " + testing::read_file(log));
}

// An MBR whose one partition (Linux, 0x83) takes the disk from its ninth sector.
void make_one_partition(const std::string& disk_file, const Drive& drive, const std::string&) {
    Bytes disk = testing::read_bytes(disk_file);
    constexpr std::size_t kEntries = 0x1BE;
    std::fill(disk.begin() + kEntries, disk.begin() + 0x1FE, 0);
    const auto put_u32 = [&](std::size_t at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) disk[at + std::size_t(k)] = std::uint8_t(value >> (8 * k));
    };
    disk[kEntries + 4] = 0x83;
    put_u32(kEntries + 8, 8);
    put_u32(kEntries + 12, std::uint32_t(drive.sectors - 8));
    disk[0x1FE] = 0x55;
    disk[0x1FF] = 0xAA;
    testing::write_bytes(disk_file, disk);
}

// The host's mke2fs, which puts files into the file system it makes (-d); empty when it is not installed.
std::string host_mke2fs() {
    for (const char* program : {"/usr/sbin/mke2fs", "/sbin/mke2fs"})
        if (access(program, X_OK) == 0) return program;
    return {};
}

constexpr std::size_t kDriveFileBytes = std::size_t(2880) * 512;

// An ext4 file system of 1024-byte blocks over the whole disk, with a large
// journal, holding disk.img: a drive file of the 1.44 MB size full of a
// pattern.
void make_ext4_with_a_drive_file(const std::string& disk_file, const Drive& drive, const std::string&) {
    const std::string root = disk_file + ".root";
    std::filesystem::create_directories(root);
    testing::write_bytes(root + "/disk.img", testing::pattern(kDriveFileBytes, 7));
    const std::string log = disk_file + ".log";
    const std::string kilobytes = std::to_string(drive.sectors * std::size_t(drive.sector_bytes) / 1024);
    if (testing::run_program({host_mke2fs(), "-q", "-F", "-t", "ext4", "-b", "1024", "-J", "size=8", "-E", "nodiscard",
                              "-d", root, disk_file, kilobytes},
                             log) != 0)
        throw std::runtime_error("mke2fs failed: " + testing::read_file(log));
    std::filesystem::remove_all(root);
}

// The guest's lines that put the disk below dm-flakey, dropping every write,
// and mount its file system in `mode`; DM is the mapped device.
std::string flakey_mount(const char* mode) {
    return std::string(
               "dmsetup create --noudevsync flakey_$step --table \"0 $(blockdev --getsz \"$DISK\") flakey $DISK 0 0 "
               "1 1 drop_writes\" &&\n"
               "for mapped in /sys/block/dm-*; do\n"
               "    [ \"$(cat $mapped/dm/name)\" = flakey_$step ] && DM=/dev/${mapped##*/}\n"
               "done\n"
               "mkdir -p /tmp/$step.mnt && mount -t ext4 -o data=") +
           mode + " \"$DM\" /tmp/$step.mnt";
}
constexpr const char* kFlakeyUnmount = "umount /tmp/$step.mnt; dmsetup remove --noudevsync flakey_$step";
const std::string kFlakeyLoopDevice =
    flakey_mount("ordered") + " &&\nTARGET=$(losetup -f) && losetup \"$TARGET\" /tmp/$step.mnt/disk.img";
const std::string kFlakeyUnmountLoop = std::string("losetup -d \"$TARGET\"; ") + kFlakeyUnmount;
const std::string kFlakeyOrdered = flakey_mount("ordered") + " &&\nTARGET=/tmp/$step.mnt/disk.img";
const std::string kFlakeyJournal = flakey_mount("journal") + " &&\nTARGET=/tmp/$step.mnt/disk.img";

const Preparation kPreparations[] = {
    {Prepared::nothing, nullptr, ":", ":"},
    {Prepared::ext2_mounted, make_ext2, "mkdir -p /tmp/$step.mnt && mount -t ext2 \"$DISK\" /tmp/$step.mnt",
     "umount /tmp/$step.mnt"},
    // The partition's node comes a moment after the disk's.
    {Prepared::one_partition, make_one_partition,
     "tries=0\n"
     "while [ ! -b \"${DISK}1\" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done\n"
     "[ -b \"${DISK}1\" ]",
     ":"},
    {Prepared::floppy_set_to_720k, nullptr, "setfdprm \"$DISK\" dd sect=9 cyl=80", ":"},
    {Prepared::flakey_loop_device, make_ext4_with_a_drive_file, kFlakeyLoopDevice.c_str(), kFlakeyUnmountLoop.c_str()},
    {Prepared::flakey_drive_file_ordered, make_ext4_with_a_drive_file, kFlakeyOrdered.c_str(), kFlakeyUnmount},
    {Prepared::flakey_drive_file_journal, make_ext4_with_a_drive_file, kFlakeyJournal.c_str(), kFlakeyUnmount},
};

const UserRun& user_run(User user) {
    for (const UserRun& run : kUserRuns)
        if (run.user == user) return run;
    return kUserRuns[0];
}

const Preparation& preparation_of(Prepared prepared) {
    for (const Preparation& preparation : kPreparations)
        if (preparation.prepared == prepared) return preparation;
    return kPreparations[0];
}

// Whether the imager opens the drive for writing (a written disk also shows
// that the watch in the guest sees it).
enum class Opens {
    for_writing,
    never_for_writing,
    unasserted,  // either is right
};

struct Case {
    const char* name;
    Drive drive;
    Image image;
    // As velnosta composes it, or velnosta itself: IMAGE is the image file,
    // a: the drive of `drives`.
    const char* command;
    int status;
    // The command's last line, DRIVE standing for the drive's device.
    const char* last_line;
    After disk;
    std::uint8_t sense;  // velnosta's drive check of the drive, before the write
    Opens opens;
    User user = User::root;
    Prepared prepared = Prepared::nothing;
    // VELNOSTA_DRIVES, DRIVE standing for the drive's device.
    const char* drives = "a:90=DRIVE";
    // A line the command must say before its last, DRIVE standing for the drive's device; null for none.
    const char* says = nullptr;
    // A blkdebug rule that fails every request of a kind ("write", "read",
    // "flush") at a sector of 512 bytes ("write 720"), so that the guest's
    // own retries fail too; null for none.
    const char* failing = nullptr;
    int tracks = 0;  // After::first_tracks
};

const Case kCases[] = {
    {"floppy_raw_144_written_and_verified", kFloppy144, Image::raw_144, "zolka /fd /v IMAGE a:", 0,
     "DISK144.IMG (raw 1.44MB) -> a: (DRIVE): 1474560 bytes written, verified; read as a raw 1.44MB dump: its size "
     "is exactly a 1.44MB disk",
     After::written, 0x00, Opens::for_writing},
    {"floppy_write_protected_disk_refused", kFloppy144WriteProtected, Image::raw_144, "zolka /fd /v IMAGE a:", 12,
     "zolka: write-protected: DISK144.IMG: drive a: (DRIVE): opening for writing: Read-only file system",
     After::unchanged, 0x10, Opens::never_for_writing},
    {"floppy_fdi_144_written_and_verified", kFloppy144, Image::fdi_144, "zolka /fd /v IMAGE a:", 0,
     "DISK144.FDI (FDI 1.44MB) -> a: (DRIVE): 1474560 bytes written, verified; read as FDI", After::written, 0x00,
     Opens::for_writing},
    {"floppy_empty_drive_has_no_disk", kFloppyEmpty, Image::raw_144, "zolka /fd /v IMAGE a:", 11,
     "zolka: no disk: DISK144.IMG: drive a: (DRIVE): opening for writing: No such device or address", After::no_disk,
     0x60, Opens::never_for_writing},
    {"floppy_2hd_image_refused_naming_setfdprm", kFloppy144, Image::raw_2hd, "zolka /fd /v IMAGE a:", 13,
     "zolka: wrong geometry: GAME.HDM: drive a: (DRIVE) is not set to the 2HD geometry: "
     "write it with a format switch on, which sets the geometry and formats the disk (for a disk formatted so, set "
     "its geometry: setfdprm DRIVE hd sect=8 cyl=77 ssize=1KB)",
     After::unchanged, 0x00, Opens::unasserted},
    // DK has no format switch to name: the geometry to set, for a disk formatted so.
    {"floppy_2hd_image_under_dk_refused_naming_setfdprm", kFloppy144, Image::raw_2hd, "dk IMAGE a:", 13,
     "dk: wrong geometry: GAME.HDM: drive a: (DRIVE) is not set to the 2HD geometry: "
     "set its geometry (setfdprm DRIVE hd sect=8 cyl=77 ssize=1KB) for a disk formatted so",
     After::unchanged, 0x00, Opens::unasserted},
    // A format switch on a drive set to another geometry: setfdprm sets the image's, each track is formatted
    // through the driver's format calls on the distribution's kernel, then the image is written and verified.
    // QEMU's controller takes the format without changing the disk file's bytes, so those show the write, and
    // the line before the last that the tracks were formatted.
    {"floppy_format_switch_sets_formats_and_writes", kFloppy144, Image::raw_144, "zolka /fd /f /v IMAGE a:", 0,
     "DISK144.IMG (raw 1.44MB) -> a: (DRIVE): 1474560 bytes written, verified; read as a raw 1.44MB dump: its size "
     "is exactly a 1.44MB disk",
     After::written, 0x00, Opens::for_writing, User::root, Prepared::floppy_set_to_720k, "a:90=DRIVE",
     "formatting: DRIVE, 160 tracks of 18 sectors of 512 bytes"},
    // A device node this user may not open is a permission to ask for, in
    // the writer and in the drive check, not a write-protected disk.
    {"floppy_node_closed_to_the_user_is_a_permission", kFloppy144, Image::raw_144, "zolka /fd /v IMAGE a:", 14,
     "zolka: refused target: DISK144.IMG: drive a: (DRIVE): permission denied: join the floppy group, or ask for "
     "access",
     After::unchanged, 0x40, Opens::never_for_writing, User::nobody},
    {"scsi_removable_2hd_written_and_verified", kUsb2HD, Image::raw_2hd, "zolka /fd /v IMAGE a:", 0,
     "GAME.HDM (raw 2HD) -> a: (DRIVE): 1261568 bytes written, verified; read as a raw 2HD dump: its size is "
     "exactly a 2HD disk",
     After::written, 0x00, Opens::for_writing},
    {"scsi_write_protected_disk_refused", kUsb2HDWriteProtected, Image::raw_2hd, "zolka /fd /v IMAGE a:", 12,
     "zolka: write-protected: GAME.HDM: drive a: (DRIVE): the disk is write-protected", After::unchanged, 0x10,
     Opens::never_for_writing},
    // The drive check judges the drive as the writer does: a fixed disk is no drive to write, and not ready either.
    {"scsi_fixed_disk_refused_untouched", kFixed2HD, Image::raw_2hd, "zolka /fd /v IMAGE a:", 14,
     "zolka: refused target: GAME.HDM: drive a: (DRIVE) is not a removable disk: "
     "only floppy drives and loop devices are written",
     After::unchanged, 0x40, Opens::never_for_writing},
    {"scsi_144_disk_given_a_2hd_image_refused_naming_ufiformat", kUsb144, Image::raw_2hd, "zolka /fd /v IMAGE a:", 13,
     "zolka: wrong geometry: GAME.HDM: drive a: (DRIVE) holds 2880 sectors of 512 bytes; "
     "the 2HD image needs 1232 of 1024: format the disk for it: 1232 sectors of 1024 bytes "
     "(on a USB floppy drive: ufiformat -f 1232 DRIVE)",
     After::unchanged, 0x00, Opens::unasserted},
    {"scsi_node_closed_to_the_user_is_a_permission", kUsb2HD, Image::raw_2hd, "zolka /fd /v IMAGE a:", 14,
     "zolka: refused target: GAME.HDM: drive a: (DRIVE): permission denied: join the disk group, or ask for access",
     After::unchanged, 0x40, Opens::never_for_writing, User::nobody},
    // Held by the mounted file system, the disk is not opened for writing,
    // and the file system keeps every block.
    {"scsi_mounted_disk_refused_untouched", kUsb2HD, Image::raw_2hd, "zolka /fd /v IMAGE a:", 14,
     "zolka: refused target: GAME.HDM: drive a: (DRIVE) is in use, probably mounted: unmount it (umount DRIVE) "
     "and try again",
     After::kept_by_its_file_system, 0x40, Opens::never_for_writing, User::root, Prepared::ext2_mounted},
    // A partition and its whole disk as two drives: velnosta refuses the
    // table at its start, before anything is written.
    {"scsi_partition_and_its_disk_are_one_disk_to_velnosta", kUsb2HD, Image::raw_2hd, "velnosta IMAGE", 1,
     "VELNOSTA_DRIVES: a: (DRIVE) and b: (DRIVE1) reach the same disk: name each disk once", After::unchanged, 0x00,
     Opens::never_for_writing, User::root, Prepared::one_partition, "a:90=DRIVE,b:91=DRIVE1"},

    // A disk that keeps nothing is never verified: the floppy driver serves
    // reads of the last tracks it wrote from a track buffer of its own,
    // which is emptied before the read-back, so that a DCP or DCU image of
    // one cylinder is read back from the disk.
    {"floppy_keeps_nothing_dcp_of_one_cylinder", kFloppy144KeepsNothing, Image::dcp_cylinder_1, "dcp -c IMAGE a:", 16,
     "dcp: verify mismatch: CYL1.DCP: drive a: (DRIVE): cylinder 1 head 0 reads back different from the image",
     After::no_disk, 0x00, Opens::for_writing},
    {"floppy_keeps_nothing_dcu_of_one_track", kFloppy144KeepsNothing, Image::dcp_track_7, "dcu -b -c /K @IMAGE,1", 16,
     "dcu: verify mismatch: TRACK7.DCP: drive a: (DRIVE): cylinder 3 head 1 reads back different from the image",
     After::no_disk, 0x00, Opens::for_writing},
    {"floppy_keeps_nothing_zolka_of_the_last_cylinder", kFloppy144KeepsNothing, Image::dcp_cylinder_79,
     "zolka /fd /v IMAGE a:", 16,
     "zolka: verify mismatch: CYL79.DCP: drive a: (DRIVE): cylinder 79 head 0 reads back different from the image",
     After::no_disk, 0x00, Opens::for_writing},
    {"floppy_keeps_nothing_whole_image", kFloppy144KeepsNothing, Image::raw_144, "zolka /fd /v IMAGE a:", 16,
     "zolka: verify mismatch: DISK144.IMG: drive a: (DRIVE): cylinder 0 head 0 reads back different from the image",
     After::no_disk, 0x00, Opens::for_writing},

    // Disks that fail by rule. A write that fails names its track and counts
    // those before it, which the disk holds; written past the page cache, a
    // track never reads the next (a 1.44 MB track ends inside a page), so a
    // sector that cannot be read fails the read-back, not the write before it.
    {"floppy_write_error_at_track_40", kFloppy144, Image::raw_144, "zolka /fd /v IMAGE a:", 15,
     "zolka: I/O error: DISK144.IMG: drive a: (DRIVE): writing cylinder 20 head 0: Input/output error; 40 of 160 "
     "tracks written: the disk now holds part of the image",
     After::first_tracks, 0x00, Opens::for_writing, User::root, Prepared::nothing, "a:90=DRIVE", nullptr, "write 720",
     40},
    // QEMU's floppy controller gives a sector it cannot read as zeros: a mismatch, never verified.
    {"floppy_read_error_in_the_read_back", kFloppy144, Image::raw_144, "zolka /fd /v IMAGE a:", 16,
     "zolka: verify mismatch: DISK144.IMG: drive a: (DRIVE): cylinder 20 head 1 reads back different from the image",
     After::written, 0x00, Opens::for_writing, User::root, Prepared::nothing, "a:90=DRIVE", nullptr, "read 738"},
    // The floppy driver fails the page that holds the bad sector and writes the rest of the track.
    {"floppy_write_error_at_track_0", kFloppy144, Image::raw_144, "zolka /fd /v IMAGE a:", 15,
     "zolka: I/O error: DISK144.IMG: drive a: (DRIVE): writing cylinder 0 head 0: Input/output error; 0 of 160 "
     "tracks written: the first track may be partly written",
     After::first_tracks, 0x00, Opens::for_writing, User::root, Prepared::nothing, "a:90=DRIVE", nullptr, "write 0"},
    // A 1.44 MB disk in a USB floppy drive, whose track 41 (cylinder 20 head 1) cannot be read: the write of
    // track 40 never reads it, the read-back does, and says so.
    {"scsi_144_read_error_in_the_next_track", kUsb144, Image::raw_144, "zolka /fd /v IMAGE a:", 15,
     "zolka: I/O error: DISK144.IMG: drive a: (DRIVE): reading back cylinder 20 head 1: Input/output error",
     After::written, 0x00, Opens::for_writing, User::root, Prepared::nothing, "a:90=DRIVE", nullptr, "read 738"},
    {"scsi_write_error_at_track_40", kUsb2HD, Image::raw_2hd, "zolka /fd /v IMAGE a:", 15,
     "zolka: I/O error: GAME.HDM: drive a: (DRIVE): writing cylinder 20 head 0: Input/output error; 40 of 154 "
     "tracks written: the disk now holds part of the image",
     After::first_tracks, 0x00, Opens::for_writing, User::root, Prepared::nothing, "a:90=DRIVE", nullptr, "write 640",
     40},
    {"scsi_read_error_in_the_read_back", kUsb2HD, Image::raw_2hd, "zolka /fd /v IMAGE a:", 15,
     "zolka: I/O error: GAME.HDM: drive a: (DRIVE): reading back cylinder 20 head 1: Input/output error",
     After::written, 0x00, Opens::for_writing, User::root, Prepared::nothing, "a:90=DRIVE", nullptr, "read 656"},
    {"scsi_write_error_at_track_0", kUsb2HD, Image::raw_2hd, "zolka /fd /v IMAGE a:", 15,
     "zolka: I/O error: GAME.HDM: drive a: (DRIVE): writing cylinder 0 head 0: Input/output error; 0 of 154 tracks "
     "written: the first track may be partly written",
     After::unchanged, 0x00, Opens::for_writing, User::root, Prepared::nothing, "a:90=DRIVE", nullptr, "write 0"},
    // Every flush fails: the first track went to the disk, in what state no one can say.
    {"scsi_flush_error_at_the_first_track", kUsb2HD, Image::raw_2hd, "zolka /fd /v IMAGE a:", 15,
     "zolka: I/O error: GAME.HDM: drive a: (DRIVE): flushing cylinder 0 head 0: Input/output error; 0 of 154 tracks "
     "written and an unknown part of the next",
     After::first_tracks, 0x00, Opens::for_writing, User::root, Prepared::nothing, "a:90=DRIVE", nullptr, "flush"},

    // Below a file system, a disk that keeps nothing: what the imager reads
    // back must come from the disk, not from the page cache of the loop
    // device's file or of the drive file, and it is never told verified.
    // The disk file keeps what it held: no write reached it.
    {"flakey_below_a_loop_devices_file", kScsiForAFileSystem, Image::raw_144, "zolka /fd /v IMAGE a:", 16,
     "zolka: verify mismatch: DISK144.IMG: drive a: (DRIVE): cylinder 0 head 0 reads back different from the image",
     After::unchanged, 0x00, Opens::for_writing, User::root, Prepared::flakey_loop_device},
    {"flakey_below_a_drive_file_on_ext4_data_ordered", kScsiForAFileSystem, Image::raw_144, "zolka /fd /v IMAGE a:", 16,
     "zolka: verify mismatch: DISK144.IMG: drive a: (DRIVE): cylinder 0 head 0 reads back different from the image",
     After::unchanged, 0x00, Opens::for_writing, User::root, Prepared::flakey_drive_file_ordered},
    // ext4 in the data=journal mode takes O_DIRECT and reads through its page cache all the same; once the
    // written pages are flushed and dropped, the read-back reaches the disk.
    {"flakey_below_a_drive_file_on_ext4_data_journal", kScsiForAFileSystem, Image::raw_144, "zolka /fd /v IMAGE a:", 16,
     "zolka: verify mismatch: DISK144.IMG: drive a: (DRIVE): cylinder 0 head 0 reads back different from the image",
     After::unchanged, 0x00, Opens::for_writing, User::root, Prepared::flakey_drive_file_journal},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// ---- One run of every case ---------------------------------------------------------------

// How long one boot may take: about 20 s here, several times that on a
// loaded machine of two cores.
constexpr std::chrono::seconds kBootBound{180};

// The most drives of one kind in one boot: the floppy controller's two, and
// SCSI targets enough.
constexpr int kFloppiesPerBoot = 2;
constexpr int kScsiDisksPerBoot = 8;

// `text` with each `word` that stands alone, not in a longer name of
// capitals (as DRIVE in VELNOSTA_DRIVES), replaced by `by`.
std::string replaced(std::string text, const std::string& word, const std::string& by) {
    const auto in_name = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
    for (std::size_t at = text.find(word); at != std::string::npos;) {
        const std::size_t end = at + word.size();
        if ((at > 0 && in_name(text[at - 1])) || (end < text.size() && in_name(text[end]))) {
            at = text.find(word, end);
            continue;
        }
        text.replace(at, word.size(), by);
        at = text.find(word, at + by.size());
    }
    return text;
}

const char* image_name(Image image) {
    for (const ImageFile& file : kImageFiles)
        if (file.image == image) return file.name;
    return "";
}

// An image as the guest reads it, and the raw dump it holds.
struct MadeImage {
    std::string file;
    Bytes dump;
};

// The guest's lines for one case: the disk and the device node prepared, the
// drive check, then the command, watched for writes, as velnosta runs it
// (through /bin/sh -c), each as the case's user.
// The drive is the disk itself (TARGET), unless the preparation names
// another on it (a loop device, a drive file).
std::string step_script(const Case& c) {
    const UserRun& user = user_run(c.user);
    const Preparation& preparation = preparation_of(c.prepared);
    const std::string command = replaced(c.command, "IMAGE", shell_word(image_name(c.image)));
    const std::string drives = replaced(c.drives, "DRIVE", "${TARGET}");
    return "TARGET=$DISK\n"
           "{\n" +
           std::string(user.before) + "\n} && {\n" + preparation.before +
           "\n}\n"
           "report prepared $?\n"
           "report drive \"$TARGET\"\n"
           "report sense \"$(" +
           user.runner +
           " \"velnosta-vm-drive-check $TARGET\")\"\n"
           "VELNOSTA_DRIVES=\"" +
           drives + "\" velnosta-vm-write-watch /tmp/$step.writes \"$TARGET\" " + user.runner + " " +
           shell_word(command) +
           " < /dev/null > /tmp/$step.out 2>&1\n"
           "report status $?\n" +
           preparation.after +
           "\n"
           "while IFS= read -r line || [ -n \"$line\" ]; do report out \"$line\"; done < /tmp/$step.out\n"
           "while IFS= read -r line; do report writes \"$line\"; done < /tmp/$step.writes\n";
}

struct Placement {
    std::size_t boot = 0;
    std::string disk_file;  // empty without a disk
    Bytes before;           // the disk file's bytes before the boot
};

// Every case run once, for the tests to look at.
struct CaseRun {
    std::string skipped;  // why the VMs could not run here
    std::string failed;   // why the cases could not be prepared
    std::unique_ptr<TempDir> dir;
    std::map<Image, MadeImage> images;
    std::map<std::string, Placement> placements;     // by case
    std::map<std::string, std::string> unavailable;  // by case: why this machine cannot run it
    std::vector<BootResult> boots;
};

CaseRun& the_run() {
    static CaseRun run;
    return run;
}

constexpr const char* kFdutils[] = {"setfdprm"};

std::string host_dmsetup() {
    for (const char* program : {"/usr/sbin/dmsetup", "/sbin/dmsetup"})
        if (access(program, X_OK) == 0) return program;
    return {};
}

// Why this machine cannot prepare a case, empty when it can: the cases below
// a file system need mke2fs here and dmsetup in the guest.
std::string case_unavailable(const Case& c) {
    if (c.prepared != Prepared::flakey_loop_device && c.prepared != Prepared::flakey_drive_file_ordered &&
        c.prepared != Prepared::flakey_drive_file_journal)
        return {};
    if (host_mke2fs().empty()) return "mke2fs is not installed (Debian: e2fsprogs)";
    if (host_dmsetup().empty()) return "dmsetup is not installed (Debian: dmsetup)";
    return {};
}

// A 1.44 MB DCP file holding the tracks `stored` of `dump`: the media byte,
// the map of the tracks stored, then those tracks in order from 0xA2.
Bytes dcp_144(const Bytes& dump, const std::array<int, 3>& stored) {
    constexpr std::size_t kTrackBytes = std::size_t(18) * 512;
    Bytes file(0xA2, 0);
    file[0] = 0x03;
    for (const int track : stored)
        if (track >= 0) file[1 + std::size_t(track)] = 1;
    for (std::size_t track = 0; track < 160; ++track) {
        const auto start = std::ptrdiff_t(track * kTrackBytes);
        if (file[1 + track] == 1)
            file.insert(file.end(), dump.begin() + start, dump.begin() + start + std::ptrdiff_t(kTrackBytes));
    }
    return file;
}

// The blkdebug configuration of a rule such as "write 720".
std::string blkdebug_rules(const std::string& rule) {
    const std::size_t space = rule.find(' ');
    std::string rules = "[inject-error]\nevent = \"none\"\niotype = \"" + rule.substr(0, space) + "\"\nerrno = \"5\"\n";
    if (space != std::string::npos) rules += "sector = \"" + rule.substr(space + 1) + "\"\n";
    return rules;
}

Kit the_kit() {
    Kit kit;
    kit.kernel_dir = VELNOSTA_VM_KERNEL_DIR;
    for (const char* busybox : {"/bin/busybox", "/usr/bin/busybox"})
        if (access(busybox, X_OK) == 0 && kit.busybox.empty()) kit.busybox = busybox;
    kit.programs = {
        {VELNOSTA_IMAGER, "velnosta-imager", {"zolka", "dcp", "dcu", "dk"}},
        {VELNOSTA_VM_DRIVE_CHECK, "velnosta-vm-drive-check", {}},
        {VELNOSTA_VM_WRITE_WATCH, "velnosta-vm-write-watch", {}},
        {VELNOSTA_PROGRAM, "velnosta", {}},
    };
    // The floppy driver's format step, and the cases' own setting of its geometry: fdutils' setfdprm.
    for (const char* program : kFdutils) kit.programs.push_back({std::string("/usr/bin/") + program, program, {}});
    // Device-mapper's flakey target for the cases below a file system.
    if (const std::string dmsetup = host_dmsetup(); !dmsetup.empty()) kit.programs.push_back({dmsetup, "dmsetup", {}});
    return kit;
}

// Why the format step's tools cannot go into the guest; empty when they can.
std::string fdutils_unavailable() {
    for (const char* program : kFdutils)
        if (access((std::string("/usr/bin/") + program).c_str(), X_OK) != 0)
            return std::string(program) + " is not installed (Debian: fdutils)";
    return {};
}

void prepare(CaseRun& run) {
    const Kit kit = the_kit();
    // Without QEMU there is nothing to fetch the kernel for.
    run.skipped = tools_unavailable();
    if (!run.skipped.empty()) return;
    if (const std::string fetch = fetch_kernel(VELNOSTA_SOURCE_DIR "/tests/vm/fetch-kernel", kit.kernel_dir);
        !fetch.empty()) {
        run.skipped = "no kernel for the VM: " + fetch;
        return;
    }
    run.skipped = fdutils_unavailable();
    if (run.skipped.empty()) run.skipped = unavailable(kit);
    if (!run.skipped.empty()) return;

    run.dir = std::make_unique<TempDir>();
    const TempDir& dir = *run.dir;
    std::string how;
    const Bytes hd = make_disk(dir, testing::disk_format("2HD"), &how);
    const Bytes hd_144 = make_disk(dir, testing::disk_format("1.44MB"), &how);
    const auto made = [&](Image image, const Bytes& bytes, const Bytes& dump) {
        const std::string file = dir / image_name(image);
        testing::write_bytes(file, bytes);
        run.images[image] = {file, dump};
    };
    made(Image::raw_144, hd_144, hd_144);
    made(Image::fdi_144, testing::fdi(hd_144, imager::formats::geometry_named("1.44MB"), 0x30), hd_144);
    made(Image::raw_2hd, hd, hd);
    // A byte pattern, not a file system: an empty one's last cylinders are
    // zeros, which a disk that keeps nothing gives back as they were.
    const Bytes patterned_144 = testing::pattern(hd_144.size(), 31);
    for (const ImageFile& file : kImageFiles)
        if (file.stored[0] >= 0) made(file.image, dcp_144(patterned_144, file.stored), patterned_144);
    // velnosta reads its configuration in the folder it runs in.
    const std::string configuration = dir / "VELNOSTA.CFG";
    testing::write_bytes(configuration, Bytes{'\n'});

    std::vector<Boot> boots;
    std::vector<std::pair<int, int>> used;  // floppies and SCSI disks of each boot
    // The boot and disk that the cases on a drive that keeps nothing share.
    std::optional<std::pair<std::size_t, int>> keeping_nothing;
    for (std::size_t k = 0; k < std::size(kCases); ++k) {
        const Case& c = kCases[k];
        if (std::string why = case_unavailable(c); !why.empty()) {
            run.unavailable[c.name] = std::move(why);
            continue;
        }
        if (c.drive.keeps_nothing && keeping_nothing) {
            Boot& boot = boots[keeping_nothing->first];
            boot.images[run.images.at(c.image).file] = image_name(c.image);
            boot.steps.push_back({c.name, keeping_nothing->second, step_script(c)});
            run.placements[c.name] = Placement{keeping_nothing->first, "", {}};
            continue;
        }
        const bool floppy = c.drive.bus == Bus::floppy;
        std::size_t b = boots.size();
        for (std::size_t at = 0; at < boots.size(); ++at)
            if ((floppy ? used[at].first < kFloppiesPerBoot : used[at].second < kScsiDisksPerBoot) &&
                (b == boots.size() || boots[at].steps.size() < boots[b].steps.size()))
                b = at;
        if (b == boots.size()) {
            boots.push_back({"boot" + std::to_string(b + 1), {}, {{configuration, "VELNOSTA.CFG"}}, {}});
            used.emplace_back(0, 0);
        }
        (floppy ? used[b].first : used[b].second)++;
        Placement placement;
        placement.boot = b;
        Disk disk{c.drive.bus, "", c.drive.read_only, c.drive.removable, c.drive.sector_bytes};
        if (c.drive.keeps_nothing) {
            disk.keeps_nothing_bytes = c.drive.sectors * std::size_t(c.drive.sector_bytes);
            keeping_nothing.emplace(b, int(boots[b].disks.size()));
        } else if (c.drive.sectors > 0) {
            placement.disk_file = dir / (std::string(c.name) + ".disk");
            testing::write_bytes(
                placement.disk_file,
                testing::pattern(c.drive.sectors * std::size_t(c.drive.sector_bytes), 100 + unsigned(k)));
            if (const auto make = preparation_of(c.prepared).make) make(placement.disk_file, c.drive, kit.busybox);
            placement.before = testing::read_bytes(placement.disk_file);
            disk.file = placement.disk_file;
            if (c.failing != nullptr) {
                disk.failing_by = dir / (std::string(c.name) + ".blkdebug");
                const std::string rules = blkdebug_rules(c.failing);
                testing::write_bytes(disk.failing_by, Bytes(rules.begin(), rules.end()));
            }
        }
        Boot& boot = boots[b];
        boot.disks.push_back(disk);
        boot.images[run.images.at(c.image).file] = image_name(c.image);
        boot.steps.push_back({c.name, int(boot.disks.size()) - 1, step_script(c)});
        run.placements[c.name] = std::move(placement);
    }
    run.boots = run_boots(kit, boots, dir / "boots", kBootBound);
    for (std::size_t b = 0; b < boots.size(); ++b) {
        const BootResult& result = run.boots[b];
        std::printf("%s (%zu cases): %s after %.1f s\n", boots[b].name.c_str(), boots[b].steps.size(),
                    result.finished ? "powered off" : result.failure.c_str(), double(result.took.count()) / 1000);
    }
}

// The run, made by the first test that asks for it.
const CaseRun& prepared_run() {
    CaseRun& run = the_run();
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        try {
            prepare(run);
        } catch (const std::exception& error) {
            run.failed = error.what();
        }
    }
    return run;
}

// Each test looks at the one run; where the machine cannot run the VMs it
// skips saying why, except in CI, where the VM cases must run.
class VmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const CaseRun& run = prepared_run();
        ASSERT_TRUE(run.failed.empty()) << run.failed;
        if (run.skipped.empty()) return;
        if (const char* ci = std::getenv("CI"); ci != nullptr && *ci != '\0')
            FAIL() << "CI must run the VM cases: " << run.skipped;
        GTEST_SKIP() << run.skipped;
    }
};

// The console's last lines, for a failure message.
std::string console_tail(const std::string& console) {
    std::size_t at = console.size();
    for (int lines = 0; lines < 30 && at > 0; ++lines) at = console.rfind('\n', at - 1);
    return console.substr(at == std::string::npos ? 0 : at);
}

std::string sense_text(const std::string& drive, std::uint8_t sense) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", unsigned(sense));
    return drive + " " + text;
}

// Where two byte strings first differ, for a failure message.
std::string first_difference(const Bytes& got, const Bytes& wanted) {
    if (got.size() != wanted.size())
        return std::to_string(got.size()) + " bytes where " + std::to_string(wanted.size()) + " were expected";
    const auto at = std::mismatch(got.begin(), got.end(), wanted.begin()).first - got.begin();
    return "they first differ at byte " + std::to_string(at);
}

// Every boot ends by powering off once its last case is done, within its bound.
TEST_F(VmTest, EachBootPowersOffByItself) {
    for (const BootResult& boot : the_run().boots)
        EXPECT_TRUE(boot.finished) << boot.failure << "\nthe console's end:\n" << console_tail(boot.console);
}

class VmCase : public VmTest, public ::testing::WithParamInterface<Case> {};

TEST_P(VmCase, OnARealDriver) {
    const Case& c = GetParam();
    const CaseRun& run = the_run();
    if (const auto why = run.unavailable.find(c.name); why != run.unavailable.end()) {
        if (const char* ci = std::getenv("CI"); ci != nullptr && *ci != '\0')
            FAIL() << "CI must run every VM case: " << why->second;
        GTEST_SKIP() << why->second;
    }
    ASSERT_TRUE(run.placements.count(c.name) != 0);
    const Placement& placement = run.placements.at(c.name);
    const BootResult& boot = run.boots[placement.boot];
    ASSERT_TRUE(boot.done(c.name)) << (boot.failure.empty() ? "the guest did not get to the end of the case"
                                                            : boot.failure)
                                   << "\nthe console's end:\n"
                                   << console_tail(boot.console);

    const std::optional<std::string> drive = boot.line(c.name, "drive");
    ASSERT_TRUE(drive && !drive->empty()) << "the guest found no device for the drive";
    ASSERT_EQ(boot.line(c.name, "prepared"), "0") << "the guest could not prepare " << *drive << " for the case";
    const std::vector<std::string>& output = boot.lines(c.name, "out");
    std::string said;
    for (const std::string& line : output) said += "\n  " + line;

    EXPECT_EQ(boot.line(c.name, "sense"), sense_text(*drive, c.sense)) << "velnosta's drive check of " << *drive;
    EXPECT_EQ(boot.line(c.name, "status"), std::to_string(c.status)) << "the imager said:" << said;
    ASSERT_FALSE(output.empty()) << "the imager said nothing";
    const std::string last_line = replaced(c.last_line, "DRIVE", *drive);
    EXPECT_EQ(output.back(), last_line) << "the imager said:" << said;
    if (c.says != nullptr) {
        const std::string says = replaced(c.says, "DRIVE", *drive);
        EXPECT_TRUE(std::find(output.begin(), output.end() - 1, says) != output.end() - 1)
            << "the imager did not say \"" << says << "\" before its last line; it said:" << said;
    }

    if (c.opens != Opens::unasserted) {
        const std::vector<std::string>& writes = boot.lines(c.name, "writes");
        const bool opened = std::find(writes.begin(), writes.end(), "closed after writing") != writes.end();
        EXPECT_EQ(opened, c.opens == Opens::for_writing)
            << *drive << (opened ? " was opened for writing" : " was never opened for writing");
    }

    if (c.disk == After::no_disk) return;
    const Bytes after = testing::read_bytes(placement.disk_file);
    Bytes wanted = c.disk == After::written ? run.images.at(c.image).dump : placement.before;
    if (c.disk == After::kept_by_its_file_system && after.size() >= 3072 && wanted.size() >= 3072)
        std::copy(after.begin() + 1024, after.begin() + 3072, wanted.begin() + 1024);
    if (c.disk == After::first_tracks) {
        const Bytes& dump = run.images.at(c.image).dump;
        const std::size_t track_bytes = dump.size() / (dump.size() == 1474560 ? 160 : 154);
        const auto first = std::ptrdiff_t(std::size_t(c.tracks) * track_bytes);
        const auto unknown_end = first + std::ptrdiff_t(track_bytes);
        ASSERT_TRUE(wanted.size() == dump.size() && after.size() == dump.size());
        std::copy(dump.begin(), dump.begin() + first, wanted.begin());
        std::copy(after.begin() + first, after.begin() + unknown_end, wanted.begin() + first);
    }
    const std::string what = c.disk == After::written ? "the image"
                             : c.disk == After::kept_by_its_file_system
                                 ? "its bytes from before outside the superblock and group descriptors"
                             : c.disk == After::first_tracks ? "the image's first " + std::to_string(c.tracks) +
                                                                   " tracks, then its bytes from before"
                                                             : "its bytes from before";
    EXPECT_TRUE(after == wanted) << "the disk file does not hold " << what << ": " << first_difference(after, wanted);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Drivers, VmCase, ::testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace velnosta::vm

// Ends with 77, which ctest counts as a skip, when the machine cannot run the VMs.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    const bool skipped = !velnosta::vm::the_run().skipped.empty();
    velnosta::vm::the_run().dir.reset();
    return failed == 0 && skipped ? 77 : failed;
}
