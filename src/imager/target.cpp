#include "imager/target.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "contract/drive_list.h"
#include "contract/outcome_line.h"
#include "contract/visible_text.h"
#include "disks/drive_judgement.h"
#include "disks/file_locks.h"
#include "imager/format_step.h"
#include "imager/gw_writer.h"
#include "imager/image_fit.h"
#include "imager/read_back.h"

namespace velnosta::imager {

namespace {

// A clause after the drive's name: "drive a: (/dev/sdb): no memory for writing".
Said after(const Said& drive, const Said& clause) { return say(N_("%1$s: %2$s"), {drive, clause}); }

WriteOutcome failed(ExitStatus status, Said reason, Said advice = {}) {
    WriteOutcome outcome;
    outcome.status = status;
    outcome.reason = std::move(reason);
    outcome.advice = std::move(advice);
    return outcome;
}

Said described(const WriteJob& job) { return say(kDriveNamed, {job.drive_name, visible_controls(job.backing)}); }

Said advice_said(std::string_view advice) { return advice.empty() ? Said() : say(advice.data()); }

// What a failed open or write says about the disk, by what the errno says
// of it on this kind of backing; a full file system and anything else not
// named is an I/O error.
WriteOutcome system_failure(const WriteJob& job, const Said& doing, int error, BackingKind kind) {
    const DriveState state = state_of_error(error, kind != BackingKind::drive_file);
    // TRANSLATORS: the drive, what was being done ("writing cylinder 3 head 0"), the system's reason (in English).
    return failed(state == DriveState::ready ? ExitStatus::io_error : exit_status_of(state),
                  say(N_("%1$s: %2$s: %3$s"), {described(job), doing, std::string(std::strerror(error))}),
                  error == ENOSPC ? say(N_("free room and write again")) : advice_said(advice_of(state, kind)));
}

// Loops because pwrite may take only part of the buffer: if 4096 of 8192 bytes go out, the next
// call continues 4096 further on in both the buffer and the target. On false, errno holds the
// cause. The explicit offset leaves the file position unused, so callers can skip tracks freely.
bool write_all(int descriptor, const std::uint8_t* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t written = pwrite(descriptor, bytes, count, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A return of 0 sets no errno, so one is supplied here; otherwise the caller would
            // report a stale error.
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        count -= std::size_t(written);
        offset += written;
    }
    return true;
}

// The reading twin of write_all: true only when all count bytes have arrived, otherwise errno is
// set. After false the buffer may be partly filled and must not be compared.
bool read_all(int descriptor, std::uint8_t* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t got = pread(descriptor, bytes, count, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the disk ends before the image does
            return false;
        }
        bytes += got;
        count -= std::size_t(got);
        offset += got;
    }
    return true;
}

// The one rule for which tracks are touched. Counting, writing and verifying all ask it, so the
// totals agree with the work done and a track skipped in writing is not compared later with an
// image it may differ from.
bool track_written(const WriteJob& job, int track) { return job.options.all_tracks || job.image->track_stored(track); }

Said where(const Geometry& geometry, int track) {
    return say(kCylinderHead, {std::to_string(track / geometry.heads), std::to_string(track % geometry.heads)});
}

void show_progress(const WriteReport& report, std::string_view phase, const Geometry& geometry, int track, int done,
                   int total) {
    if (report.progress) report.progress({phase, track / geometry.heads, track % geometry.heads, done, total});
}

int tracks_to_write(const WriteJob& job) {
    int count = 0;
    for (int track = 0; track < job.image->geometry.tracks(); ++track) count += track_written(job, track) ? 1 : 0;
    return count;
}

// What a write that stopped part way left on the disk, from the count of
// tracks flushed before it stopped.
Said what_the_disk_holds(const WriteOutcome& outcome) {
    Said count = say(kTracksCount, {std::to_string(outcome.tracks_written), std::to_string(outcome.tracks_to_write)});
    // A failed flush leaves the track it flushed in an unknown state; those
    // flushed before it are on the disk.
    // TRANSLATORS: the tracks written ("6 of 154 tracks written"), then that the next is in an unknown state.
    if (outcome.flush_failed) count = say(N_("%1$s and an unknown part of the next"), {count});
    // TRANSLATORS: the tracks written, then what the disk holds now.
    if (outcome.tracks_written > 0) return say(N_("%1$s: the disk now holds part of the image"), {count});
    return outcome.flush_failed ? count : say(N_("%1$s: the first track may be partly written"), {count});
}

WriteOutcome stopped_part_way(WriteOutcome outcome, ExitStatus status, const Said& reason, Said advice) {
    outcome.status = status;
    // TRANSLATORS: why the write stopped, then what the disk holds.
    outcome.reason = say(N_("%1$s; %2$s"), {reason, what_the_disk_holds(outcome)});
    outcome.advice = advice.empty() ? say(N_("write it again")) : std::move(advice);
    return outcome;
}

#ifdef VELNOSTA_TEST_HOOKS
// Test builds only: the program stops itself once `variable` names the count
// of tracks done, so that a test knows where in the write its signal comes;
// with VELNOSTA_TEST_STOP_SIGNAL it sends itself that signal instead.
void hold_at(const char* variable, int done) {
    const char* at = std::getenv(variable);
    if (at == nullptr || std::atoi(at) != done) return;
    const char* signal_number = std::getenv("VELNOSTA_TEST_STOP_SIGNAL");
    raise(signal_number != nullptr ? std::atoi(signal_number) : SIGSTOP);
}
void hold_after_tracks(int written) { hold_at("VELNOSTA_TEST_STOP_AFTER_TRACKS", written); }
void hold_after_verified(int verified) { hold_at("VELNOSTA_TEST_STOP_AFTER_VERIFIED", verified); }
// Test builds only: a byte of the track read back turned, as a disk that
// does not keep what was written gives it back.
void spoil_read_back(int track, std::span<std::uint8_t> read) {
    const char* spoiled = std::getenv("VELNOSTA_TEST_SPOIL_READ_BACK");
    if (spoiled != nullptr && std::atoi(spoiled) == track && !read.empty()) read[0] ^= 0x01;
}
#else
void hold_after_tracks(int) {}
void hold_after_verified(int) {}
void spoil_read_back(int, std::span<std::uint8_t>) {}
#endif

struct AlignedFree {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using TrackBuffer = std::unique_ptr<std::uint8_t, AlignedFree>;

// O_DIRECT wants buffers aligned to the logical block; a page covers every block size.
TrackBuffer aligned_track_buffer(std::size_t track_bytes) {
    constexpr std::size_t kAlignment = 4096;
    return TrackBuffer(static_cast<std::uint8_t*>(
        std::aligned_alloc(kAlignment, (track_bytes + kAlignment - 1) / kAlignment * kAlignment)));
}

// O_DIRECT on a descriptor for as long as this lives, where the driver or
// the file system takes it; the flags it found are put back when it goes.
class PastThePageCache {
  public:
    explicit PastThePageCache(int descriptor) : descriptor_(descriptor), flags_(fcntl(descriptor, F_GETFL)) {
        on_ = flags_ >= 0 && fcntl(descriptor_, F_SETFL, flags_ | O_DIRECT) == 0;
    }
    ~PastThePageCache() { off(); }
    PastThePageCache(const PastThePageCache&) = delete;
    PastThePageCache& operator=(const PastThePageCache&) = delete;
    bool on() const { return on_; }
    void off() {
        if (on_) fcntl(descriptor_, F_SETFL, flags_);
        on_ = false;
    }

