#pragma once
// The one interface between the program's logic and the machine: the console
// operations and the PC-98 system services. The emulated text screen, the
// console's output interpreter and the function-key table live here, shared
// by the real terminal and the tests; what differs between them is behind
// HostServices.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_output.h"
#include "platform/drive_state.h"
#include "platform/function_keys.h"
#include "platform/key_decoder.h"
#include "platform/outcome_line.h"
#include "platform/text_screen.h"

namespace velnosta {

// Thrown by Platform::end_program: the run unwinds to whoever started it.
struct ProgramEnd {
    int status;
};

// A run ends with success only where the run itself decides so
// (run/ways_out.h); every other end is a failure.
inline constexpr int kSuccessStatus = 0;
inline constexpr int kFailureStatus = 1;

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

struct DriveAssignments {
    DriveAssignmentList bytes{};
    std::string error;  // not empty: the list could not be read, and why
};

// What became of a command run through the command interpreter.
struct CommandResult {
    enum class Outcome { exited, killed, not_started };
    Outcome outcome = Outcome::exited;
    int value = 0;  // the exit status, the signal that killed it, or the errno of the failed start
    // velnosta-imager's own word on the write, where it gave one that agrees
    // with how the command ended.
    std::optional<velnosta::ImagerOutcome> told;

    bool succeeded() const { return outcome == Outcome::exited && value == 0; }
    static CommandResult exited(int status) { return {Outcome::exited, status, {}}; }
    static CommandResult killed(int signal_number) { return {Outcome::killed, signal_number, {}}; }
    static CommandResult not_started(int error_number) { return {Outcome::not_started, error_number, {}}; }
    // `told` when it is the word of a program that ended as this one did.
    void believe(const std::optional<velnosta::ImagerOutcome>& word);
};

// What became of a command in words: "exit status 3", "killed by signal
// SIGKILL", "not started: Cannot allocate memory".
std::string command_result_text(const CommandResult& result);

// One command of the write run, as the command log records it.
struct CommandRecord {
    std::string file;   // the image file, bytes as given
    std::string drive;  // "a:"
    std::string command;
    CommandResult result;
};

// A file open for reading, read from its start to its end.
class FileReader {
  public:
    virtual ~FileReader() = default;
    // Fills `into` from the file: the bytes read, 0 at the end; on a failure 0
    // with the errno in `error`.
    virtual std::size_t read(std::span<char> into, int& error) = 0;
};

struct OpenedFile {
    std::unique_ptr<FileReader> reader;
    int error = 0;  // the errno when there is no reader
};

// A file read in mode "rt", as MS-DOS reads text: CR bytes dropped, Ctrl-Z
// ends the text. Read in pieces, so memory does not grow with the file.
class TextFile {
  public:
    explicit TextFile(std::unique_ptr<FileReader> reader) : reader_(std::move(reader)) {}

    // The next piece of the text into `piece`: it ends after a line feed,
    // after `limit` characters or at the end; false once the text has ended.
    bool next_piece(std::string& piece, std::size_t limit);
    // The errno of a read that failed; 0 when the text ended at the file's end or a Ctrl-Z.
    int error() const { return error_; }

  private:
    bool fill();

    std::unique_ptr<FileReader> reader_;
    std::vector<char> buffer_;
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

// The console attributes of Platform::set_attribute: the colour number in
// the low three bits, the reversed bit, and the two the menus use.
namespace console_attribute {
inline constexpr int kReversedBit = 0x200;
inline constexpr int kWhite = 15;
inline constexpr int kWhiteReversed = 0x20F;
}  // namespace console_attribute

// Where a file is looked for besides the name itself and PATH.
enum class FileSearch { plain, configuration };

class HostServices {
  public:
    virtual ~HostServices() = default;

    // Standard output before the screen is taken over: plain text.
    virtual void write_plain(std::string_view sjis_bytes) = 0;
    // Standard error, plain text: the refusals.
    virtual void write_error(std::string_view sjis_bytes) = 0;
    // Takes the terminal over for the emulated screen; "" or why it cannot.
    virtual std::string open_screen() = 0;
    // Blocks for the next key, showing the screen first; input_closed once
    // no key can come.
    virtual KeyEvent next_key(TextScreen& screen) = 0;
    // Runs /bin/sh -c command with the terminal handed over.
    virtual CommandResult run_command(const std::string& command, TextScreen& screen) = 0;
    // Shows the last screen and gives the terminal back.
    virtual void finish(TextScreen& screen, int status) = 0;
    // Plain lines after finish, below the last screen.
    virtual void write_after_screen(std::string_view sjis_lines) = 0;
    // Drops what was typed and not yet read.
    virtual void discard_typed_keys() = 0;
    // Appends the record to the command log when one was asked for; "" or
    // why the log cannot be written, naming it.
    virtual std::string log_command(const CommandRecord& record) = 0;
    // The program rang the bell: a terminal hears it now, after what the screen shows.
    virtual void bell_rung(TextScreen&) {}
    // Whether file names are UTF-8 (the host's locale says so).
    virtual bool file_names_in_utf8() const { return false; }

