#include "imager/imager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <utility>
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

// In a batch the first file chooses the program: a file after it that a
// raw-dump program (DK, DUP98) cannot read, whose own extension would choose
// another program, is read by that one in a run of its own.
std::optional<WriteOutcome> raw_dumps_only(const Invocation& invocation) {
    const std::string extension = image_extension(invocation.image_path);
    ToolId own = ToolId::zolka;
    for (const ToolCommand& command : tool_commands())
        if (!command.extension.empty() && command.extension == extension) own = command.tool;
    if (own == invocation.tool) return std::nullopt;
    std::string program(tool_command(invocation.tool).program);
    for (char& c : program) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    WriteOutcome words;
    words.status = ExitStatus::no_public_format;
    words.cause = program + " writes raw dumps only";
    words.advice = "write it in a run of its own";
    return words;
}

// The words of each phase on the progress line: the read-back goes on from
// the write, which it follows on the same line.
struct PhaseWords {
    std::string_view phase;  // as WriteProgress names it
    std::string_view words;
};
constexpr PhaseWords kPhaseWords[] = {
    {"format", "formatting"},
    {"writing", "writing"},
    {"verifying", "written, verifying"},
};
constexpr std::size_t kLongestPhaseWords = std::string_view("written, verifying").size();
constexpr int kBarWidth = 10;
// What may follow the phase's words: ", cylinder 76 head 1", " [" the bar
// "]", and " 100%"; on a narrow terminal the bar goes first, then where it is.
constexpr std::size_t kWhereColumns = 20;
constexpr std::size_t kBarColumns = 3 + kBarWidth;
constexpr std::size_t kShareColumns = 5;
// The line keeps off the terminal's last column, and within the 80 of velnosta's screen.
constexpr std::size_t kLineColumns = 79;
// The name gives way first, to no fewer columns than these ("...1.HDM").
constexpr std::size_t kShortestName = 8;

// The columns each character of `text` takes in this locale's terminal, with
// its bytes; a byte the locale cannot read is one column of its own.
std::vector<std::pair<std::size_t, std::size_t>> characters_with_columns(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> characters;  // bytes, columns
    const locale_t names = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    const locale_t before = names != static_cast<locale_t>(nullptr) ? uselocale(names) : nullptr;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t character = 0;
        const std::size_t bytes = names != static_cast<locale_t>(nullptr)
                                      ? std::mbrtowc(&character, text.data() + at, text.size() - at, &state)
                                      : std::size_t(-1);
        if (bytes == 0 || bytes > text.size() - at) {
            // Not a character here: a byte of its own, and each of a UTF-8 sequence's with it.
            state = std::mbstate_t{};
            std::size_t length = 1;
            while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80 &&
                   static_cast<unsigned char>(text[at]) >= 0xC0)
                ++length;
            characters.emplace_back(length, length);
            at += length;
            continue;
        }
        const int columns = wcwidth(character);
        characters.emplace_back(bytes, std::size_t(columns < 0 ? 1 : columns));
        at += bytes;
    }
    if (names != static_cast<locale_t>(nullptr)) {
        uselocale(before);
        freelocale(names);
    }
    return characters;
}

// `name` in at most `columns` columns: whole, or "..." and as much of its end as fits.
std::pair<std::string, std::size_t> name_within(std::string_view name, std::size_t columns) {
    const auto characters = characters_with_columns(name);
    std::size_t all = 0;
    for (const auto& character : characters) all += character.second;
    if (all <= columns) return {std::string(name), all};
    std::size_t kept_bytes = 0;
    std::size_t kept_columns = 3;
    // From the end, as much as fits.
    for (std::size_t k = characters.size(); k-- > 0 && kept_columns + characters[k].second <= columns;) {
        kept_columns += characters[k].second;
        kept_bytes += characters[k].first;
    }
    return {"..." + std::string(name.substr(name.size() - kept_bytes)), kept_columns};
}

// The line rewritten in place while the disk is written: the image and the
// drive, the phase, where it is and how far the whole job has come; each
// line as wide as the widest, so that each covers the one before. With a
// read-back to follow, the write fills the first half of the bar and the
// read-back goes on with the second.
class ProgressLine {
  public:
    ProgressLine(std::string_view image, std::string_view drive, int terminal_columns, bool read_back_follows)
        : read_back_(read_back_follows) {
        const std::size_t line =
            terminal_columns > 1 ? std::min(kLineColumns, std::size_t(terminal_columns) - 1) : kLineColumns;
        const std::size_t words = 4 + drive.size() + 1 + kLongestPhaseWords + kShareColumns;
        const auto fits = [&](std::size_t more) { return kShortestName + words + more <= line; };
        where_ = fits(kWhereColumns);
        bar_ = fits(kWhereColumns + kBarColumns);
        const std::size_t around = words + (where_ ? kWhereColumns : 0) + (bar_ ? kBarColumns : 0);
        const auto [name, name_columns] = name_within(image, std::max(kShortestName, line - std::min(line, around)));
        lead_ = name + " to " + std::string(drive) + " ";
        lead_columns_ = name_columns + 4 + drive.size() + 1;
        columns_ = name_columns + around;
    }

