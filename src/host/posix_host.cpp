#include "host/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "children/child_process.h"
#include "contract/folded_lines.h"
#include "contract/host_words.h"
#include "contract/locale_codeset.h"
#include "contract/run_images.h"
#include "contract/sjis.h"
#include "contract/visible_text.h"
#include "disks/drive_judgement.h"
#include "disks/host_drives.h"
#include "disks/same_disk.h"
#include "host/child_environment.h"
#include "host/image_check.h"
#include "host/outcome_channel.h"
#include "host/terminal_codeset.h"
#include "host/terminal_colour.h"
#include "host/terminal_width.h"
#include "host/write_all.h"
#include "platform/command_log.h"

namespace velnosta {

namespace {
// Longer than any name or line the host shows: only the conversion, no shortening.
constexpr std::size_t kWholeText = 1 << 16;

// The image files as they are now, each once: a file put in place of one
// since the start is the one the next command reads.
std::vector<FileIdentity> run_image_identities(const std::vector<std::string>& files) {
    std::vector<FileIdentity> identities;
    for (const std::string& file : files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        const FileIdentity identity{status.st_dev, status.st_ino};
        if (std::find(identities.begin(), identities.end(), identity) == identities.end())
            identities.push_back(identity);
    }
    return identities;
}
}  // namespace

PosixHost::PosixHost(int input_descriptor, int output_descriptor, int error_descriptor)
    : output_(output_descriptor),
      error_(error_descriptor),
      terminal_(input_descriptor, output_descriptor),
      places_(search_places_from_environment()) {}

PosixHost::~PosixHost() {
    if (log_ >= 0) ::close(log_);
}

void PosixHost::write_plain(std::string_view sjis_bytes) {
    write_all(output_, utf8_to_codeset(sjis_to_utf8(sjis_bytes), terminal_codeset().c_str()));
}

void PosixHost::write_error(std::string_view sjis_bytes) {
    write_all(error_, utf8_to_codeset(sjis_to_utf8(sjis_bytes), terminal_codeset().c_str()));
}

namespace {
// Nothing but blanks that show the background on the row.
bool row_shows_nothing(const TextScreen& screen, int row) {
    const std::size_t end = TextScreen::cell_offset(1, row + 1);
    for (std::size_t at = TextScreen::cell_offset(1, row); at < end; at += 2) {
        const std::uint8_t character = screen.planes.characters[at];
        const bool blank = (character == ' ' || character == 0) && screen.planes.characters[at + 1] == 0;
        if (!blank || (screen.planes.attributes[at] & text_attribute::kReverse)) return false;
    }
    return true;
}

// A cleared screen.
bool shows_nothing(const TextScreen& screen) {
    for (int row = 1; row <= kScreenRows; ++row)
        if (!row_shows_nothing(screen, row)) return false;
    return true;
}

// How long the terminal has to answer the width question before an imaging
// program or the shell could read the answer; the screen never waits for it.
constexpr auto kWidthAnswerWait = std::chrono::milliseconds(100);
constexpr std::uint8_t kCtrlC = 0x03;

// VELNOSTA_AMBIGUOUS=narrow|wide, or nothing to go by.
std::optional<AmbiguousWidth> ambiguous_width_override() {
    const char* value = std::getenv("VELNOSTA_AMBIGUOUS");
    if (value == nullptr) return std::nullopt;
    if (std::strcmp(value, "narrow") == 0) return AmbiguousWidth::narrow;
    if (std::strcmp(value, "wide") == 0) return AmbiguousWidth::wide;
    return std::nullopt;
}
}  // namespace

namespace {
// A character set without the screen's Japanese would show each of its
// texts as "?": the user is told how to run it in one that has it.
std::string codeset_refusal() {
    const std::string& codeset = terminal_codeset();
    if (codeset_shows_system_texts(codeset)) return {};
    return host_format(sjis(_("velnosta: the locale's character set, %1$s, cannot show the screen's Japanese: run "
                              "it with %2$s=C.UTF-8")),
                       {visible_text(codeset), character_locale_variable()});
}
}  // namespace

std::string PosixHost::open_screen() {
    if (std::string refusal = codeset_refusal(); !refusal.empty()) return refusal;
    std::string refusal = terminal_.open();
    if (!refusal.empty()) return refusal;
    const std::string& codeset = terminal_codeset();
    painter_.use_codeset(codeset);
    painter_.use_colour(terminal_shows_colour());
    // In Shift-JIS, EUC-JP and the like the encoding fixes every width; in UTF-8 the terminal is asked.
    if (const auto width = ambiguous_width_override())
        painter_.use_ambiguous_width(*width);
    else if (codeset == "UTF-8")
        painter_.ask_ambiguous_width();
    return refusal;
}

std::string PosixHost::pending_output(const TextScreen& screen) {
    if (!terminal_.is_open()) return {};
    const TerminalSize size = terminal_.size();
    // A terminal of 24 rows shows the screen only while the row it leaves out
    // is blank; the notice stands in for it otherwise, rather than another
    // row leaving the screen mid-run.
    const RowMap rows(size.rows);
    if (!size.holds_screen() || !rows.shows(screen)) {
        const bool shown = showing_notice_ && size == notice_size_;
        showing_notice_ = true;
        notice_size_ = size;
        return shown ? std::string() : painter_.too_small_notice(size);
    }
    if (showing_notice_) painter_.invalidate_all();
    showing_notice_ = false;
    painter_.use_rows(rows);
    std::string frame = painter_.frame(screen);
    // A crash blanks the menu's row 25, which no last screen keeps, and puts
    // the shell's line below the rest.
    const int lowest = lowest_shown_row(screen, bottom_row_transient_ ? kScreenRows - 1 : kScreenRows);
    terminal_.note_screen_bottom(lowest == 0 ? 0 : rows.cursor_row(lowest),
                                 bottom_row_transient_ ? rows.cursor_row(kScreenRows) : 0);
    return frame;
}

void PosixHost::present(const TextScreen& screen) {
    const bool question_pending = painter_.width_question_pending();
    const std::string output = pending_output(screen);
    if (!output.empty()) terminal_.write(output);
    if (question_pending && !painter_.width_question_pending()) {
        width_question_open_ = true;
        width_question_asked_ = std::chrono::steady_clock::now();
    }
}

void PosixHost::take_width_answer(int column) {
    if (!width_question_open_) return;
    width_question_open_ = false;
    // The box character was drawn from column 1: the cursor stands at 2 after one column, at 3 after two.
    painter_.use_ambiguous_width(column >= 3 ? AmbiguousWidth::wide : AmbiguousWidth::narrow);
}

void PosixHost::take_events(const std::vector<KeyEvent>& events) {
    for (const KeyEvent& key : events) {
        if (key.kind == KeyEvent::Kind::cursor_report)
            take_width_answer(key.value);
        else if (!showing_notice_)
            decoded_.push_back(key);
        else if (key == KeyEvent::byte(kCtrlC))
            decoded_.push_back(KeyEvent::break_only());  // the only key that acts behind the notice
    }
}

void PosixHost::take_input(std::string_view bytes) {
    std::vector<KeyEvent> events;
    for (char byte : bytes) decoder_.feed(static_cast<std::uint8_t>(byte), events);
    take_events(events);
}

void PosixHost::await_width_answer() {
    using std::chrono::steady_clock;
    while (width_question_open_ && terminal_.is_open()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(width_question_asked_ + kWidthAnswerWait -
                                                                       steady_clock::now());
        if (left.count() <= 0) return;
        std::string bytes;
        const Terminal::Wake wake = terminal_.wait(int(left.count()), bytes);
        if (wake == Terminal::Wake::input) take_input(bytes);
        if (wake == Terminal::Wake::timeout || wake == Terminal::Wake::closed) return;
    }
}

void PosixHost::bell_rung(TextScreen& screen) { present(screen); }

bool PosixHost::file_names_in_utf8() const { return terminal_codeset() == "UTF-8"; }

std::string PosixHost::locale_note() {
    constexpr std::size_t kColumns = 79;
    constexpr std::size_t kWholeName = 1 << 12;
    std::string note;
    // The locale of the characters, and that of the messages where it is another.
    std::vector<std::pair<std::string_view, std::string>> named{{character_locale_variable(), character_locale_name()}};
    if (messages_locale_name() != named.front().second)
        named.emplace_back(messages_locale_variable(), messages_locale_name());
    for (const auto& [variable, name] : named) {
        if (is_c_locale(name) || locale_generated(name)) continue;
        const std::string shown = shown_file_name(name, file_names_in_utf8(), kWholeName);
        const std::string step = localedef_step(name);
        note += folded_lines(
            step.empty()
                ? host_format(sjis(_("%1$s=%2$s names a locale this system has no source for, which velnosta takes as "
                                     "C.UTF-8.")),
                              {variable, shown})
                : host_format(sjis(_("%1$s=%2$s names a locale not generated here, which velnosta takes as C.UTF-8. "
                                     "Generate it with: %3$s")),
                              {variable, shown, step}),
            kColumns);
    }
    return note.empty() ? note : "\n" + note;
}

int PosixHost::lowest_shown_row(const TextScreen& screen, int from_row) const {
    for (int row = from_row; row >= 1; --row)
        if (painter_.row_left_as_is(row) || !row_shows_nothing(screen, row)) return row;
    return 0;
}

std::string PosixHost::to_shells_line(const TextScreen& screen) {
    if (showing_notice_) return "\n";
    // In the default colours, where the terminal fills a new line with the colours in force.
    const int lowest = lowest_shown_row(screen);
    if (lowest == 0) return "\x1B[0m" + painter_.cursor_to(1, 1);
    return "\x1B[0m" + painter_.cursor_to(1, lowest) + "\n";
}

void PosixHost::suspend(TextScreen& screen) {
    // The menu's row 25 is left out while the shell has the terminal, as on
    // every way out; continued, the screen is painted again whole.
    TextScreen shown = screen;
    if (bottom_row_transient_) shown.blank_cells(kScreenRows, 1, kScreenColumns);
    present(shown);
    // The shell's word on the stop stands below the screen, not over it.
    terminal_.write(to_shells_line(shown));
    terminal_.suspend();
    painter_.forget_terminal_state();
    painter_.reset_terminal_modes();
    painter_.invalidate_all();
}

void PosixHost::attend_signals(TextScreen& screen) {
    if (const int signal_number = terminal_.take_termination()) {
        if (bottom_row_transient_) screen.blank_cells(kScreenRows, 1, kScreenColumns);
        finish(screen, 1);
        terminal_.die_of(signal_number);
    }
    if (terminal_.take_stop_request()) suspend(screen);
    if (terminal_.take_continued()) {
        // Stopped by someone else: whoever had the terminal meanwhile may have changed it.
        terminal_.reapply_raw_mode();
        painter_.forget_terminal_state();
        painter_.reset_terminal_modes();
        painter_.invalidate_all();
    }
    if (terminal_.take_resized()) painter_.invalidate_all();
}

std::optional<KeyEvent> PosixHost::take_decoded() {
    if (next_decoded_ < decoded_.size()) return decoded_[next_decoded_++];
    decoded_.clear();
    next_decoded_ = 0;
    return std::nullopt;
}

KeyEvent PosixHost::next_key(TextScreen& screen) {
    for (;;) {
        if (const std::optional<KeyEvent> key = take_decoded()) return *key;

        attend_signals(screen);
        // What has come is shown with the rest.
        if (watch_.take_answers() && news_) news_();
        present(screen);
        // Once the screen is shown: a drive is judged while the key is awaited.
        watch_.start_wanted();
        std::string bytes;
        int wait = decoder_.wait_milliseconds();
        const std::optional<DriveWatch::Clock::time_point> due = watch_.next_deadline();
        if (due && wait < 0)
            wait = int(std::max<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(*due - DriveWatch::Clock::now()).count(), 0));
        const std::vector<int> answers = watch_.descriptors();
        const Terminal::Wake wake = terminal_.wait(wait, bytes, answers);
        switch (wake) {
            case Terminal::Wake::input:
                take_input(bytes);
                break;
            case Terminal::Wake::timeout:
                if (decoder_.waiting()) {
                    std::vector<KeyEvent> events;
                    decoder_.timeout(events);
                    take_events(events);
                }
                break;
            case Terminal::Wake::signal:
            case Terminal::Wake::other:
                break;
            case Terminal::Wake::closed:
                return KeyEvent::input_closed();  // the platform ends the run
        }
        // A drive's words that have changed are shown before the next key.
        if (watch_.take_answers() && news_) news_();
    }
}