    virtual std::optional<std::string> find_file(std::string_view name, FileSearch where) = 0;
    // Every place the configuration file is looked for, one a line, then
    // where its example is: for the refusal that finds none, and the help.
    virtual std::string configuration_places() = 0;
    // The file opened for reading its bytes unchanged, or the errno of the failure.
    virtual OpenedFile open_file(const std::string& path) = 0;

    virtual DriveAssignments drive_assignments() = 0;
    virtual std::uint8_t disk_sense(std::uint8_t device_address) = 0;
    // "" or why the drive table cannot be used with these image files: a
    // drive backed by one of them.
    virtual std::string image_files_on_drives(const std::vector<std::string>&) { return {}; }
    // "" or why the commands run without velnosta's own imaging program on PATH.
    virtual std::string imaging_program_note() { return {}; }
};

class Platform {
  public:
    explicit Platform(HostServices& host) : host_(host) {}

    // Console operations. Positions are (column, row) from 1.
    void position_cursor(int column, int row);
    void set_attribute(int console_attribute);  // console_attribute::k...
    void attributed_output(std::string_view sjis_text);
    void clear_screen();
    void clear_to_end_of_line();
    std::vector<std::uint8_t> save_region(ScreenRegion region) const;
    void restore_region(ScreenRegion region, const std::vector<std::uint8_t>& saved);
    void hide_cursor();
    GlyphBlock read_glyph(std::uint16_t jis) const;
    void define_glyph(std::uint16_t jis, const GlyphBlock& block);

    // Standard output.
    void print(std::string_view sjis_text);
    // Standard error, as plain text: for the refusals before the screen is taken over.
    void print_error(std::string_view sjis_text) { host_.write_error(sjis_text); }

    // Direct access to text video memory.
    TextPlanes& text_video_memory() { return screen_.planes; }

    // Keys.
    std::uint8_t read_key_with_break_check();
    std::uint8_t read_key_without_break_check();
    // At a prompt that waits for any key, without break check: every key a
    // person presses counts, those the function-key table gives no code (or
    // a code that begins with ESC) too; what the terminal sends by itself
    // does not. The answer: ESC, or another key.
    enum class AnyKey { escape, other };
    AnyKey read_any_key();
    // Forgets every key typed before now, so the next read waits for a new one.
    void discard_typed_keys();
    void function_key_transfer(int function_code, std::span<std::uint8_t> area);
    void assign_key(int key_number, std::span<const std::uint8_t> definition);
    void install_break_handler(std::function<void()> handler) { break_handler_ = std::move(handler); }

    // Ends the run; `closing_lines` are printed once the terminal is given back.
    [[noreturn]] void end_program(int status, std::string_view closing_lines = {});
    // Where the run cannot go on at all: the terminal given back, then the
    // message as plain text on standard error.
    void give_up(std::string_view message);

    // Files and commands.
    bool file_names_in_utf8() const { return host_.file_names_in_utf8(); }
    std::optional<std::string> find_file(std::string_view name, FileSearch where = FileSearch::plain);
    std::string configuration_places() { return host_.configuration_places(); }
    // A text file opened for reading in mode "rt"; without a file, the errno.
    struct OpenedText {
        std::optional<TextFile> file;
        int error = 0;
    };
    OpenedText open_text_file(const std::string& path);
    CommandResult run_command(const std::string& command);
    std::string log_command(const CommandRecord& record) { return host_.log_command(record); }

    // Drives.
    DriveAssignments drive_assignment_list() { return host_.drive_assignments(); }
    std::uint8_t disk_sense(std::uint8_t device_address) { return host_.disk_sense(device_address); }
    std::string image_files_on_drives(const std::vector<std::string>& files) {
        return host_.image_files_on_drives(files);
    }
    std::string imaging_program_note() { return host_.imaging_program_note(); }

    // The terminal, before the first console output.
    std::string open_screen();

    // For the host and the tests.
    TextScreen& screen() { return screen_; }
    const FunctionKeyTable& function_keys() const { return keys_; }

  private:
    std::uint8_t next_key_byte(bool break_check);

    HostServices& host_;
    TextScreen screen_;
    ConsoleOutput output_;
    FunctionKeyTable keys_;
    std::deque<std::uint8_t> pending_codes_;
    std::function<void()> break_handler_;
    std::uint8_t console_attribute_ = text_attribute::kPlainWhite;
    bool screen_open_ = false;
};

// Text read in mode "rt", applied to a file's bytes.
std::string text_mode(std::string_view bytes);

}  // namespace velnosta
