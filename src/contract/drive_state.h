#pragma once
// What a drive is found to be before anything is written to it, in one set
// of words for the drive check and the writer: so the check can never call a
// drive ready that the writer then refuses for what it could see first.

#include <cstdint>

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

// The state an errno from opening or examining a backing means. EACCES on a
// device node is a permission this user lacks; on a drive file it is how a
// user write-protects it.
DriveState state_of_error(int error, bool device_node);

// Disk sense statuses (the high four bits of the BIOS's status byte).
inline constexpr std::uint8_t kSenseReady = 0x00;
inline constexpr std::uint8_t kSenseWriteProtected = 0x10;
inline constexpr std::uint8_t kSenseOtherFailure = 0x40;
inline constexpr std::uint8_t kSenseNotReady = 0x60;

// What the drive check answers for a state: not ready and write-protected as
// the BIOS says them; everything the check cannot cure by a key is another
// status, which lets the write go on to say why.
std::uint8_t sense_status_of(DriveState state);

}  // namespace velnosta
