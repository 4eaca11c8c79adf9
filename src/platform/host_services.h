#pragma once
// What differs between the real machine and the tests: the services the
// platform takes from its host. The POSIX host (host/) gives them
// on a real terminal, the scripted host of the tests from a script.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/drive_list.h"
#include "contract/drive_state.h"
#include "platform/command_result.h"
#include "platform/key_decoder.h"
#include "platform/text_file.h"
#include "platform/text_screen.h"

namespace velnosta {

// Thrown by Platform::end_program and end_by_signal: the run unwinds to
// whoever started it.
struct ProgramEnd {
    int status;
};

// A run ends with success only where the run itself decides so
// (run/ways_out.h); every other end is a failure.
inline constexpr int kSuccessStatus = 0;
inline constexpr int kFailureStatus = 1;

// The console attributes of Platform::set_attribute: the colour number in
// the low three bits, the reversed bit, and the two the menus use.
namespace console_attribute {
inline constexpr int kReversedBit = 0x200;
inline constexpr int kWhite = 15;
inline constexpr int kWhiteReversed = 0x20F;
}  // namespace console_attribute

// Where a file is looked for besides the name itself and PATH.
enum class FileSearch { plain, configuration };

// One write of the run as the write run will make it, for the check of the
// images before the first.
struct PlannedWrite {
    std::string image;    // as the command names it
    std::string drive;    // "a:"
    std::string command;  // as it will run
};

// What became of the check of a run's images.
struct ImageCheck {
    enum class Outcome {
        passed,       // every image can be written as its command will write it
        not_checked,  // the command is not velnosta's own imaging program
        refused,      // `image` cannot be: `words` say why
        stopped,      // ESC while it ran
        broken,       // Ctrl-C while it ran: a break
    };
    Outcome outcome = Outcome::not_checked;
    std::string image;
    std::string words;  // the imaging program's few words (Shift-JIS): "DK writes raw dumps only: ..."
};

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
    // Runs /bin/sh -c command with the terminal handed over, for the write of
    // `subject`, which the imaging program's word must name to be believed.
    virtual CommandResult run_command(const std::string& command, const CommandSubject& subject,
                                      TextScreen& screen) = 0;
    // Shows the last screen and gives the terminal back.
    virtual void finish(TextScreen& screen, int status) = 0;
    // Plain lines after finish, below the last screen.
    virtual void write_after_screen(std::string_view sjis_lines) = 0;
    // Plain lines for a termination signal to leave below what the terminal
    // shows, before the program dies of it; each call replaces the last.
    virtual void set_last_words(std::string_view) {}
    // A termination signal that came while the last command ran, or since,
    // which the run is to end by once that command is told (0: none).
    virtual int ending_signal() { return 0; }
    // Shows the last screen, gives the terminal back, leaves the plain lines
    // below it and ends the program by the ending signal. A host that cannot
    // end the program so returns, and the run ends as the signal would.
    virtual void end_by_signal(TextScreen& screen, std::string_view sjis_lines) {
        finish(screen, 1);
        write_after_screen(sjis_lines);
    }
    // Drops what was typed and not yet read.
    virtual void discard_typed_keys() = 0;
    // Job-control suspend, as SIGTSTP: the terminal given back, the program
    // stopped until it is continued, then the screen shown again.
    virtual void suspend(TextScreen&) {}
    // Appends the record to the command log when one was asked for; "" or
    // why the log cannot be written, naming it.
    virtual std::string log_command(const CommandRecord& record) = 0;
    // The program rang the bell: a terminal hears it now, after what the screen shows.
    virtual void bell_rung(TextScreen&) {}
    // Whether file names are UTF-8 (the host's locale says so).
    virtual bool file_names_in_utf8() const { return false; }
    // For the help: lines on each locale the environment names that the
    // host does not have, and how to make it; "" for none.
    virtual std::string locale_note() { return {}; }

    virtual std::optional<std::string> find_file(std::string_view name, FileSearch where) = 0;
    // Every place the configuration file is looked for, one a line, then
    // where its example is: for the refusal that finds none, and the help.
    virtual std::string configuration_places() = 0;
    // The file opened for reading its bytes unchanged, or the errno of the failure.
    virtual OpenedFile open_file(const std::string& path) = 0;

    virtual HostDriveList drive_list() = 0;
    // Where the drives were looked for, for the refusal that finds none.
    virtual std::string drive_places() { return {}; }
    virtual std::uint8_t disk_sense(std::uint8_t device_address) = 0;
    // What backs drive `letter` ('a' to 'z') and what it is found to be, in
    // the host's words, within `columns`: "a: /dev/sdb, USB floppy drive, 2HD
    // disk (1232 x 1024)". With `judge_again` it is judged anew, and never
    // waited for longer than `patience_ms`: meanwhile the last judgement
    // stands, or the words say it is not known yet, and the news handler is
    // called once it has come.
    virtual DriveDescription describe_drive(char, std::size_t, bool, int) { return {}; }
    // Called while a key is awaited, when a drive's words may have changed.
    virtual void set_news_handler(const std::function<void()>&) {}
    // Row 25 holds a line no last screen keeps (the menu's words on a
    // drive): until told otherwise, every way out blanks it first.
    virtual void bottom_row_transient(bool) {}
    // Reads and judges every image of the run as `program`'s commands will
    // write them, where `program` is velnosta's own imaging program, before
    // the first write. Keys are read meanwhile (ESC, Ctrl-C); `progress` is
    // given what to show while it takes a while, and the screen shown after.
    virtual ImageCheck check_images(std::string_view, const std::vector<PlannedWrite>&, TextScreen&,
                                    const std::function<void(std::string_view)>&) {
        return {};
    }
    // "" or why the drive table cannot be used with these image files: a
    // drive backed by one of them. The host keeps them: every command it
    // runs is told which files they are, so that no write lands on one.
    virtual std::string image_files_on_drives(const std::vector<std::string>&) { return {}; }
    // "" or why the commands run without velnosta's own imaging program on PATH.
    virtual std::string imaging_program_note() { return {}; }
};

}  // namespace velnosta
