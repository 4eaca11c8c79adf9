#pragma once
// The drive-assignment list of the host: from VELNOSTA_DRIVES
// ("a:90=/dev/fd0,b:91=/dev/fd1,e:98"), or detected: /dev/fd0 to /dev/fd3,
// then USB floppy drives. Letters not named hold 0x00; letters are case-blind.
// A backing of the form gw:A names a drive on a Greaseweazle board instead
// of a path.

#include <functional>
#include <optional>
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

    // The entry of a letter ('a' .. 'z'); nullptr when the list does not name it.
    const DriveEntry* entry_for(char letter) const;
    // The path backing the `unit`-th floppy drive of the drive table (from
    // 0, in the order the menu shows); nullptr when there is no such drive.
    const std::string* path_for_floppy_unit(int unit) const;
};

// A drive on a Greaseweazle board: gw:A or gw:B (the board's drive select),
// then optionally /L or /H (density select), then optionally @PORT (the
// board's serial device): gw:A, gw:B/L, gw:A@/dev/ttyACM0, gw:B/H@/dev/ttyACM1.
struct GreaseweazleBacking {
    char drive_select;    // 'A' or 'B'
    char density_select;  // 'L' or 'H'; '\0' when not named
    std::string port;     // empty: gw finds the board itself
};

// Backings that start with this are Greaseweazle drives, never paths.
inline constexpr std::string_view kGreaseweazlePrefix = "gw:";

// The Greaseweazle drive `backing` names; nullopt for a path and for a
// malformed gw: backing (which parse_drive_assignments refuses).
std::optional<GreaseweazleBacking> greaseweazle_backing(std::string_view backing);

// The drives of the drive table in the form VELNOSTA_DRIVES takes, table
// order: what the commands are handed, so they see the drives the menu showed.
std::string drive_assignments_text(const HostDrives& drives);
// The drives as the menu's drive table lists them, in its order: a DCU unit
// n is entry n - 1.
std::vector<DriveEntry> listed_drives(const HostDrives& drives);

// A malformed value leaves list.error naming the bad entry.
HostDrives parse_drive_assignments(std::string_view value);
// Each existing /dev/fdN (N = 0 to 3) becomes the Nth letter with byte 0x90 + N;
// the `more` devices (USB floppy drives) follow on the next letters, with the
// next floppy bytes.
HostDrives detect_drives(const std::function<bool(const std::string&)>& exists,
                         const std::vector<std::string>& more = {});

}  // namespace velnosta
