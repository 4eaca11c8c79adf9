#pragma once
// A drive in a few words: what backs it and what it is found to be, as the
// menu's bottom row and velnosta --drives say it, "a: /dev/sdb, USB floppy
// drive, 2HD disk (1232 x 1024)", "b: drive file ~/disks/b.img, empty",
// "c: gw:A@/dev/ttyACM0, Greaseweazle", "d: /dev/sdz: no such device".
// Judged as the drive check judges it (disks/drive_judgement.h): nothing is
// created, written or opened for writing, and a Greaseweazle drive is looked
// at no further than its named port.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "contract/drive_list.h"
#include "contract/drive_state.h"
#include "disks/drive_judgement.h"

namespace velnosta {

struct DescriptionForm {
    bool names_in_utf8 = false;  // names as the file system holds them are UTF-8
    std::size_t columns = 79;    // the room of the line; a long path is shortened in the middle
    std::string home;            // the user's home directory, shown as ~; empty for none
};

// What the words are made of: the judgement's findings, and the sizes of
// what a drive found ready holds. Plain values, to be handed on as they are.
struct DriveFacts {
    BackingKind kind = BackingKind::none;
    DriveState state = DriveState::failed;
    std::string reason;              // the judgement's in the user's language (UTF-8), unless ready
    bool usb_floppy = false;         // a block device of a USB floppy drive
    bool loop_device = false;        // a loop device bound to a file
    std::uint64_t bytes = 0;         // a drive file's size, a block device's capacity
    std::uint64_t sector_bytes = 0;  // a block device's logical sector size; 0 where not known
    bool operator==(const DriveFacts&) const = default;
};

// Judges the drive's backing as the drive check does, and keeps what the words need.
DriveFacts drive_facts(const std::string& backing, const JudgementContext& context = {});
// The words of those facts.
DriveDescription described(const DriveBacking& drive, const DriveFacts& facts, const DescriptionForm& form);
// Both at once.
DriveDescription describe_drive(const DriveBacking& drive, const DescriptionForm& form,
                                const JudgementContext& context = {});
// The words for a drive whose judgement has not come yet.
DriveDescription not_known_yet(const DriveBacking& drive, const DescriptionForm& form);

// A name made visible (as the screen shows names) and, where longer than
// `columns`, shortened in the middle: its start, "...", and its last
// component whole where that fits.
std::string shortened_in_the_middle(std::string_view shown, std::size_t columns);

}  // namespace velnosta