CommandResult PosixHost::run_command(const std::string& command, const CommandSubject& subject, TextScreen& screen) {
    const bool open = terminal_.is_open();
    std::string lead_in;
    if (open) {
        if (painter_.width_question_pending()) present(screen);
        await_width_answer();
        // In this order: the frame is worked out from where the cursor stands
        // before the move that follows it.
        lead_in = pending_output(screen);
        lead_in += painter_.cursor_to(screen.cursor_column, screen.cursor_row);
        // The command may write on any row of the screen: a crash meanwhile
        // puts the shell's line below them all.
        terminal_.note_screen_bottom(painter_.rows().cursor_row(kScreenRows));
    }
    // No drive is judged while a command runs.
    watch_.stop();
    ChildEnvironment environment;
    OutcomeReceiver outcome;
    hand_to_commands(environment, outcome);
    CommandResult result = terminal_.run_child(command, lead_in, environment.get(), outcome.descriptor());
    // The shell tells a command that a signal ended as status 128 + the signal.
    if (result.outcome == CommandResult::Outcome::exited && result.value > 128 && result.value < 128 + NSIG)
        result = CommandResult::killed(result.value - 128);
    result.believe(outcome.take(), subject);
    if (open) {
        // The child may have scrolled: rows 1 to 23 are painted again; rows 24
        // and 25 keep what it left there until the screen writes them, which
        // then sends every cell of the row. Modes it left set are reset
        // first. Nothing it left stays where the screen does not reach.
        painter_.clear_beyond_screen_next(terminal_.size());
        painter_.forget_terminal_state();
        painter_.reset_terminal_modes();
        painter_.invalidate_rows(1, kScreenRows - 2);
        painter_.leave_rows_as_left(screen, kScreenRows - 1, kScreenRows);
    }
    return result;
}