  private:
    int descriptor_;
    int flags_;
    bool on_ = false;
};

// Whole tracks, in order, each flushed before it counts as written: so that
// a write that stops part way can say how much of the image the disk holds.
// On a device each track goes past the page cache from an aligned buffer: a
// track that ends inside a page (9,216 bytes) would make the kernel first
// read the rest of that page, the next track, and a write could fail for a
// sector it never writes. Where the device refuses O_DIRECT, through the cache.
WriteOutcome write_tracks(int descriptor, const WriteJob& job, const WriteReport& report, BackingKind kind) {
    const bool device_node = kind != BackingKind::drive_file;
    const Geometry& geometry = job.image->geometry;
    const std::size_t track_bytes = geometry.track_bytes();
    WriteOutcome outcome;
    outcome.tracks_to_write = tracks_to_write(job);
    const TrackBuffer buffer = device_node ? aligned_track_buffer(track_bytes) : TrackBuffer();
    if (device_node && !buffer)
        return failed(ExitStatus::io_error, after(described(job), say(N_("no memory for writing"))));
    std::optional<PastThePageCache> direct;
    if (device_node) direct.emplace(descriptor);
    hold_after_tracks(0);
    for (int track = 0; track < geometry.tracks(); ++track) {
        if (!track_written(job, track)) continue;
        if (report.stop_requested && report.stop_requested()) {
            outcome.stopped = true;
            if (outcome.tracks_written == 0) {
                outcome.status = ExitStatus::io_error;
                outcome.reason = after(described(job),
                                       say(N_("broken off before the first track: nothing of the image was written")));
                outcome.advice = say(N_("write it again"));
                return outcome;
            }
            return stopped_part_way(outcome, ExitStatus::io_error,
                                    after(described(job), say(N_("broken off before %1$s"), {where(geometry, track)})),
                                    {});
        }
        show_progress(report, "writing", geometry, track, outcome.tracks_written, outcome.tracks_to_write);
        const off_t offset = off_t(std::size_t(track) * track_bytes);
        const std::uint8_t* bytes = job.image->data.data() + offset;
        bool wrote = false;
        if (direct && direct->on()) {
            std::memcpy(buffer.get(), bytes, track_bytes);
            wrote = write_all(descriptor, buffer.get(), track_bytes, offset);
            if (!wrote && errno == EINVAL) direct->off();
        }
        if (!wrote && !(direct && direct->on())) wrote = write_all(descriptor, bytes, track_bytes, offset);
        if (!wrote) {
            const int error = errno;
            const WriteOutcome cause =
                system_failure(job, say(N_("writing %1$s"), {where(geometry, track)}), error, kind);
            return stopped_part_way(outcome, cause.status, cause.reason, cause.advice);
        }
        if (fdatasync(descriptor) != 0) {
            const int error = errno;
            outcome.flush_failed = true;
            const WriteOutcome cause =
                system_failure(job, say(N_("flushing %1$s"), {where(geometry, track)}), error, kind);
            return stopped_part_way(outcome, cause.status == ExitStatus::written ? ExitStatus::io_error : cause.status,
                                    cause.reason, cause.advice);
        }
        ++outcome.tracks_written;
        outcome.bytes_written += track_bytes;
        hold_after_tracks(outcome.tracks_written);
    }
    show_progress(report, "writing", geometry, geometry.tracks() - 1, outcome.tracks_written, outcome.tracks_to_write);
    return outcome;
}

// Flushed pages are clean, and clean pages can be dropped: the reads that follow come from the disk.
void drop_cached_pages(int descriptor) {
    fdatasync(descriptor);
    // A length of 0 means up to the end of the file.
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
}

// Reads every written track back past the page cache and compares it with the image.
WriteOutcome verify_tracks(int descriptor, const WriteJob& job, const WriteReport& report, BackingKind kind) {
    const Geometry& geometry = job.image->geometry;
    const std::size_t track_bytes = geometry.track_bytes();
    const TrackBuffer buffer = aligned_track_buffer(track_bytes);
    if (!buffer)
        return failed(ExitStatus::io_error, after(described(job), say(N_("no memory for reading back"))),
                      say(N_("write it again")));
    // Where the file system or the driver refuses O_DIRECT, flush and drop the cached pages instead.
    PastThePageCache direct(descriptor);
    if (!direct.on()) drop_cached_pages(descriptor);
    WriteOutcome outcome;
    const int to_read = tracks_to_write(job);
    int done = 0;
    for (int track = 0; track < geometry.tracks(); ++track) {
        if (!track_written(job, track)) continue;
        if (report.stop_requested && report.stop_requested()) {
            WriteOutcome stopped = failed(
                ExitStatus::io_error,
                after(described(job), say(N_("broken off while verifying, before %1$s: the image is written, not "
                                             "verified"),
                                          {where(geometry, track)})),
                say(kWriteItAgainToVerify));
            stopped.stopped = true;
            return stopped;
        }
        show_progress(report, "verifying", geometry, track, done, to_read);
        const off_t offset = off_t(std::size_t(track) * track_bytes);
        bool read = read_all(descriptor, buffer.get(), track_bytes, offset);
        if (!read && errno == EINVAL && direct.on()) {
            direct.off();
            drop_cached_pages(descriptor);
            read = read_all(descriptor, buffer.get(), track_bytes, offset);
        }
        if (!read) return system_failure(job, say(N_("reading back %1$s"), {where(geometry, track)}), errno, kind);
        const std::span<std::uint8_t> track_read(buffer.get(), track_bytes);
        if (report.read_back) report.read_back(track_read);
        spoil_read_back(track, track_read);
        if (std::memcmp(track_read.data(), job.image->data.data() + offset, track_bytes) != 0)
            return failed(
                ExitStatus::verify_mismatch,
                after(described(job), say(N_("%1$s reads back different from the image"), {where(geometry, track)})),
                say(N_("the disk may be bad: use another disk")));
        hold_after_verified(++done);
    }
    show_progress(report, "verifying", geometry, geometry.tracks() - 1, done, to_read);
    outcome.verified = true;
    return outcome;
}

// What a read-back would come from besides the medium, emptied first (see read_back.h).
using EmptyCaches = std::function<WayToTheMedium()>;

WriteOutcome write_and_verify(int descriptor, const WriteJob& job, const WriteReport& report, BackingKind kind,
                              const EmptyCaches& empty_caches) {
    WriteOutcome written = write_tracks(descriptor, job, report, kind);
    if (written.status != ExitStatus::written || !job.options.verify) return written;
    const WayToTheMedium way = empty_caches ? empty_caches() : WayToTheMedium{};
    if (way.state == WayToTheMedium::State::unknown) {
        // Read back through what could not be emptied, the tracks would show nothing of the disk.
        WriteOutcome unverified = written;
        unverified.status = ExitStatus::verify_mismatch;
        unverified.cause = say(N_("not verified"));
        // TRANSLATORS: the drive, then what stands between the read-back and the disk.
        unverified.reason = say(N_("%1$s: %2$s: the image is written, not verified"), {described(job), way.reason});
        unverified.advice = way.advice;
        return unverified;
    }
    WriteOutcome verified = verify_tracks(descriptor, job, report, kind);
    verified.bytes_written = written.bytes_written;
    verified.tracks_written = written.tracks_written;
    verified.tracks_to_write = written.tracks_to_write;
    // The tracks came back right, from memory: they show nothing of the medium.
    if (verified.verified && way.state == WayToTheMedium::State::from_memory) {
        verified.verified = false;
        verified.unverified = way.reason;
    }
    return verified;
}

Said geometry_text(const Geometry& geometry) {
    // TRANSLATORS: a geometry and its size: "2HD (1261568 bytes)".
    return say(N_("%1$s (%2$s bytes)"), {std::string(geometry.name), std::to_string(geometry.total_bytes())});
}

JudgementContext context_of(const WriteJob& job) {
    JudgementContext context;
    context.image_device = job.image_device;
    context.image_inode = job.image_inode;
    context.run_images = job.run_images;
    context.sysfs_root = job.sysfs_root;
    return context;
}

// The backing opened for writing, held to what was judged: a path swapped
// meanwhile (another file, another device behind a symbolic link) is refused,
// and so, on the descriptor that would be written, is one of the run's images.
struct OpenedForWriting {
    Descriptor descriptor;
    std::optional<WriteOutcome> refusal;
};

OpenedForWriting open_for_writing(const WriteJob& job, const DriveJudgement& judgement, int flags) {
    OpenedForWriting opened;
    opened.descriptor = Descriptor(open(job.backing.c_str(), flags | O_CLOEXEC | O_NOCTTY));
    if (!opened.descriptor.valid()) {
        const int error = errno;
        if (error == EBUSY)
            opened.refusal = failed(ExitStatus::refused_target, described(job) + in_use_mounted(job.backing),
                                    unmount_advice(job.backing));
        else
            opened.refusal = system_failure(job, say(N_("opening for writing")), error, judgement.kind);
        return opened;
    }
    struct stat status {};
    if (fstat(opened.descriptor.get(), &status) != 0 || !same_target(judgement, status)) {
        opened.refusal =
            failed(ExitStatus::refused_target,
                   described(job) + say(N_(" changed between its check and the write: nothing was written")),
                   say(N_("write it again")));
        return opened;
    }
    if (const Said image = image_of_the_run(status, context_of(job)); !image.empty())
        opened.refusal = failed(ExitStatus::refused_target, described(job) + image, say(N_("name another drive")));
    return opened;
}

// A disk image file, written in place: never created, its whole size reserved
// before the first byte changes, locked (a flock and an OFD write lock) while
// it is written.
WriteOutcome write_file(const WriteJob& job, const WriteReport& report, const DriveJudgement& judgement) {
    OpenedForWriting opened = open_for_writing(job, judgement, O_RDWR | O_NONBLOCK);
    if (opened.refusal) return *opened.refusal;
    const int file = opened.descriptor.get();
    // Held whole against every other program while it is written.
    const WriteLock lock = lock_for_writing(file);
    if (lock.holder)
        return failed(ExitStatus::refused_target, described(job) + held_reason(*lock.holder),
                      held_advice(*lock.holder));
    if (!lock.taken) return system_failure(job, say(N_("locking")), lock.error, judgement.kind);
    struct stat status {};
    if (fstat(file, &status) != 0) return system_failure(job, say(N_("examining")), errno, judgement.kind);
    const Geometry& geometry = job.image->geometry;
    const auto size = std::uint64_t(status.st_size);
    if (size != 0 && size != geometry.total_bytes()) {
        const Geometry* held = geometry_of_size(size);
        if (held == nullptr)
            return failed(ExitStatus::refused_target,
                          say(N_("%1$s holds %2$s bytes, the size of no known disk: it is probably not a disk image "
                                 "file (an empty file takes any image)"),
                              {described(job), std::to_string(size)}),
                          say(N_("name an empty drive file or one of a disk's size")));
        // TRANSLATORS: the drive, the disk its file holds ("2HD (1261568 bytes)"), the image's.
        return failed(ExitStatus::wrong_geometry,
                      say(N_("%1$s holds a %2$s disk; the image is %3$s"),
                          {described(job), geometry_text(*held), geometry_text(geometry)}),
                      say(N_("use an empty drive file or one of its size")));
    }
    // A full file system refuses here, not part way: a sparse file (made by
    // truncate) needs its blocks as much as an empty one.
    if (const int error = posix_fallocate(file, 0, off_t(geometry.total_bytes())); error != 0) {
        if (size == 0) (void)!ftruncate(file, 0);  // left as it was found
        return failed(ExitStatus::io_error,
                      say(N_("%1$s: no room for the whole disk on its file system (%2$s): nothing was written"),
                          {described(job), std::string(std::strerror(error))}),
                      say(N_("free room on its file system")));
    }
    const std::uint64_t disk_bytes = geometry.total_bytes();
    return write_and_verify(file, job, report, judgement.kind, [&] { return empty_file_cache(file, 0, disk_bytes); });
}

Said count_of(std::uint64_t bytes, int sector_bytes) {
    return say(N_("%1$s sectors of %2$s bytes"),
               {std::to_string(bytes / std::uint64_t(sector_bytes)), std::to_string(sector_bytes)});
}

// What formats a disk in this drive for the image, if anything here does: a
// USB floppy drive and the floppy driver; not a loop device (its file is the
// disk) nor another removable disk.
std::optional<Formatter> formatter_of(const DriveJudgement& judgement) {
    if (judgement.kind == BackingKind::floppy_driver) return Formatter::floppy_driver;
    if (judgement.kind == BackingKind::block_device && judgement.usb_floppy) return Formatter::usb_floppy;
    return std::nullopt;
}

std::vector<FormatCommand> formatting_of(const WriteJob& job, const DriveJudgement& judgement) {
    const std::optional<Formatter> formatter = formatter_of(judgement);
    if (!formatter) return {};
    return format_commands(*formatter, job.image->geometry, job.backing);
}

// How to make a disk of the wrong format take the image, by what the disk is.
Said its_file_must_hold(const Geometry& geometry) {
    return say(N_("its file must hold %1$s bytes"), {std::to_string(geometry.total_bytes())});
}

Said format_advice(const WriteJob& job, const DriveJudgement& judgement, int sector_bytes) {
    const Geometry& geometry = job.image->geometry;
    const std::string device = visible_controls(job.backing);
    if (judgement.loop) {
        // TRANSLATORS: the sector size twice, then the loop device.
        if (sector_bytes != geometry.sector_bytes)
            return say(N_("attach it with %1$s-byte sectors (losetup --sector-size %1$s %2$s)"),
                       {std::to_string(geometry.sector_bytes), device});
        return its_file_must_hold(geometry);
    }
    // TRANSLATORS: the commands that format the disk.
    if (const std::vector<FormatCommand> commands = formatting_of(job, judgement); !commands.empty())
        return say(N_("format the disk for it (%1$s)"), {command_text(commands)});
    const Said sectors = count_of(geometry.total_bytes(), geometry.sector_bytes);
    // TRANSLATORS: the sectors the disk must have ("1232 sectors of 1024 bytes").
    if (judgement.usb_floppy) return say(N_("format the disk for it: %1$s"), {sectors});  // no size ufiformat has
    // A removable disk of no kind known here: a USB floppy drive that sysfs
    // does not show as one, perhaps.
    const std::vector<FormatCommand> usb = format_commands(Formatter::usb_floppy, geometry, job.backing);
    if (usb.empty()) return say(N_("format the disk for it: %1$s"), {sectors});
    // TRANSLATORS: the sectors the disk must have, then the command on a USB floppy drive.
    return say(N_("format the disk for it: %1$s (on a USB floppy drive: %2$s)"), {sectors, command_text(usb)});
}

// The same in a few words, for row 25.
Said format_advice_in_short(const WriteJob& job, const DriveJudgement& judgement, int sector_bytes) {
    const Geometry& geometry = job.image->geometry;
    if (judgement.loop)
        return sector_bytes != geometry.sector_bytes
                   ? Said("losetup --sector-size " + std::to_string(geometry.sector_bytes) + " " +
                          visible_controls(job.backing))
                   : its_file_must_hold(geometry);
    // TRANSLATORS: the command that formats the disk, for row 25.
    if (judgement.usb_floppy)
        if (const std::vector<FormatCommand> usb = format_commands(Formatter::usb_floppy, geometry, job.backing);
            !usb.empty())
            return say(N_("format the disk (%1$s)"), {command_text(usb)});
    return say(N_("format it for %1$s"), {count_of(geometry.total_bytes(), geometry.sector_bytes)});
}

// A device opened for writing and what its disk shows.
struct DeviceDisk {
    Descriptor descriptor;
    std::optional<WriteOutcome> refusal;
    // Where the disk is not in the image's format: what it is, to follow the
    // drive's name, and what would make it fit; both empty when it fits.
    Said mismatch;
    Said advice;
    Said advice_in_short;  // the same in a few words, for row 25
};

// A USB floppy drive or a loop device: its logical sectors and capacity are the disk's format.
DeviceDisk open_block_device(const WriteJob& job, const DriveJudgement& judgement) {
    DeviceDisk disk;
    OpenedForWriting opened = open_for_writing(job, judgement, O_RDWR | O_EXCL);
    disk.descriptor = std::move(opened.descriptor);
    disk.refusal = std::move(opened.refusal);
    if (disk.refusal) return disk;
    const int device = disk.descriptor.get();
    int read_only = 0;
    if (ioctl(device, BLKROGET, &read_only) != 0) {
        disk.refusal = system_failure(job, say(N_("asking for write protection")), errno, judgement.kind);
        return disk;
    }
    if (read_only != 0) {
        disk.refusal = failed(ExitStatus::write_protected, described(job) + after_the_drive(say(kDiskWriteProtected)),
                              advice_said(advice_of(DriveState::write_protected, judgement.kind)));
        return disk;
    }
    std::uint64_t capacity = 0;
    int sector_bytes = 0;
    if (ioctl(device, BLKGETSIZE64, &capacity) != 0 || ioctl(device, BLKSSZGET, &sector_bytes) != 0) {
        disk.refusal = system_failure(job, say(N_("asking for the disk's size")), errno, judgement.kind);
        return disk;
    }
    if (capacity == 0) {
        disk.refusal = failed(ExitStatus::no_disk, described(job) + after_the_drive(say(kNoDiskInTheDrive)),
                              advice_said(advice_of(DriveState::no_disk, judgement.kind)));
        return disk;
    }
    const Geometry& geometry = job.image->geometry;
    if (sector_bytes != geometry.sector_bytes || capacity != geometry.total_bytes()) {
        // TRANSLATORS: follows the drive's name; what the disk holds, the image's geometry, its sectors and their size.
        disk.mismatch = say(N_(" holds %1$s; the %2$s image needs %3$s of %4$s"),
                            {count_of(capacity, sector_bytes), std::string(geometry.name),
                             std::to_string(geometry.total_bytes() / std::size_t(geometry.sector_bytes)),
                             std::to_string(geometry.sector_bytes)});
        disk.advice = format_advice(job, judgement, sector_bytes);
        disk.advice_in_short = format_advice_in_short(job, judgement, sector_bytes);
    }
    return disk;
}

// The floppy driver's geometry (FDGETPRM) judged against the image's: where
// it is another, the disk's mismatch and advice are set.
void judge_floppy_geometry(DeviceDisk& disk, const WriteJob& job, const DriveJudgement& judgement) {
    floppy_struct parameters{};
    if (ioctl(disk.descriptor.get(), FDGETPRM, &parameters) != 0) {
        disk.refusal = system_failure(job, say(N_("asking for the geometry")), errno, judgement.kind);
        return;
    }
    const Geometry& geometry = job.image->geometry;
    if (std::uint64_t(parameters.size) * 512 != geometry.total_bytes() || int(parameters.head) != geometry.heads ||
        int(parameters.track) != geometry.cylinders) {
        // TRANSLATORS: follows the drive's name; the image's geometry ("2HD").
        disk.mismatch = say(N_(" is not set to the %1$s geometry"), {std::string(geometry.name)});
        // With a format switch on, this is said only where setfdprm is not installed.
        const std::vector<FormatCommand> commands = formatting_of(job, judgement);
        if (commands.empty()) {
            disk.advice = say(N_("no tool here sets the floppy driver to it"));
        } else if (job.options.format) {
            disk.advice = say(N_("setting it takes %1$s"), {command_text(commands)});
        } else if (!job.options.format_switch) {
            // DK and DUP98 have no switch that would format the disk.
            disk.advice = say(N_("set its geometry (%1$s) for a disk formatted so"), {command_text(commands)});
            disk.advice_in_short = command_text(commands);
        } else {
            disk.advice = say(N_("write it with a format switch on, which sets the geometry and formats the disk (for "
                                 "a disk formatted so, set its geometry: %1$s)"),
                              {command_text(commands)});
            disk.advice_in_short = say(N_("write it with a format switch on"));
        }
    }
}

// The floppy driver (/dev/fdN): 512-byte blocks whatever the disk, its geometry
// set by setfdprm and read with FDGETPRM, write protection as EROFS on opening.
DeviceDisk open_floppy_driver(const WriteJob& job, const DriveJudgement& judgement) {
    DeviceDisk disk;
    OpenedForWriting opened = open_for_writing(job, judgement, O_RDWR | O_EXCL);
    disk.descriptor = std::move(opened.descriptor);
    disk.refusal = std::move(opened.refusal);
    if (!disk.refusal) judge_floppy_geometry(disk, job, judgement);
    return disk;
}

// The floppy driver's disk, its geometry set for the image, formatted track
// by track on the descriptor the image is then written on, and its geometry
// judged again: empty when the write may go on.
std::optional<WriteOutcome> format_floppy_disk(DeviceDisk& disk, const WriteJob& job, const WriteReport& report,
                                               const DriveJudgement& judgement) {
    const Geometry& geometry = job.image->geometry;
    if (report.tool_output)
        // TRANSLATORS: the device, then its tracks, their sectors and the sectors' size.
        report.tool_output(
            host_format(locale_words(host_format(host_words(kFormatting),
                                                 {host_words(N_("%1$s, %2$s tracks of %3$s sectors of %4$s bytes"))})),
                        {visible_controls(job.backing), std::to_string(geometry.tracks()),
                         std::to_string(geometry.sectors), std::to_string(geometry.sector_bytes)}));
    TrackFormatReport events;
    events.stop_requested = report.stop_requested;
    if (report.progress)
        events.progress = [&](int cylinder, int head, int done, int total) {
            report.progress({"format", cylinder, head, done, total});
        };
    const FormatResult formatted = format_floppy_tracks(geometry, floppy_unit(minor(judgement.status.st_rdev)),
                                                        floppy_driver_calls(disk.descriptor.get()), events);
    if (formatted.status != ExitStatus::written) {
        WriteOutcome outcome = failed(formatted.status, after(described(job), formatted.reason), formatted.advice);
        outcome.stopped = formatted.stopped;
        return outcome;
    }
    judge_floppy_geometry(disk, job, judgement);
    if (disk.refusal) return disk.refusal;
    if (!disk.mismatch.empty())
        // TRANSLATORS: the drive and how it is not set ("drive a: (/dev/fd0) is not set to the 2HD geometry").
        return failed(ExitStatus::wrong_geometry,
                      say(N_("%1$s once its disk was formatted: nothing of the image was written"),
                          {described(job) + disk.mismatch}),
                      say(N_("write it again")));
    return std::nullopt;
}

// A disk a USB floppy drive has formatted anew is seen at its new size once
// the kernel is told to read the disk again (BLKRRPART, which makes the next
// open read the capacity) and the device is opened again. A device that has
// nothing to reread refuses it, and the disk is judged again all the same.
void reread_block_device(const WriteJob& job, const DriveJudgement& judgement) {
    const Descriptor device(open(job.backing.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (device.valid() && fstat(device.get(), &status) == 0 && same_target(judgement, status))
        (void)ioctl(device.get(), BLKRRPART);
}

// A loop device reads its file through that file's page cache; a USB floppy
// drive's disk is read past the device's own cache, and what the drive keeps
// in its own memory no host reaches.
WayToTheMedium empty_block_device_caches(int, const WriteJob& job, const DriveJudgement& judgement) {
    if (!judgement.loop) return {};
    return empty_loop_file(*judgement.loop, job.image->geometry.total_bytes(), job.sysfs_root);
}

WayToTheMedium empty_floppy_driver_caches(int descriptor, const WriteJob&, const DriveJudgement&) {
    return empty_floppy_track_buffer(descriptor);
}

// The devices written to: how each is opened and judged, what the kernel
// needs to see a disk formatted anew, what formats the disk here once the
// tools have run and the device is opened again, and what stands between a
// read-back and the medium.
struct DeviceKind {
    BackingKind kind;
    DeviceDisk (*open_disk)(const WriteJob&, const DriveJudgement&);
    void (*after_formatting)(const WriteJob&, const DriveJudgement&);
    std::optional<WriteOutcome> (*format_disk)(DeviceDisk&, const WriteJob&, const WriteReport&, const DriveJudgement&);
    WayToTheMedium (*empty_caches)(int descriptor, const WriteJob&, const DriveJudgement&);
};
constexpr std::array<DeviceKind, 2> kDeviceKinds = {{
    {BackingKind::block_device, open_block_device, reread_block_device, nullptr, empty_block_device_caches},
    {BackingKind::floppy_driver, open_floppy_driver, nullptr, format_floppy_disk, empty_floppy_driver_caches},
}};

WriteOutcome wrong_geometry(const WriteJob& job, const DeviceDisk& disk, const Said& missing,
                            const Said& missing_advice) {
    // In a few words: the tool to install first, where one is missing.
    const Said in_short = !missing_advice.empty()        ? missing_advice
                          : disk.advice_in_short.empty() ? disk.advice
                                                         : disk.advice_in_short;
    // TRANSLATORS: the drive and what its disk is, then how to make it take the image.
    Said reason = say(N_("%1$s: %2$s"), {described(job) + disk.mismatch, disk.advice});
    // TRANSLATORS: the above, then which tool is missing.
    if (!missing.empty()) reason = say(N_("%1$s; %2$s"), {reason, missing});
    return failed(ExitStatus::wrong_geometry, reason, in_short);
}

// A disk of another format is formatted for the image first when a format
// switch is on and the drive can format it: the device is closed while the
// tools run (they open it themselves), then opened and judged again, held to
// the same device as the judgement; the floppy driver's disk is then
// formatted on that descriptor, which the image is written on.
WriteOutcome write_device(const WriteJob& job, const WriteReport& report, const DriveJudgement& judgement,
                          const DeviceKind& device) {
    DeviceDisk disk = device.open_disk(job, judgement);
    if (disk.refusal) return *disk.refusal;
    if (!disk.mismatch.empty()) {
        const std::string path = search_path();
        const std::vector<FormatCommand> commands = formatting_of(job, judgement);
        const Said missing = missing_programs(commands, path);
        if (!job.options.format || commands.empty() || !missing.empty())
            return wrong_geometry(job, disk, missing, missing_programs_advice(commands, path));
        disk.descriptor = Descriptor();
        const FormatResult formatted = run_format_commands(commands, path, report.tool_output);
        if (formatted.status != ExitStatus::written) {
            WriteOutcome outcome = failed(formatted.status, after(described(job), formatted.reason), formatted.advice);
            outcome.stopped = formatted.stopped;
            return outcome;
        }
        if (device.after_formatting != nullptr) device.after_formatting(job, judgement);
        disk = device.open_disk(job, judgement);
        if (disk.refusal) return *disk.refusal;
        if (!disk.mismatch.empty())
            // TRANSLATORS: the drive and what its disk is, then the commands that formatted it.
            return failed(ExitStatus::wrong_geometry,
                          say(N_("%1$s even after %2$s: the drive cannot format this disk for the image"),
                              {described(job) + disk.mismatch, command_text(commands)}),
                          say(N_("use another disk")));
        if (device.format_disk != nullptr)
            if (std::optional<WriteOutcome> refusal = device.format_disk(disk, job, report, judgement)) return *refusal;
    }
    const int descriptor = disk.descriptor.get();
    return write_and_verify(descriptor, job, report, judgement.kind,
                            [&] { return device.empty_caches(descriptor, job, judgement); });
}

// gw writes whole disks: the tracks the image does not store go as blank sectors.
WriteOutcome write_through_greaseweazle(const WriteJob& job, const WriteReport& report,
                                        const GreaseweazleBacking& drive) {
    const Geometry geometry = gw_track_shape(*job.image);
    GwWriteEvents events;
    if (report.progress)
        events.writing = [&](TrackPosition at) {
            const int track = std::min(at.cylinder * geometry.heads + at.head, geometry.tracks());
            report.progress({"writing", at.cylinder, at.head, track, geometry.tracks()});
        };
    events.message = report.tool_output;
    const GwResult result = write_through_gw(*job.image, drive, job.options.verify, events);
    if (result.status != ExitStatus::written) {
        Said reason = after(described(job), result.reason);
        // TRANSLATORS: why gw failed, then how often it wrote a track again after a failed verify.
        if (result.verify_retries > 0)
            reason = say(N_("%1$s (%2$s verify retries)"), {reason, std::to_string(result.verify_retries)});
        WriteOutcome outcome = failed(result.status, reason, result.advice);
        outcome.tracks_written = result.tracks_written;
        outcome.tracks_to_write = geometry.tracks();
        return outcome;
    }
    WriteOutcome outcome;
    outcome.tracks_written = outcome.tracks_to_write = geometry.tracks();
    outcome.bytes_written = job.image->data.size();
    outcome.verified = result.verified;
    outcome.verify_retries = result.verify_retries;
    return outcome;
}

// An image this kind of drive cannot hold: one of one geometry the drive has
// no format for, one laid out track by track on a drive of one uniform geometry.
std::optional<WriteOutcome> unfit_image(const WriteJob& job, BackingKind kind) {
    const std::optional<ImageRefusal> refusal = image_refusal(*job.image, kind);
    if (!refusal) return std::nullopt;
    return failed(ExitStatus::refused_target, described(job) + refusal->reason, refusal->advice);
}

}  // namespace

WriteOutcome write_to_target(const WriteJob& job, const WriteReport& report) {
    if (job.backing.empty())
        // TRANSLATORS: the drive ("a:") twice.
        return failed(ExitStatus::refused_target,
                      say(N_("drive %1$s has no backing path: name one in VELNOSTA_DRIVES (as %1$s90=/dev/sdb)"),
                          {job.drive_name}),
                      say(N_("name its backing in VELNOSTA_DRIVES")));
    // A target named otherwise than by a path (a Greaseweazle drive, "gw:A") is
    // told by its prefix here, before the file system is asked about it.
    const auto greaseweazle = greaseweazle_backing(job.backing);
    const JudgementContext context = context_of(job);
    DriveJudgement judgement;
    if (!greaseweazle) {
        judgement = judge_backing(job.backing, context);
        if (judgement.state != DriveState::ready)
            return failed(exit_status_of(judgement.state), described(job) + judgement.reason, judgement.advice);
    }
    if (std::optional<WriteOutcome> refusal =
            unfit_image(job, greaseweazle ? BackingKind::greaseweazle : judgement.kind))
        return *refusal;
    if (greaseweazle) return write_through_greaseweazle(job, report, *greaseweazle);
    // The judged descriptor goes before the one for writing comes: an
    // exclusive open of a block device must find it held by nobody.
    judgement.judged = Descriptor();
    if (report.judged) report.judged();
    if (judgement.kind == BackingKind::drive_file) return write_file(job, report, judgement);
    for (const DeviceKind& device : kDeviceKinds)
        if (device.kind == judgement.kind) return write_device(job, report, judgement, device);
    return failed(ExitStatus::refused_target, described(job) + say(N_(" is not a disk or disk image file")));
}

WriteOutcome check_target(const WriteJob& job) {
    // Nothing there yet (a drive file not made, a drive not plugged in), or
    // nothing a disk goes in: the write judges the drive when its turn comes.
    const BackingKind kind = backing_kind(job.backing);
    if (kind == BackingKind::none || kind == BackingKind::refused) return {};
    if (std::optional<WriteOutcome> refusal = unfit_image(job, kind)) return *refusal;
    return {};
}

}  // namespace velnosta::imager
