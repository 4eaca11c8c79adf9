#include "imager/imager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "contract/drive_list.h"
#include "contract/outcome_line.h"
#include "contract/run_images.h"
#include "contract/visible_text.h"
#include "disks/host_drives.h"
#include "imager/command_line.h"
#include "imager/formats/disk_image.h"
#include "imager/signals.h"
#include "imager/target.h"

namespace velnosta::imager {

namespace {

// Larger than any floppy image with its header: a file this big is not one,
// and is not read into memory to find that out.
constexpr std::uint64_t kLargestImageFile = 4u << 20;

struct ImageFile {
    std::vector<std::uint8_t> bytes;
    dev_t device = 0;
    ino_t inode = 0;
    std::string error;
};

ImageFile read_image_file(const std::string& path) {
    ImageFile file;
    // Non-blocking, so that a FIFO named as the image cannot hold the program.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        file.error = std::strerror(errno);
        return file;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        file.error = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        file.error = "not a regular file";
    } else if (std::uint64_t(status.st_size) > kLargestImageFile) {
        file.error = "too large for a floppy-disk image";
    } else {
        file.device = status.st_dev;
        file.inode = status.st_ino;
        file.bytes.resize(std::size_t(status.st_size));
        std::size_t got = 0;
        while (got < file.bytes.size()) {
            const ssize_t count = read(descriptor, file.bytes.data() + got, file.bytes.size() - got);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                file.error = count == 0 ? "the file shrank while it was read" : std::strerror(errno);
                break;
            }
            got += std::size_t(count);
        }
    }
    close(descriptor);
    return file;
}

std::optional<DriveBacking> find_drive(const std::vector<DriveBacking>& table, const DriveReference& drive) {
    if (drive.letter != 0) {
        for (const DriveBacking& entry : table)
            if (entry.letter == drive.letter) return entry;
        return std::nullopt;
    }
    if (drive.unit >= 1 && std::size_t(drive.unit) <= table.size()) return table[std::size_t(drive.unit - 1)];
    return std::nullopt;
}

std::string drive_refusal(const HostDriveList& drives, const std::vector<DriveBacking>& table,
                          const DriveReference& drive) {
    // Named in the list with a drive's byte, yet not in the table: one past its seven rows.
    if (const DriveBacking* named = drive.letter != 0 ? drives.backing_of(drive.letter) : nullptr;
        named != nullptr && accepted_drive_byte(named->device_address))
        return std::string("drive ") + drive.letter + ": is past the drive table's " + std::to_string(kMaxDrives) +
               " drives (VELNOSTA_DRIVES): the menu shows only the first " + std::to_string(kMaxDrives);
    if (drive.letter != 0)
        return std::string("drive ") + drive.letter + ": is not in the drive table (VELNOSTA_DRIVES)";
    return "unit " + std::to_string(drive.unit) + ": the drive table (VELNOSTA_DRIVES) holds " +
           std::to_string(table.size()) + " drive" + (table.size() == 1 ? "" : "s");
}

// The outcome's cause in a few words: the status's name, unless the writer gave words of its own.
std::string cause_of(ExitStatus status, const WriteOutcome* written) {
    if (written != nullptr && !written->cause.empty()) return written->cause;
    return std::string(status_text(status));
}

constexpr int kBarWidth = 32;

// One line of a fixed width, so that each one covers the one before.
std::string progress_line(const WriteProgress& progress) {
    const int done = progress.done;
    const int total = progress.total;
    const int filled = total > 0 ? done * kBarWidth / total : kBarWidth;
    char line[96];
    std::snprintf(line, sizeof line, "\r%-9.9s cylinder %2d head %d [%s%s] %3d%%", std::string(progress.phase).c_str(),
                  progress.cylinder, progress.head, std::string(std::size_t(filled), '#').c_str(),
                  std::string(std::size_t(kBarWidth - filled), '.').c_str(), total > 0 ? done * 100 / total : 100);
    return line;
}

}  // namespace