void PosixHost::finish(TextScreen& screen, int) {
    if (!terminal_.is_open()) return;
    await_width_answer();
    const bool cleared = shows_nothing(screen) && !showing_notice_;
    if (cleared) {
        // A cleared screen leaves nothing behind, not even its black background.
        terminal_.write("\x1B[0m\x1B[H\x1B[2J");
        painter_.forget_terminal_state();
    } else {
        present(screen);
    }
    // The shell's line starts in column 1 below the lowest row the program
    // left that is not blank, whatever row its cursor was left on (after a
    // prompt, the break message): a terminal of the screen's rows scrolls
    // only when the last of them holds something.
    if (!cleared)
        terminal_.write(to_shells_line(screen));
    else
        terminal_.write(painter_.cursor_to(screen.cursor_column, screen.cursor_row));
    terminal_.close();
}

std::string PosixHost::fitted_lines(std::string_view sjis_lines) const {
    const int columns = terminal_.size().columns;
    if (columns <= 0) return std::string(sjis_lines);
    // Each line's own indent stays; what it goes on with stands deeper than
    // any line's indent, so that the lines it goes on from stay apart.
    constexpr std::string_view kGoingOn = "    ";
    const CharacterColumns columns_of = [this](std::string_view character) {
        return shift_jis_columns(character, terminal_codeset(), painter_.ambiguous_width());
    };
    std::string fitted;
    while (!sjis_lines.empty()) {
        const std::size_t end = std::min(sjis_lines.find('\n'), sjis_lines.size());
        const std::string_view line = sjis_lines.substr(0, end);
        sjis_lines.remove_prefix(std::min(end + 1, sjis_lines.size()));
        const std::string_view indent = line.substr(0, std::min(line.find_first_not_of(' '), line.size()));
        const std::string going_on =
            indent.size() + 2 > kGoingOn.size() ? std::string(indent) + "  " : std::string(kGoingOn);
        fitted += folded_lines(line.substr(indent.size()), std::size_t(columns), indent, going_on, columns_of);
    }
    return fitted;
}