    std::string text(const WriteProgress& progress) const {
        std::string line = lead_;
        std::string_view words = progress.phase;
        for (const PhaseWords& phase : kPhaseWords)
            if (phase.phase == progress.phase) words = phase.words;
        line += words;
        // Thousandths of the whole job.
        int share = progress.total > 0 ? progress.done * 1000 / progress.total : 1000;
        if (read_back_ && progress.phase == "writing") share /= 2;
        if (read_back_ && progress.phase == "verifying") share = 500 + share / 2;
        char part[32];
        if (where_) {
            std::snprintf(part, sizeof part, ", cylinder %2d head %d", progress.cylinder, progress.head);
            line += part;
        }
        if (bar_) {
            const auto filled = std::size_t(share * kBarWidth / 1000);
            line += " [" + std::string(filled, '#') + std::string(std::size_t(kBarWidth) - filled, '.') + "]";
        }
        std::snprintf(part, sizeof part, " %3d%%", share / 10);
        line += part;
        const std::size_t shown = lead_columns_ + line.size() - lead_.size();
        return "\r" + line + std::string(columns_ - std::min(columns_, shown), ' ');
    }
    // Blanks over the line, the cursor back at its start.
    std::string cleared() const { return "\r" + std::string(columns_, ' ') + "\r"; }

  private:
    std::string lead_;  // "GAME.HDM to a: ", the drive named with its colon
    std::size_t lead_columns_ = 0;
    std::size_t columns_ = 0;  // of the widest line
    bool read_back_ = false;
    bool where_ = true;  // the cylinder and head shown
    bool bar_ = true;
};

}  // namespace

ExitStatus run_imager(std::string_view program_name, std::span<const std::string> command_line,
                      const ImagerHost& host) {
    const auto started = std::chrono::steady_clock::now();
    // Under any name, as velnosta answers them: on standard output, with success.
    if (asks_for_help(command_line) || asks_for_version(command_line)) {
        host.out(asks_for_help(command_line) ? help_text() : version_text());
        return ExitStatus::written;
    }
    // The check form reads and judges as the write does, and stops before the disk.
    const bool check = !command_line.empty() && command_line.front() == kCheckSwitch;
    const std::span<const std::string> arguments = check ? command_line.subspan(1) : command_line;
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
        told.check = check;
        if (check && status == ExitStatus::written) told.cause = "can be written";
        told.advice = std::move(advice);
        told.reason = line;
        if (written != nullptr && written->tracks_to_write > 0) {
            told.tracks_written = written->tracks_written;
            told.tracks_total = written->tracks_to_write;
        }
        told.verified = check                                     ? ImagerOutcome::Verified::unknown
                        : written != nullptr && written->verified ? ImagerOutcome::Verified::yes
                                                                  : ImagerOutcome::Verified::no;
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
    std::optional<ProgressLine> progress_line;
    bool progress_shown = false;
    const auto clear_progress = [&] {
        if (progress_shown && progress_line) host.out(progress_line->cleared());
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
        if (check) return status;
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
        if (!file.error.empty()) {
            // Told before the first disk, a file that cannot be read says why in its few words.
            WriteOutcome words;
            words.cause = file.error;
            if (!words.cause.empty()) words.cause[0] = char(std::tolower(static_cast<unsigned char>(words.cause[0])));
            return finish(ExitStatus::bad_image, image_name + ": " + file.error, "check the image file",
                          check ? &words : nullptr);
        }
        ReadResult read =
            read_image(file.bytes, {invocation.image_path, invocation.reader, tool_command(invocation.tool).program});
        if (!read.image && check && read.fault == ImageFault::unpublished_layout)
            if (const std::optional<WriteOutcome> words = raw_dumps_only(invocation))
                return finish(ExitStatus::no_public_format, image_name + ": " + read.error, words->advice, &*words);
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
    if (check) {
        const WriteOutcome fit = check_target(job);
        if (fit.status != ExitStatus::written)
            return finish(fit.status, image_name + ": " + fit.reason, fit.advice, nullptr, image->read_as);
        return finish(ExitStatus::written,
                      image_name + " (" + std::string(image->format) + " " + std::string(image->geometry.name) +
                          ") can be written to " + job.drive_name + " (" + visible_controls(job.backing) +
                          "); nothing was written; " + image->read_as,
                      {}, nullptr, image->read_as);
    }

    // Every signal that would end the program is held off while the disk is
    // written: the write stops between two tracks, says how far it got, and
    // then the program ends by that signal.
    const SignalWatch signals;
    WriteReport report;
    report.read_back = host.read_back;
    report.judged = host.judged;
    report.stop_requested = [&signals] { return signals.caught() != 0; };
    if (host.progress_line) {
        // gw reads each track back as it writes it: no read-back follows.
        progress_line.emplace(image_name, job.drive_name, host.columns,
                              job.options.verify && !greaseweazle_backing(job.backing));
        report.progress = [&](const WriteProgress& progress) {
            progress_shown = true;
            host.out(progress_line->text(progress));
        };
    }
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