ExitStatus run_imager(std::string_view program_name, std::span<const std::string> arguments, const ImagerHost& host) {
    const auto started = std::chrono::steady_clock::now();
    // Under any name, as velnosta answers them: on standard output, with success.
    if (asks_for_help(arguments) || asks_for_version(arguments)) {
        host.out(asks_for_help(arguments) ? help_text() : version_text());
        return ExitStatus::written;
    }
    const Invocation invocation = parse_invocation(program_name, arguments);
    const std::string lead = visible_controls(invocation.program) + ": ";
    // The drive the write goes to, once the table has named it ("a:").
    std::string drive_name = invocation.drive.letter != 0 ? std::string(1, invocation.drive.letter) + ":" : "";
    // The word velnosta gets on the write, once, with what the last line says,
    // naming the write it is about.
    const auto tell = [&](ExitStatus status, const std::string& line, std::string advice, const WriteOutcome* written,
                          std::string_view read_as) {
        if (!host.outcome) return;
        ImagerOutcome told;
        told.status = static_cast<int>(status);
        told.signal = signal_caught();
        told.cause = cause_of(status, written);
        // A signal that comes once the whole image is written stops nothing
        // of it: the word still says written, and what came after.
        told.whole = told.signal != 0 && status == ExitStatus::written;
        if (told.signal != 0) told.cause = (told.whole ? "stopped by " : "broken off by ") + signal_name(told.signal);
        told.advice = std::move(advice);
        told.reason = line;
        if (written != nullptr && written->tracks_to_write > 0) {
            told.tracks_written = written->tracks_written;
            told.tracks_total = written->tracks_to_write;
        }
        told.verified =
            written != nullptr && written->verified ? ImagerOutcome::Verified::yes : ImagerOutcome::Verified::no;
        told.read_as = read_as;
        if (written != nullptr && status == ExitStatus::written) told.unverified = written->unverified;
        told.image = invocation.image_path.substr(0, kOutcomeImageBytes);
        told.drive = drive_name;
        add_local_words(told);
        host.outcome(told);
    };
    if (invocation.refusal != ExitStatus::written) {
        host.err(lead + invocation.message);
        std::string message = invocation.message;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        tell(invocation.refusal, message,
             invocation.refusal == ExitStatus::no_public_format ? real_program_advice(invocation.tool) : "", nullptr,
             {});
        return invocation.refusal;
    }
    bool progress_shown = false;
    const auto clear_progress = [&] {
        if (progress_shown) host.out("\r" + std::string(progress_line({"", 0, 0, 0, 0}).size() - 1, ' ') + "\r");
        progress_shown = false;
    };
    const auto finish = [&](ExitStatus status, const std::string& line, std::string advice = {},
                            const WriteOutcome* written = nullptr, std::string_view read_as = {}) {
        tell(status, line, std::move(advice), written, read_as);
        clear_progress();
        if (status == ExitStatus::written)
            host.out(line + "\n");
        else
            host.err(lead + cause_of(status, written) + ": " + line + "\n");
        if (const int number = signal_caught(); number != 0 && status == ExitStatus::written)
            host.err(lead + "stopped by " + signal_name(number) + " once the image was written" +
                     (written != nullptr && written->verified ? " and verified" : "") + "\n");
        if (invocation.options.time_display) {
            const std::chrono::duration<double> used = std::chrono::steady_clock::now() - started;
            char text[48];
            std::snprintf(text, sizeof text, "time used: %.2f s\n", used.count());
            host.out(text);
        }
        if (invocation.options.bell || (invocation.options.bell_on_failure && status != ExitStatus::written))
            host.out("\a");
        return status;
    };

    // Without the table velnosta hands over, the drives are found as velnosta
    // finds them. Two drives of one disk are no harm here: one run writes one
    // drive, and velnosta refuses such a table before it deals out a batch.
    const HostDriveList drives = host_drives(host.drives_variable, host.sysfs_root);
    if (!drives.error.empty()) return finish(ExitStatus::refused_target, drives.error, "mend VELNOSTA_DRIVES");
    const std::vector<DriveBacking> table = listed_drives(drives);
    const std::optional<DriveBacking> drive = find_drive(table, invocation.drive);
    if (!drive)
        return finish(ExitStatus::refused_target, drive_refusal(drives, table, invocation.drive),
                      "name a drive of the table");

    const std::string image_name = visible_controls(invocation.image_path);
    WriteJob job;
    job.drive_name = drive_name = std::string(1, drive->letter) + ":";
    job.backing = drive->path;
    job.options = invocation.options;
    job.sysfs_root = host.sysfs_root;
    // velnosta names the run's images: none of them may be the target.
    if (host.run_images_variable) {
        const std::optional<std::vector<FileIdentity>> images = parse_run_images(*host.run_images_variable);
        if (!images)
            return finish(ExitStatus::refused_target,
                          std::string(kRunImagesVariable) + ": bad value '" +
                              visible_controls(*host.run_images_variable) + "' (expected DEVICE:INODE,...)",
                          "mend " + std::string(kRunImagesVariable));
        job.run_images = *images;
    }
    std::optional<DiskImage> image;
    {
        const ImageFile file = read_image_file(invocation.image_path);
        if (!file.error.empty())
            return finish(ExitStatus::bad_image, image_name + ": " + file.error, "check the image file");
        ReadResult read =
            read_image(file.bytes, {invocation.image_path, invocation.reader, tool_command(invocation.tool).program});
        if (!read.image)
            return finish(
                read.fault == ImageFault::unpublished_layout ? ExitStatus::no_public_format : ExitStatus::bad_image,
                image_name + ": " + read.error,
                read.fault == ImageFault::unpublished_layout ? real_program_advice(invocation.tool)
                                                             : "check the image file");
        image = std::move(read.image);
        job.image_device = file.device;
        job.image_inode = file.inode;
    }
    job.image = &*image;

    // Every signal that would end the program is held off while the disk is
    // written: the write stops between two tracks, says how far it got, and
    // then the program ends by that signal.
    const SignalWatch signals;
    WriteReport report;
    report.read_back = host.read_back;
    report.judged = host.judged;
    report.stop_requested = [&signals] { return signals.caught() != 0; };
    if (host.progress_line)
        report.progress = [&](const WriteProgress& progress) {
            progress_shown = true;
            host.out(progress_line(progress));
        };
    // gw's own lines between the progress lines; the next track draws the progress line again.
    report.tool_output = [&](std::string_view line) {
        clear_progress();
        host.err(visible_controls(line) + "\n");
    };
    const WriteOutcome outcome = write_to_target(job, report);
    // Broken off by a signal: the line says how far the write got, and the
    // program then ends by that signal (main).
    if (outcome.stopped) {
        tell(outcome.status, image_name + ": " + outcome.reason, outcome.advice, &outcome, image->read_as);
        clear_progress();
        host.err(lead + "stopped by " + signal_name(signals.caught()) + ": " + image_name + ": " + outcome.reason +
                 "\n");
        return outcome.status;
    }
    if (outcome.status != ExitStatus::written)
        return finish(outcome.status, image_name + ": " + outcome.reason, outcome.advice, &outcome, image->read_as);
    return finish(
        ExitStatus::written,
        image_name + " (" + std::string(image->format) + " " + std::string(image->geometry.name) + ") -> " +
            job.drive_name + " (" + visible_controls(job.backing) + "): " + std::to_string(outcome.bytes_written) +
            " bytes written, " +
            (outcome.verified             ? "verified"
             : outcome.unverified.empty() ? "not verified"
                                          : "not verified: " + outcome.unverified) +
            (outcome.verify_retries > 0 ? " after " + std::to_string(outcome.verify_retries) + " verify retries" : "") +
            "; " + image->read_as,
        {}, &outcome, image->read_as);
}

}  // namespace velnosta::imager