void PosixHost::write_after_screen(std::string_view sjis_lines) { write_plain(fitted_lines(sjis_lines)); }

void PosixHost::set_last_words(std::string_view sjis_lines) {
    terminal_.set_last_words(utf8_to_codeset(sjis_to_utf8(fitted_lines(sjis_lines)), terminal_codeset().c_str()));
}

int PosixHost::ending_signal() { return terminal_.take_termination(); }

void PosixHost::end_by_signal(TextScreen& screen, std::string_view sjis_lines) {
    const int signal_number = terminal_.take_termination();
    // Rows 24 and 25 too: what the command left there gives way to the
    // screen as it is, the lines below it say what became of the writes.
    if (terminal_.is_open()) painter_.invalidate_all();
    set_last_words(sjis_lines);
    finish(screen, kFailureStatus);
    terminal_.die_of(signal_number);
}

void PosixHost::discard_typed_keys() {
    if (terminal_.is_open()) terminal_.discard_input();
    decoded_.clear();
    next_decoded_ = 0;
    decoder_ = KeyDecoder{};
}

std::string PosixHost::log_command(const CommandRecord& record) {
    const char* name = std::getenv("VELNOSTA_LOG");
    if (name == nullptr || *name == '\0' || log_given_up_) return {};
    const auto refusal = [&](int error) {
        log_given_up_ = true;  // nothing more goes to a log that took a line short, or none
        // TRANSLATORS: the log's file name (VELNOSTA_LOG), then the system's error text.
        return host_format(sjis(_("the command log %1$s cannot be written: %2$s")),
                           {shown_file_name(name, file_names_in_utf8(), kWholeText), std::strerror(error)});
    };
    std::string line;
    if (log_ < 0) {
        // Appended to, never truncated; O_NONBLOCK so a FIFO without a reader
        // cannot hold the writes up. The path is the user's: a symbolic link
        // there is followed.
        log_ = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
        if (log_ < 0) return refusal(errno);
        // A log whose last line was cut short gets its line ended first.
        struct stat status {};
        char last = '\n';
        if (::fstat(log_, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
            const int reader = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (reader >= 0) {
                if (::pread(reader, &last, 1, status.st_size - 1) != 1) last = '\n';
                ::close(reader);
            }
        }
        if (last != '\n') line = "\n";
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char time_text[32] = "";
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%S%z", &local);
    const DriveBacking* entry = record.drive.empty() ? nullptr : drives_.backing_of(record.drive[0]);
    line += command_log_line(time_text, record, entry == nullptr ? "" : entry->path, name_codeset(terminal_codeset()));
    // One write: O_APPEND puts it at the end, whole beside the lines of other
    // runs appending to the same log. Its room is taken first, so that a full
    // file system refuses the line rather than taking half of it.
    struct stat status {};
    const bool regular = ::fstat(log_, &status) == 0 && S_ISREG(status.st_mode);
    if (regular && ::fallocate(log_, FALLOC_FL_KEEP_SIZE, status.st_size, off_t(line.size())) != 0 &&
        errno != EOPNOTSUPP)
        return refusal(errno);
    ssize_t written;
    do {
        written = ::write(log_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written == ssize_t(line.size())) return {};
    const int error = written < 0 ? errno : ENOSPC;
    // Half a line taken after all: the log as it was before it.
    if (written > 0 && regular) (void)!::ftruncate(log_, status.st_size);
    return refusal(error);
}

std::optional<std::string> PosixHost::find_file(std::string_view name, FileSearch where) {
    return search_file(name, where, places_);
}

std::string PosixHost::configuration_places() { return configuration_places_text(places_); }

OpenedFile PosixHost::open_file(const std::string& path) { return open_regular_file(path); }

HostDriveList PosixHost::drive_list() {
    if (!drives_read_) {
        drives_read_ = true;
        const char* value = std::getenv("VELNOSTA_DRIVES");
        drives_ = host_drives(value ? std::optional<std::string>(value) : std::nullopt);
        // Two drives that reach one disk would have one write land on the other's.
        if (drives_.error.empty()) drives_.error = same_disk_refusal(listed_drives(drives_));
        // Judged at once, so that the menu's first frame may have its words on them.
        if (drives_.error.empty())
            for (const DriveBacking& drive : listed_drives(drives_)) watch_.want(drive);
        watch_.start_wanted();
    }
    return drives_;
}

void PosixHost::hand_to_commands(ChildEnvironment& environment, const OutcomeReceiver& outcome) {
    // The command sees the drive table the menu showed, detected or not, and
    // the channel its imaging program tells the outcome on.
    drive_list();
    environment.set("VELNOSTA_DRIVES", drive_assignments_text(drives_));
    // The run's images, and none of the user's making where the run has none.
    if (const std::vector<FileIdentity> images = run_image_identities(run_images_); images.empty())
        environment.unset(kRunImagesVariable);
    else
        environment.set(kRunImagesVariable, run_images_text(images));
    if (outcome.ready()) environment.set(kOutcomeChannelVariable, outcome.named());
}

std::string PosixHost::imaging_program_note() { return ChildEnvironment::note(); }

std::string PosixHost::drive_places() {
    if (std::getenv("VELNOSTA_DRIVES") != nullptr) return sjis(_("VELNOSTA_DRIVES names none"));
    return sjis(_("looked for /dev/fd0 to /dev/fd3, and for USB floppy drives in /sys/block"));
}

DriveDescription PosixHost::describe_drive(char letter, std::size_t columns, bool judge_again, int patience_ms) {
    drive_list();
    const DriveBacking* entry = drives_.backing_of(letter);
    const DriveBacking drive = entry != nullptr ? *entry : DriveBacking{letter, 0, {}};
    if (judge_again) {
        watch_.want(drive);
        if (patience_ms > 0) watch_.await(letter, DriveWatch::Clock::now() + std::chrono::milliseconds(patience_ms));
    }
    DescriptionForm form;
    form.names_in_utf8 = file_names_in_utf8();
    form.columns = columns;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') form.home = home;
    return watch_.words(letter, form);
}

std::string PosixHost::image_files_on_drives(const std::vector<std::string>& files) {
    run_images_ = files;
    return shown_words(image_file_drive_refusal(files, listed_drives(drives_)));
}

std::uint8_t PosixHost::disk_sense(std::uint8_t device_address) {
    // 0x90 + n is the n-th floppy drive of the table, whatever its own byte.
    const std::string* path = drives_.path_for_floppy_unit(int(device_address) - 0x90);
    return path == nullptr ? kSenseNotReady : sense_path(*path);
}

namespace {

// The check shows how far it got once it has taken this long.
constexpr auto kCheckQuietTime = std::chrono::milliseconds(300);
// Room for the check's lines on its channel, read as they come.
constexpr int kCheckChannelBytes = 1 << 20;
// The most of the check's words and of its output kept.
constexpr std::size_t kCheckOutputKept = 4096;
constexpr std::uint8_t kEscape = 0x1B;

// The signals the check's commands start with at their default action,
// whatever this program does with them.
sigset_t check_defaults() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
        sigaddset(&signals, number);
    return signals;
}

#ifdef VELNOSTA_TEST_HOOKS
// Test builds only: the check held until the test makes the file named, so
// that it takes as long as the test needs; the shell that holds it notes its
// pid beside it, for the test to see it gone.
std::string check_hold() {
    const char* gate = std::getenv("VELNOSTA_TEST_HOLD_IMAGE_CHECK");
    if (gate == nullptr) return {};
    const std::string quoted = "'" + std::string(gate) + "'";
    return "echo $$ > " + quoted + ".pid\ni=0\nwhile [ ! -e " + quoted +
           " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
}
#else
std::string check_hold() { return {}; }
#endif

ImageCheck refused_image(const std::string& image, std::string words) {
    ImageCheck answer;
    answer.outcome = ImageCheck::Outcome::refused;
    answer.image = image;
    answer.words = std::move(words);
    return answer;
}

// Outside text on the screen: names, a command, a program's line, as the locale's codeset reads them.
std::string shown_outside(std::string_view text) {
    return shown_file_name(text, terminal_codeset() == "UTF-8", kWholeText);
}

// The imager's word on the screen, in the user's language where it has one.
Wording check_wording() {
    return {[](const char* english) { return sjis(host_words(english)); },
            [](const std::string& english, const std::string& local) {
                return local.empty() ? shown_outside(english) : shown_file_name(local, true, kWholeText);
            }};
}

// Why a check ended without a word on every image: how it ended (if it
// did), and the last line it printed (if any), one pattern for each.
constexpr const char* kNoWord[2][2] = {
    {N_("the check ended without its word: the image cannot be shown to be writable"),
     // TRANSLATORS: the last line the check printed.
     N_("the check ended without its word: %1$s: the image cannot be shown to be writable")},
    {// TRANSLATORS: how the check ended ("exit status 3").
     N_("the check ended without its word (%1$s): the image cannot be shown to be writable"),
     // TRANSLATORS: how the check ended ("exit status 3"), then the last line it printed.
     N_("the check ended without its word (%1$s): %2$s: the image cannot be shown to be writable")},
};

std::string no_word(const Child& child, const std::string& output) {
    std::string how;
    if (child.ended())
        how = sjis(command_result_words(WIFSIGNALED(child.wait_status())
                                            ? CommandResult::killed(WTERMSIG(child.wait_status()))
                                            : CommandResult::exited(WEXITSTATUS(child.wait_status())))
                       .local);
    std::string_view last = output;
    while (!last.empty() && last.back() == '\n') last.remove_suffix(1);
    if (const std::size_t line = last.rfind('\n'); line != std::string_view::npos) last.remove_prefix(line + 1);
    const std::string shown_last = shown_outside(last);
    const std::string pattern = sjis(host_words(kNoWord[how.empty() ? 0 : 1][last.empty() ? 0 : 1]));
    if (how.empty()) return host_format(pattern, {shown_last});
    return host_format(pattern, {how, shown_last});
}

}  // namespace

ImageCheck PosixHost::check_images(std::string_view program, const std::vector<PlannedWrite>& writes,
                                   TextScreen& screen, const std::function<void(std::string_view)>& progress) {
    ImageCheck answer;
    ChildEnvironment environment;
    // Another program of that name, a wrapper or the real one, reads its files its own way.
    if (!resolves_to_imager(program, environment.value("PATH"), ChildEnvironment::imaging_program())) return answer;
    if (writes.empty()) {
        answer.outcome = ImageCheck::Outcome::passed;
        return answer;
    }
    std::string script = check_hold();
    for (const PlannedWrite& write : writes) {
        const std::optional<std::string> checked = check_form(program, write.command);
        if (!checked)
            return refused_image(write.image, host_format(sjis(_("its command cannot be checked: %1$s")),
                                                          {shown_outside(write.command)}));
        script += *checked + "\n";
    }
    OutcomeReceiver channel;
    if (!channel.ready())
        return refused_image(writes.front().image, sjis(_("the check cannot be made: no pipe for its word")));
    ::fcntl(channel.read_descriptor(), F_SETPIPE_SZ, kCheckChannelBytes);
    hand_to_commands(environment, channel);

    // What the check leaves comes to this program, to be ended with it.
    const ReapsWhatChildrenLeave reaper;
    std::string output;
    Child check([&](int, std::string_view bytes) {
        output += bytes;
        if (output.size() > kCheckOutputKept) output.erase(0, output.size() - kCheckOutputKept);
    });
    ChildLaunch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"sh", "-c", script};
    launch.environment = environment.get();
    launch.defaults = check_defaults();
    launch.input_from_null = true;
    launch.output = ChildLaunch::Output::joined;
    launch.kept = channel.descriptor();
    if (const int error = check.start(launch); error != 0)
        return refused_image(writes.front().image,
                             host_format(sjis(_("the check cannot be started: %1$s")), {std::strerror(error)}));
    channel.close_write_end();
    // Whatever the check comes to, nothing of it outlives it.
    const auto ended = [&](ImageCheck result) {
        check.kill_left();
        return result;
    };

    const auto started = std::chrono::steady_clock::now();
    std::string lines;
    std::size_t answered = 0;
    std::size_t shown = 0;  // the image "checking k of N" names; 0 before it shows
    for (;;) {
        // Each image's word, in the order of the writes, about that write.
        channel.read_available(lines, kOutcomeLineLimit * 2);
        for (std::size_t end; (end = lines.find('\n')) != std::string::npos; lines.erase(0, end + 1)) {
            const PlannedWrite& write = writes[std::min(answered, writes.size() - 1)];
            const std::optional<ImagerOutcome> word = parse_check_line(lines.substr(0, end + 1));
            if (answered == writes.size() || !word || word->image != write.image.substr(0, kOutcomeImageBytes) ||
                word->drive != write.drive)
                return ended(refused_image(write.image, sjis(_("the check's word is not about this image"))));
            if (word->status != 0 || word->signal != 0)
                return ended(refused_image(write.image, outcome_in_few_words(*word, true, check_wording())));
            ++answered;
        }
        if (answered == writes.size()) {
            answer.outcome = ImageCheck::Outcome::passed;
            return ended(answer);
        }
        if (lines.size() >= kOutcomeLineLimit)
            return ended(refused_image(writes[answered].image, no_word(check, output)));
        if (check.ended()) {
            // What it told before it ended is all there is.
            const std::size_t before = lines.size();
            channel.read_available(lines, kOutcomeLineLimit * 2);
            if (lines.size() == before) return ended(refused_image(writes[answered].image, no_word(check, output)));
            continue;
        }

        // ESC stops the check, Ctrl-C breaks the run; no other key counts.
        while (const std::optional<KeyEvent> key = take_decoded()) {
            if (*key == KeyEvent::byte(kEscape)) {
                answer.outcome = ImageCheck::Outcome::stopped;
                return ended(answer);
            }
            if (*key == KeyEvent::byte(kCtrlC) || key->kind == KeyEvent::Kind::break_only) {
                answer.outcome = ImageCheck::Outcome::broken;
                return ended(answer);
            }
        }
        if (terminal_.take_termination() != 0) check.kill_left();
        attend_signals(screen);

        const auto now = std::chrono::steady_clock::now();
        if (now - started >= kCheckQuietTime && shown != answered + 1) {
            shown = answered + 1;
            // TRANSLATORS: the image being checked, then how many there are: "checking 2 of 5".
            progress(
                host_format(sjis(_("checking %1$s of %2$s")), {std::to_string(shown), std::to_string(writes.size())}));
            present(screen);
        }
        std::optional<ChildClock::time_point> deadline;
        if (shown == 0) deadline = started + kCheckQuietTime;
        if (const int wait = decoder_.wait_milliseconds(); wait >= 0) {
            const auto escape = now + std::chrono::milliseconds(wait);
            deadline = deadline ? std::min(*deadline, escape) : escape;
        }
        const int wakes[] = {terminal_.is_open() ? terminal_.input_descriptor() : -1, channel.read_descriptor()};
        const ChildEvent event = check.wait(deadline, wakes);
        if (terminal_.is_open()) {
            std::string bytes;
            const Terminal::Wake wake = terminal_.wait(0, bytes);
            if (wake == Terminal::Wake::input) take_input(bytes);
            if (wake == Terminal::Wake::closed) {
                answer.outcome = ImageCheck::Outcome::broken;
                return ended(answer);
            }
            if (event == ChildEvent::timed_out && wake == Terminal::Wake::timeout && decoder_.waiting()) {
                std::vector<KeyEvent> events;
                decoder_.timeout(events);
                take_events(events);
            }
        }
    }
}

}  // namespace velnosta
