#pragma once
// A host for tests: keys from a script, files from a table, drive bytes and
// sense answers from fixtures, commands recorded instead of run. The screen
// is the same emulated screen the terminal shows.

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velnosta {

// The script ran out of keys while the program still waited for one.
struct KeysExhausted : std::runtime_error {
    KeysExhausted() : std::runtime_error("the program waited for a key after the script ended") {}
};

class ScriptedHost : public HostServices {
  public:
    struct SenseCall {
        std::uint8_t device_address;
        std::uint8_t status;
    };
    struct Command {
        std::string text;
        std::vector<std::string> screen_rows;  // rows 1 to 25 as the command started
    };

    static constexpr std::string_view kLogTime = "2000-01-01T00:00:00+0000";

    // Script: plain bytes as typed, editing keys by their key numbers.
    ScriptedHost& type(std::string_view bytes);
    ScriptedHost& press(int editing_key_number);
    ScriptedHost& up() { return press(key_number::kCursorUp); }
    ScriptedHost& down() { return press(key_number::kCursorDown); }
    ScriptedHost& right() { return press(key_number::kCursorRight); }
    ScriptedHost& left() { return press(key_number::kCursorLeft); }

    std::deque<KeyEvent> keys;
    // Keys typed ahead of the program (as during a command): read before the
    // script's keys, and dropped by discard_typed_keys.
    std::deque<KeyEvent> typed_ahead;
    int discards = 0;
    int suspends = 0;                          // job-control suspends asked for
    std::string plain_output;                  // Shift-JIS bytes before the screen opened
    std::string error_output;                  // Shift-JIS bytes on standard error
    std::string screen_refusal;                // what open_screen answers
    std::map<std::string, std::string> files;  // name -> bytes
    std::map<std::string, int> open_errors;    // name -> the errno its opening fails with
    std::map<std::string, int> read_errors;    // name -> the errno a read fails with once its bytes are read
    HostDriveList drives;
    std::map<std::uint8_t, std::deque<std::uint8_t>> sense_answers;  // per device address; 0 when empty
    std::vector<SenseCall> sense_calls;
    std::vector<Command> commands;
    std::function<void(TextScreen&)> on_command;  // what a "child" does to the screen
    std::deque<CommandResult> command_results;    // what each command comes to; success when empty
    std::vector<std::string> searched;            // names find_file was asked for
    std::string places_text;                      // what configuration_places answers
    int finished_status = -1;
    std::string after_screen;             // the lines written below the last screen
    std::vector<std::string> last_words;  // what a termination signal would have left, as each was set
    // A termination signal that comes while command number `signal_at_command`
    // (counted from 1) runs, and the one the run was then ended by.
    int signal_during_command = 0;
    std::size_t signal_at_command = 1;
    int ended_by_signal = 0;
    // The command log: lines as the terminal's host writes them, with a fixed
    // time and the backing named in `backings`; `log_refusal` plays a log
    // that cannot be written.
    std::vector<std::string> log;
    std::map<std::string, std::string> backings;  // drive name -> path
    std::string log_refusal;
    bool screen_opened = false;
    std::vector<std::string> keys_read_screens;  // the screen at each key read, with record_screens
    bool record_screens = false;
    bool utf8_names = false;  // what file_names_in_utf8 answers
    // The words on each drive, by letter: each call takes the next, the last
    // stands; and each call as (letter, judged again).
    std::map<char, std::deque<DriveDescription>> drive_words;
    std::vector<std::pair<char, bool>> described;
    // News of a drive, before the key read `news_before_key` holds (counted from 0).
    std::vector<std::size_t> news_before_key;
    std::function<void()> news_handler;
    std::size_t keys_read = 0;
    bool bottom_transient = false;
    std::string places_of_drives;  // what drive_places answers
    std::string program_note;      // what imaging_program_note answers (Shift-JIS)
    // The check of the images: each call's program and writes, what it
    // answers (not checked when empty), the progress it shows before it
    // answers, and the screen after each.
    struct Check {
        std::string program;
        std::vector<PlannedWrite> writes;
    };
    std::vector<Check> checks;
    std::deque<ImageCheck> check_answers;
    std::vector<std::string> check_progress;
    std::vector<std::vector<std::string>> progress_screens;
    std::vector<std::size_t> commands_at_checks;  // how many commands had run at each check

    void write_plain(std::string_view sjis_bytes) override { plain_output += sjis_bytes; }
    void write_error(std::string_view sjis_bytes) override { error_output += sjis_bytes; }
    std::string open_screen() override;
    KeyEvent next_key(TextScreen& screen) override;
    CommandResult run_command(const std::string& command, const CommandSubject& subject, TextScreen& screen) override;
    void finish(TextScreen& screen, int status) override;
    void write_after_screen(std::string_view sjis_lines) override { after_screen += sjis_lines; }
    void set_last_words(std::string_view sjis_lines) override { last_words.emplace_back(sjis_lines); }
    int ending_signal() override { return commands.size() >= signal_at_command ? signal_during_command : 0; }
    void end_by_signal(TextScreen& screen, std::string_view sjis_lines) override;
    void discard_typed_keys() override;
    void suspend(TextScreen&) override { ++suspends; }
    std::string log_command(const CommandRecord& record) override;
    std::optional<std::string> find_file(std::string_view name, FileSearch where) override;
    std::string configuration_places() override { return places_text; }
    OpenedFile open_file(const std::string& path) override;
    HostDriveList drive_list() override { return drives; }
    bool file_names_in_utf8() const override { return utf8_names; }
    std::uint8_t disk_sense(std::uint8_t device_address) override;
    std::string drive_places() override { return places_of_drives; }
    std::string imaging_program_note() override { return program_note; }
    DriveDescription describe_drive(char letter, std::size_t columns, bool judge_again, int patience_ms) override;
    void set_news_handler(const std::function<void()>& handler) override { news_handler = handler; }
    void bottom_row_transient(bool transient) override { bottom_transient = transient; }
    ImageCheck check_images(std::string_view program, const std::vector<PlannedWrite>& writes, TextScreen& screen,
                            const std::function<void(std::string_view)>& progress) override;

    // Script: news of the drives before the next key.
    ScriptedHost& news() {
        news_before_key.push_back(keys.size());
        return *this;
    }
};

// Rows 1 to 25 of the screen as UTF-8.
std::vector<std::string> screen_rows(const TextScreen& screen);

}  // namespace velnosta
