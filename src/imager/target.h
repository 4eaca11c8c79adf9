#pragma once
// Writing an image onto what backs a drive, chosen by the kind of the
// backing path: a regular file (a disk image file), a block device (a USB
// floppy drive, a loop device) or the floppy driver's /dev/fdN; or a drive on
// a Greaseweazle board (gw:A), written through gw. Anything else is refused
// before it is opened for writing.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/run_images.h"
#include "imager/command_line.h"
#include "imager/exit_status.h"
#include "imager/formats/disk_image.h"

namespace velnosta::imager {

struct WriteJob {
    dev_t image_device = 0;  // the image file's identity, so that it is never its own target
    ino_t image_inode = 0;
    std::vector<FileIdentity> run_images;  // the run's other images, never a target either
    const DiskImage* image = nullptr;
    std::string drive_name;  // "a:"
    std::string backing;     // the path from the drive table
    WriteOptions options;
    std::string sysfs_root = "/sys";
};

struct WriteProgress {
    std::string_view phase;  // "writing" or "verifying"
    int cylinder;
    int head;
    int done;  // tracks done in this phase
    int total;
};

struct WriteReport {
    // Called before each track is written or read back, and once at the end of each phase.
    std::function<void(const WriteProgress&)> progress;
    // A line of what an external writer (gw) prints, as it comes.
    std::function<void(std::string_view)> tool_output;
    // Asked before each track: true breaks the write off there (a signal came).
    std::function<bool()> stop_requested;
    // A test seam: sees each track read back before it is compared.
    std::function<void(std::span<std::uint8_t>)> read_back;
    // A test seam: called once the target is judged, before it is opened for writing.
    std::function<void()> judged;
};

struct WriteOutcome {
    ExitStatus status = ExitStatus::written;
    Said cause;   // a few words of its own, where the status's name would mislead; may be empty
    Said reason;  // one line, set unless written
    Said advice;  // what to do about it, in a few words; may be empty
    std::uint64_t bytes_written = 0;
    bool verified = false;
    // Written, a verify asked for, and why the tracks read back could not
    // show what the medium holds; empty otherwise.
    Said unverified;
    int verify_retries = 0;  // tracks written again after a failed verify
    // Whole tracks on the disk, each flushed before it counts, of those to write.
    int tracks_written = 0;
    int tracks_to_write = 0;
    bool flush_failed = false;  // the track after those counted is in an unknown state
    bool stopped = false;       // broken off by stop_requested
};

WriteOutcome write_to_target(const WriteJob& job, const WriteReport& report);

// The check form's judgement of a job: the image against the kind of drive
// its backing is, as the write judges it before it opens anything for
// writing; the kind told from the path alone, so that no device is opened
// at all. A drive with nothing there yet, or one no disk goes in, passes:
// the write judges the drive itself at its turn.
WriteOutcome check_target(const WriteJob& job);

}  // namespace velnosta::imager
