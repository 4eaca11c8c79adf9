#pragma once
// What a drive is found to be before anything is written to it, in one set
// of words for the drive check and the writer: so the check can never call a
// drive ready that the writer then refuses for what it could see first. Each
// state has one row: the drive check's answer, the imaging program's exit
// status and the advice, whoever finds the drive so.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "contract/exit_status.h"
#include "contract/host_words.h"

namespace velnosta {

enum class DriveState {
    ready,              // it can be written, as far as can be told without writing
    no_disk,            // no such path, no medium, an empty drive
    write_protected,    // a read-only medium, file system or drive file
    permission_denied,  // a device node this user may not open
    in_use,             // held by something else: mounted, a loop device, another write
    refused,            // not a thing velnosta writes to (a directory, a fixed disk, ...)
    failed,             // anything else: the reason says what
};

enum class BackingKind {
    none,           // nothing judged: no path, or it cannot be looked at
    drive_file,     // a disk image file
    block_device,   // a removable disk (a USB floppy drive) or a loop device
    floppy_driver,  // the Linux floppy driver's /dev/fdN
    greaseweazle,   // gw:A ..., written through gw
    refused,        // something velnosta never writes to
};

// The state an errno from opening or examining a backing means. EACCES on a
// device node is a permission this user lacks; on a drive file it is how a
// user write-protects it.
DriveState state_of_error(int error, bool device_node);

// Disk sense statuses (the high four bits of the BIOS's status byte).
inline constexpr std::uint8_t kSenseReady = 0x00;
inline constexpr std::uint8_t kSenseWriteProtected = 0x10;
inline constexpr std::uint8_t kSenseOtherFailure = 0x40;
inline constexpr std::uint8_t kSenseNotReady = 0x60;

// Each state in one row: what the drive check answers, how the imaging
// program ends, and what the user can do about it.
struct DriveStateRow {
    DriveState state;
    // Not ready and write-protected as the BIOS says them; everything the
    // check cannot cure by a key is another status, which lets the write go
    // on to say why.
    std::uint8_t sense_status;
    ExitStatus exit_status;
    std::string_view advice;  // in a few words (marked N_, looked up where shown); empty where there is nothing to do
    // Where a kind of backing is cured otherwise: a drive file, the floppy
    // driver's device nodes (their own group); empty for the advice above.
    std::string_view drive_file_advice = {};
    std::string_view floppy_driver_advice = {};
};

// The last row, failed, stands for a state no row names.
inline constexpr DriveStateRow kDriveStates[] = {
    {DriveState::ready, kSenseReady, ExitStatus::written, ""},
    {DriveState::no_disk, kSenseNotReady, ExitStatus::no_disk, N_("insert a disk")},
    {DriveState::write_protected, kSenseWriteProtected, ExitStatus::write_protected, N_("remove the write protection"),
     N_("make the drive file writable")},
    {DriveState::permission_denied,
     kSenseOtherFailure,
     ExitStatus::refused_target,
     N_("join the disk group"),
     {},
     N_("join the floppy group")},
    {DriveState::in_use, kSenseOtherFailure, ExitStatus::refused_target, N_("stop what uses the disk")},
    // The advice of the paths an errno refuses (a loop of links, too long).
    {DriveState::refused, kSenseOtherFailure, ExitStatus::refused_target,
     N_("name the drive by a path that leads to it")},
    {DriveState::failed, kSenseOtherFailure, ExitStatus::io_error, N_("check the disk, try again")},
};

constexpr const DriveStateRow& drive_state_row(DriveState state) {
    for (const DriveStateRow& row : kDriveStates)
        if (row.state == state) return row;
    return kDriveStates[std::size(kDriveStates) - 1];
}

// The drive check's answer for a state.
constexpr std::uint8_t sense_status_of(DriveState state) { return drive_state_row(state).sense_status; }
// The imaging program's exit status for a drive found in this state.
constexpr ExitStatus exit_status_of(DriveState state) { return drive_state_row(state).exit_status; }
// What to do about the state on this kind of backing.
constexpr std::string_view advice_of(DriveState state, BackingKind kind) {
    const DriveStateRow& row = drive_state_row(state);
    if (kind == BackingKind::drive_file && !row.drive_file_advice.empty()) return row.drive_file_advice;
    if (kind == BackingKind::floppy_driver && !row.floppy_driver_advice.empty()) return row.floppy_driver_advice;
    return row.advice;
}

// A drive in a few words, as velnosta's menu shows it on its bottom row and
// --drives lists it: what backs it and what it is found to be.
enum class DriveTone : std::uint8_t {
    unknown,    // not judged yet
    ready,      // it can be written, as far as can be told without writing
    not_ready,  // a state a key at a prompt can mend: no disk, write-protected
    refused,    // what the write refuses
};

struct DriveDescription {
    std::string text;  // Shift-JIS
    DriveTone tone = DriveTone::unknown;
    bool operator==(const DriveDescription&) const = default;
};

}  // namespace velnosta
