#pragma once
// What stands between a read-back and the medium: the buffers and caches a
// read of the tracks just written would be served from instead of the disk.
// Each is emptied before the read-back where the kernel offers a way to, and
// looked for where it cannot be forced out. An O_DIRECT the kernel accepts
// proves nothing alone: a file system may still serve the read from memory.

#include <cstdint>
#include <string>

#include "contract/host_words.h"
#include "disks/loop_devices.h"

namespace velnosta::imager {

inline constexpr const char* kWriteItAgainToVerify = N_("write it again to verify it");

struct WayToTheMedium {
    enum class State {
        open,         // the read-back reaches the medium
        from_memory,  // it would be served from memory that cannot be emptied (tmpfs, ext4 data=journal)
        unknown,      // what stands in the way could not be emptied or looked at: see reason
    };
    State state = State::open;
    Said reason;                               // unknown: what and why, to follow the drive's name
    Said advice = say(kWriteItAgainToVerify);  // unknown: what to do, in a few words
};

// The words for from_memory.
inline constexpr const char* kKeptInMemory = N_("the file system keeps the file in memory");

// A file written through its page cache (a drive file, a loop device's
// file): the range flushed, dropped from the cache, then looked for there
// (mincore); a page still there would be read from memory.
WayToTheMedium empty_file_cache(int descriptor, std::uint64_t offset, std::uint64_t length);

// The floppy driver's own track buffer, which serves reads of the last
// tracks written whatever the flags of the read: FDFLUSH empties it.
WayToTheMedium empty_floppy_track_buffer(int descriptor);

// The file behind a loop device, which a loop device without direct I/O
// reads through its page cache (and one with direct I/O, on a file system
// that serves O_DIRECT from the cache): opened by the name sysfs gives, held
// to the file the driver reads, and emptied as above over the disk's
// `length` bytes; a block device behind it has its buffers flushed first
// (BLKFLSBUF).
WayToTheMedium empty_loop_file(const AttachedLoopDevice& loop, std::uint64_t length, const std::string& sysfs_root);

}  // namespace velnosta::imager
