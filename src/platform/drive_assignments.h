#pragma once
// The drive-assignment list of the host: from VELNOSTA_DRIVES
// ("a:90=/dev/fd0,b:91=/dev/fd1,e:98"), or detected from /dev/fd0 to
// /dev/fd3. Letters not named hold 0x00; letters are case-blind.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace velnosta {

struct DriveEntry {
    char letter;                  // 'a' .. 'z'
    std::uint8_t device_address;  // the list's byte
    std::string path;             // what backs the drive; may be empty
};

struct HostDrives {
    DriveAssignments list;
    std::vector<DriveEntry> entries;

    // The path backing the entry whose byte is `device_address`; nullptr when none.
    const std::string* path_for(std::uint8_t device_address) const;
};

// The bytes of the drives the menu lists: the 1 MB floppy interface's units
// (0x90 to 0x93) and 0x98 to 0x9F; other bytes (hard disks, 0x94 to 0x97) are skipped.
bool is_listed_drive_byte(std::uint8_t device_address);
inline constexpr std::size_t kListedDrivesMax = 7;
// The drives as the menu's drive table lists them: letter order a: to z:,
// listed bytes only, at most kListedDrivesMax. A DCU unit n is entry n - 1.
std::vector<DriveEntry> listed_drives(const HostDrives& drives);

// A malformed value leaves list.error naming the bad entry.
HostDrives parse_drive_assignments(std::string_view value);
// Each existing /dev/fdN (N = 0 to 3) becomes the Nth letter with byte 0x90 + N.
HostDrives detect_drives(const std::function<bool(const std::string&)>& exists);

}  // namespace velnosta
