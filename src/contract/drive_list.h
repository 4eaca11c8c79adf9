#pragma once
// The drives of the machine, in the forms the two programs share:
//  - DriveAssignmentList: MS-DOS's drive-assignment list, one device-address
//    byte per letter a: to z: (0x00 for none);
//  - DriveOrder: the drive table that list gives, which the menu shows;
//  - DriveBacking: one drive the host names, and what backs it;
//  - HostDriveList: the host's list, from VELNOSTA_DRIVES
//    ("a:90=/dev/fd0,b:91=/dev/fd1,e:98") or detected (/dev/fd0 to
//    /dev/fd3, then USB floppy drives), as velnosta hands it to the commands.
// Letters are case-blind. A backing of the form gw:A names a drive on a
// Greaseweazle board instead of a path.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/host_words.h"

namespace velnosta {

inline constexpr std::size_t kDriveLetters = 26;
using DriveAssignmentList = std::array<std::uint8_t, kDriveLetters>;
inline constexpr int kMaxDrives = 7;  // the drive table's rows

// The drive table a list gives: the letter positions of the drives, in
// table order (the accepted bytes from a: on, at most kMaxDrives), and the
// index from which they are FD RAM disks.
struct DriveOrder {
    std::vector<std::size_t> positions;
    int first_ram_disk_index = 0;
};
DriveOrder drive_order(const DriveAssignmentList& bytes);
// Whether a list byte is a drive the table takes (a floppy or FD RAM-disk drive).
bool accepted_drive_byte(std::uint8_t byte);

struct DriveBacking {
    char letter;                  // 'a' .. 'z'
    std::uint8_t device_address;  // the list's byte
    std::string path;             // what backs the drive; may be empty
};

struct HostDriveList {
    DriveAssignmentList bytes{};
    std::vector<DriveBacking> backings;  // in the order named
    Said error;                          // not empty: the list could not be read, and why

    // The backing of a letter ('a' .. 'z'); nullptr when the list does not name it.
    const DriveBacking* backing_of(char letter) const;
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
std::string drive_assignments_text(const HostDriveList& drives);
// The drives as the menu's drive table lists them, in its order: a DCU unit
// n is entry n - 1.
std::vector<DriveBacking> listed_drives(const HostDriveList& drives);

// A malformed value leaves error naming the bad entry.
HostDriveList parse_drive_assignments(std::string_view value);

// What of `text` (an entry's path, or what follows its device address) reads
// as further entries after a blank ("b:91=/dev/sdc" of "/dev/sdb
// b:91=/dev/sdc"): entries run on where a comma was left out. "" for none.
std::string entries_after_a_blank(std::string_view text);
// Each existing /dev/fdN (N = 0 to 3) becomes the Nth letter with byte 0x90 + N;
// the `more` devices (USB floppy drives) follow on the next letters, with the
// next floppy bytes.
HostDriveList detect_drives(const std::function<bool(const std::string&)>& exists,
                            const std::vector<std::string>& more = {});

}  // namespace velnosta
