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
    Said error;
};

ImageFile read_image_file(const std::string& path) {
    ImageFile file;
    // Non-blocking, so that a FIFO named as the image cannot hold the program.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        file.error = std::string(std::strerror(errno));
        return file;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        file.error = std::string(std::strerror(errno));
    } else if (!S_ISREG(status.st_mode)) {
        file.error = say(N_("not a regular file"));
    } else if (std::uint64_t(status.st_size) > kLargestImageFile) {
        file.error = say(N_("too large for a floppy-disk image"));
    } else {
        file.device = status.st_dev;
        file.inode = status.st_ino;
        file.bytes.resize(std::size_t(status.st_size));
        std::size_t got = 0;
        while (got < file.bytes.size()) {
            const ssize_t count = read(descriptor, file.bytes.data() + got, file.bytes.size() - got);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                file.error =
                    count == 0 ? say(N_("the file shrank while it was read")) : Said(std::string(std::strerror(errno)));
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

Said drive_refusal(const HostDriveList& drives, const std::vector<DriveBacking>& table, const DriveReference& drive) {
    const std::string letter = drive.letter != 0 ? std::string(1, drive.letter) + ":" : "";
    // Named in the list with a drive's byte, yet not in the table: one past its seven rows.
    if (const DriveBacking* named = drive.letter != 0 ? drives.backing_of(drive.letter) : nullptr;
        named != nullptr && accepted_drive_byte(named->device_address))
        // TRANSLATORS: the drive ("h:"), then the rows of the drive table (7), twice.
        return say(N_("drive %1$s is past the drive table's %2$s drives (VELNOSTA_DRIVES): the menu shows only the "
                      "first %2$s"),
                   {letter, std::to_string(kMaxDrives)});
    if (drive.letter != 0) return say(N_("drive %1$s is not in the drive table (VELNOSTA_DRIVES)"), {letter});
    // TRANSLATORS: the DCU unit asked for, then how many drives the table holds.
    return say(table.size() == 1 ? N_("unit %1$s: the drive table (VELNOSTA_DRIVES) holds %2$s drive")
                                 : N_("unit %1$s: the drive table (VELNOSTA_DRIVES) holds %2$s drives"),
               {std::to_string(drive.unit), std::to_string(table.size())});
}

// The outcome's cause in a few words: the status's name, unless the writer gave words of its own.
Said cause_of(ExitStatus status, const WriteOutcome* written) {
    if (written != nullptr && !written->cause.empty()) return written->cause;
    return say(status_text(status).data());
}

// Words in the user's language beside the English, where they differ.
std::string local_of(const Said& words) { return words.local == words.english ? std::string() : words.local; }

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
    // TRANSLATORS: the program ("DK"), for row 25.
    words.cause = say(N_("%1$s writes raw dumps only"), {program});
    words.advice = say(N_("write it in a run of its own"));
    return words;
}

// The words of each phase on the progress line: the read-back goes on from
// the write, which it follows on the same line.
struct PhaseWords {
    std::string_view phase;  // as WriteProgress names it
    const char* words;
};
constexpr PhaseWords kPhaseWords[] = {
    {"format", N_("formatting")},
    {"writing", N_("writing")},
    {"verifying", N_("written, verifying")},
};
// TRANSLATORS: the progress line's start: the image, then the drive ("GAME.HDM to a: ").
constexpr const char* kProgressLead = N_("%1$s to %2$s ");
// TRANSLATORS: where the write is, after the phase: ", cylinder 76 head 1" (the cylinder in two columns).
constexpr const char* kProgressWhere = N_(", cylinder %1$s head %2$s");
constexpr int kBarWidth = 10;
// What may follow the phase's words: where it is, " [" the bar "]", and
// " 100%"; on a narrow terminal the bar goes first, then where it is.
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

std::size_t columns_of(std::string_view text) {
    std::size_t columns = 0;
    for (const auto& character : characters_with_columns(text)) columns += character.second;
    return columns;
}

// The line rewritten in place while the disk is written: the image and the
// drive, the phase, where it is and how far the whole job has come; each
// line as wide as the widest, so that each covers the one before. With a
// read-back to follow, the write fills the first half of the bar and the
// read-back goes on with the second. Its words are in the locale's codeset,
// its figures as in every locale.
class ProgressLine {
  public:
    ProgressLine(std::string_view image, std::string_view drive, int terminal_columns, bool read_back_follows)
        : read_back_(read_back_follows), where_pattern_(locale_words(host_words(kProgressWhere))) {
        for (const PhaseWords& phase : kPhaseWords) {
            phases_.emplace_back(phase.phase, locale_words(host_words(phase.words)));
            longest_phase_ = std::max(longest_phase_, columns_of(phases_.back().second));
        }
        const std::string lead_pattern = locale_words(host_words(kProgressLead));
        const std::size_t lead_words = columns_of(host_format(lead_pattern, {"", drive}));
        const std::size_t where_columns = columns_of(host_format(where_pattern_, {"00", "0"}));
        const std::size_t line =
            terminal_columns > 1 ? std::min(kLineColumns, std::size_t(terminal_columns) - 1) : kLineColumns;
        const std::size_t words = lead_words + longest_phase_ + kShareColumns;
        const auto fits = [&](std::size_t more) { return kShortestName + words + more <= line; };
        where_ = fits(where_columns);
        bar_ = fits(where_columns + kBarColumns);
        const std::size_t around = words + (where_ ? where_columns : 0) + (bar_ ? kBarColumns : 0);
        const auto [name, name_columns] = name_within(image, std::max(kShortestName, line - std::min(line, around)));
        lead_ = host_format(lead_pattern, {name, drive});
        columns_ = name_columns + around;
    }

    std::string text(const WriteProgress& progress) const {
        std::string line = lead_;
        std::string words(progress.phase);
        for (const auto& [phase, phase_words] : phases_)
            if (phase == progress.phase) words = phase_words;
        line += words;
        // Thousandths of the whole job.
        int share = progress.total > 0 ? progress.done * 1000 / progress.total : 1000;
        if (read_back_ && progress.phase == "writing") share /= 2;
        if (read_back_ && progress.phase == "verifying") share = 500 + share / 2;
        char part[32];
        if (where_) {
            std::snprintf(part, sizeof part, "%2d", progress.cylinder);
            line += host_format(where_pattern_, {part, std::to_string(progress.head)});
        }
        if (bar_) {
            const auto filled = std::size_t(share * kBarWidth / 1000);
            line += " [" + std::string(filled, '#') + std::string(std::size_t(kBarWidth) - filled, '.') + "]";
        }
        std::snprintf(part, sizeof part, " %3d%%", share / 10);
        line += part;
        const std::size_t shown = columns_of(line);
        return "\r" + line + std::string(columns_ - std::min(columns_, shown), ' ');
    }
    // Blanks over the line, the cursor back at its start.
    std::string cleared() const { return "\r" + std::string(columns_, ' ') + "\r"; }

  private:
    std::string lead_;         // "GAME.HDM to a: ", the drive named with its colon
    std::size_t columns_ = 0;  // of the widest line
    bool read_back_ = false;
    bool where_ = true;  // the cylinder and head shown
    bool bar_ = true;
    std::string where_pattern_;
    std::vector<std::pair<std::string_view, std::string>> phases_;
    std::size_t longest_phase_ = 0;
};

// What to do about an image that cannot be read.
constexpr const char* kCheckTheImageFile = N_("check the image file");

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
    const std::string program = visible_controls(invocation.program);
    // Its own lines, in the user's language and the locale's codeset: "zolka: " and the words.
    const auto said_by_it = [&](const Said& words) { return locale_words((Said(program + ": ") + words).local); };
    // The drive the write goes to, once the table has named it ("a:").
    std::string drive_name = invocation.drive.letter != 0 ? std::string(1, invocation.drive.letter) + ":" : "";
    // The word velnosta gets on the write, once, with what the last line says,
    // naming the write it is about.
    const auto tell = [&](ExitStatus status, const Said& line, const Said& advice, const WriteOutcome* written,
                          const Said& read_as) {
        if (!host.outcome) return;
        ImagerOutcome told;
        told.status = static_cast<int>(status);
        told.signal = signal_caught();
        Said cause = cause_of(status, written);
        // A signal that comes once the whole image is written stops nothing
        // of it: the word still says written, and what came after.
        told.whole = told.signal != 0 && status == ExitStatus::written;
        // TRANSLATORS: the signal ("SIGINT"), for row 25.
        if (told.signal != 0)
            cause = say(told.whole ? N_("stopped by %1$s") : N_("broken off by %1$s"), {signal_name(told.signal)});
        told.check = check;
        if (check && status == ExitStatus::written) cause = say(N_("can be written"));
        told.cause = cause.english;
        told.cause_local = local_of(cause);
        told.advice = advice.english;
        told.advice_local = local_of(advice);
        told.reason = line.english;
        told.reason_local = local_of(line);
        if (written != nullptr && written->tracks_to_write > 0) {
            told.tracks_written = written->tracks_written;
            told.tracks_total = written->tracks_to_write;
        }
        told.verified = check                                     ? ImagerOutcome::Verified::unknown
                        : written != nullptr && written->verified ? ImagerOutcome::Verified::yes
                                                                  : ImagerOutcome::Verified::no;
        told.read_as = read_as.english;
        if (written != nullptr && status == ExitStatus::written) {
            told.unverified = written->unverified.english;
            told.unverified_local = local_of(written->unverified);
        }
        told.image = invocation.image_path.substr(0, kOutcomeImageBytes);
        told.drive = drive_name;
        add_local_words(told);
        host.outcome(told);
    };
    if (invocation.refusal != ExitStatus::written) {
        host.err(said_by_it(invocation.message));
        Said message = invocation.message;
        for (std::string* text : {&message.english, &message.local})
            while (!text->empty() && text->back() == '\n') text->pop_back();
        tell(invocation.refusal, message,
             invocation.refusal == ExitStatus::no_public_format ? real_program_advice(invocation.tool) : Said(),
             nullptr, {});
        return invocation.refusal;
    }
    std::optional<ProgressLine> progress_line;
    bool progress_shown = false;
    const auto clear_progress = [&] {
        if (progress_shown && progress_line) host.out(progress_line->cleared());
        progress_shown = false;
    };
    const auto finish = [&](ExitStatus status, const Said& line, const Said& advice = {},
                            const WriteOutcome* written = nullptr, const Said& read_as = {}) {
        tell(status, line, advice, written, read_as);
        clear_progress();
        if (status == ExitStatus::written)
            host.out(locale_words(line.local) + "\n");
        else
            host.err(said_by_it(say(N_("%1$s: %2$s"), {cause_of(status, written), line})) + "\n");
        if (const int number = signal_caught(); number != 0 && status == ExitStatus::written)
            // TRANSLATORS: the signal that came once the write was done ("SIGINT").
            host.err(said_by_it(say(written != nullptr && written->verified
                                        ? N_("stopped by %1$s once the image was written and verified")
                                        : N_("stopped by %1$s once the image was written"),
                                    {signal_name(number)})) +
                     "\n");
        if (check) return status;
        if (invocation.options.time_display) {
            const std::chrono::duration<double> used = std::chrono::steady_clock::now() - started;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", used.count());
            // TRANSLATORS: the seconds the run took ("12.34").
            host.out(host_format(locale_words(host_words(N_("time used: %1$s s"))), {seconds}) + "\n");
        }
        if (invocation.options.bell || (invocation.options.bell_on_failure && status != ExitStatus::written))
            host.out("\a");
        return status;
    };

    // Without the table velnosta hands over, the drives are found as velnosta
    // finds them. Two drives of one disk are no harm here: one run writes one
    // drive, and velnosta refuses such a table before it deals out a batch.
    const HostDriveList drives = host_drives(host.drives_variable, host.sysfs_root);
    if (!drives.error.empty()) return finish(ExitStatus::refused_target, drives.error, say(N_("mend VELNOSTA_DRIVES")));
    const std::vector<DriveBacking> table = listed_drives(drives);
    const std::optional<DriveBacking> drive = find_drive(table, invocation.drive);
    if (!drive)
        return finish(ExitStatus::refused_target, drive_refusal(drives, table, invocation.drive),
                      say(N_("name a drive of the table")));

    const std::string image_name = visible_controls(invocation.image_path);
    // A reason about the image: "GAME.HDM: ...", the name first as in every language.
    const auto of_the_image = [&](const Said& reason) { return Said(image_name + ": ") + reason; };
    WriteJob job;
    job.drive_name = drive_name = std::string(1, drive->letter) + ":";
    job.backing = drive->path;
    job.options = invocation.options;
    job.sysfs_root = host.sysfs_root;
    // velnosta names the run's images: none of them may be the target.
    if (host.run_images_variable) {
        const std::optional<std::vector<FileIdentity>> images = parse_run_images(*host.run_images_variable);
        if (!images)
            // TRANSLATORS: the variable, then its value as given.
            return finish(ExitStatus::refused_target,
                          say(N_("%1$s: bad value '%2$s' (expected DEVICE:INODE,...)"),
                              {std::string(kRunImagesVariable), visible_controls(*host.run_images_variable)}),
                          say(N_("mend %1$s"), {std::string(kRunImagesVariable)}));
        job.run_images = *images;
    }
    std::optional<DiskImage> image;
    {
        const ImageFile file = read_image_file(invocation.image_path);
        if (!file.error.empty()) {
            // Told before the first disk, a file that cannot be read says why in its few words.
            WriteOutcome words;
            words.cause = file.error;
            for (std::string* cause : {&words.cause.english, &words.cause.local})
                if (!cause->empty()) (*cause)[0] = char(std::tolower(static_cast<unsigned char>((*cause)[0])));
            return finish(ExitStatus::bad_image, of_the_image(file.error), say(kCheckTheImageFile),
                          check ? &words : nullptr);
        }
        ReadResult read =
            read_image(file.bytes, {invocation.image_path, invocation.reader, tool_command(invocation.tool).program});
        if (!read.image && check && read.fault == ImageFault::unpublished_layout)
            if (const std::optional<WriteOutcome> words = raw_dumps_only(invocation))
                return finish(ExitStatus::no_public_format, of_the_image(read.error), words->advice, &*words);
        if (!read.image)
            return finish(
                read.fault == ImageFault::unpublished_layout ? ExitStatus::no_public_format : ExitStatus::bad_image,
                of_the_image(read.error),
                read.fault == ImageFault::unpublished_layout ? real_program_advice(invocation.tool)
                                                             : say(kCheckTheImageFile));
        image = std::move(read.image);
        job.image_device = file.device;
        job.image_inode = file.inode;
    }
    job.image = &*image;
    const std::string backing = visible_controls(job.backing);
    if (check) {
        const WriteOutcome fit = check_target(job);
        if (fit.status != ExitStatus::written)
            return finish(fit.status, of_the_image(fit.reason), fit.advice, nullptr, image->read_as);
        // TRANSLATORS: the image, its format and geometry, the drive, what backs it, how the image was read.
        return finish(ExitStatus::written,
                      say(N_("%1$s (%2$s %3$s) can be written to %4$s (%5$s); nothing was written; %6$s"),
                          {image_name, std::string(image->format), std::string(image->geometry.name), job.drive_name,
                           backing, image->read_as}),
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
        tell(outcome.status, of_the_image(outcome.reason), outcome.advice, &outcome, image->read_as);
        clear_progress();
        // TRANSLATORS: the signal ("SIGINT"), then why the write stopped where it did.
        host.err(said_by_it(
                     say(N_("stopped by %1$s: %2$s"), {signal_name(signals.caught()), of_the_image(outcome.reason)})) +
                 "\n");
        return outcome.status;
    }
    if (outcome.status != ExitStatus::written)
        return finish(outcome.status, of_the_image(outcome.reason), outcome.advice, &outcome, image->read_as);
    Said verified = outcome.verified             ? say(N_("verified"))
                    : outcome.unverified.empty() ? say(N_("not verified"))
                                                 : say(N_("not verified: %1$s"), {outcome.unverified});
    // TRANSLATORS: whether it is verified, then how often a track was written again after a failed verify.
    if (outcome.verify_retries > 0)
        verified = say(N_("%1$s after %2$s verify retries"), {verified, std::to_string(outcome.verify_retries)});
    // TRANSLATORS: the image, its format and geometry, the drive, what backs it, the bytes written, whether verified,
    // how the image was read.
    return finish(ExitStatus::written,
                  say(N_("%1$s (%2$s %3$s) -> %4$s (%5$s): %6$s bytes written, %7$s; %8$s"),
                      {image_name, std::string(image->format), std::string(image->geometry.name), job.drive_name,
                       backing, std::to_string(outcome.bytes_written), verified, image->read_as}),
                  {}, &outcome, image->read_as);
}

}  // namespace velnosta::imager
