#pragma once
// The real machine: a POSIX terminal, the file system, /bin/sh and the
// devices that back the drives.

#include <chrono>

#include "contract/drive_list.h"
#include "host/drive_watch.h"
#include "host/file_search.h"
#include "host/terminal.h"
#include "host/terminal_painter.h"
#include "platform/key_decoder.h"
#include "platform/platform.h"

namespace velnosta {

class ChildEnvironment;
class OutcomeReceiver;

class PosixHost : public HostServices {
  public:
    // The refusals go to `error_descriptor`.
    PosixHost(int input_descriptor, int output_descriptor, int error_descriptor = 2);
    ~PosixHost() override;
    PosixHost(const PosixHost&) = delete;
    PosixHost& operator=(const PosixHost&) = delete;

    void write_plain(std::string_view sjis_bytes) override;
    void write_error(std::string_view sjis_bytes) override;
    std::string open_screen() override;
    KeyEvent next_key(TextScreen& screen) override;
    CommandResult run_command(const std::string& command, const CommandSubject& subject, TextScreen& screen) override;
    void finish(TextScreen& screen, int status) override;
    void write_after_screen(std::string_view sjis_lines) override;
    void set_last_words(std::string_view sjis_lines) override;
    int ending_signal() override;
    void end_by_signal(TextScreen& screen, std::string_view sjis_lines) override;
    void discard_typed_keys() override;
    void suspend(TextScreen& screen) override;
    std::string log_command(const CommandRecord& record) override;
    void bell_rung(TextScreen& screen) override;
    bool file_names_in_utf8() const override;
    std::string locale_note() override;
    std::optional<std::string> find_file(std::string_view name, FileSearch where) override;
    std::string configuration_places() override;
    OpenedFile open_file(const std::string& path) override;
    HostDriveList drive_list() override;
    std::uint8_t disk_sense(std::uint8_t device_address) override;
    std::string image_files_on_drives(const std::vector<std::string>& files) override;
    std::string imaging_program_note() override;
    std::string drive_places() override;
    DriveDescription describe_drive(char letter, std::size_t columns, bool judge_again, int patience_ms) override;
    void set_news_handler(const std::function<void()>& handler) override { news_ = handler; }
    void bottom_row_transient(bool transient) override { bottom_row_transient_ = transient; }
    ImageCheck check_images(std::string_view program, const std::vector<PlannedWrite>& writes, TextScreen& screen,
                            const std::function<void(std::string_view)>& progress) override;

  private:
    // Shows the screen, or a notice while the terminal is too small for it.
    void present(const TextScreen& screen);
    // The bytes present() would send; the painter takes them as sent.
    std::string pending_output(const TextScreen& screen);
    // Acts on the signals the handlers recorded.
    void attend_signals(TextScreen& screen);
    // The lowest row the terminal shows something on: of the screen, or
    // what a command left on a row kept for it; 0 for none.
    int lowest_shown_row(const TextScreen& screen, int from_row = kScreenRows) const;
    // Where the shell's line is to start: column 1 below that row.
    std::string to_shells_line(const TextScreen& screen);
    // Decodes what the terminal sent: keys are queued (behind the too-small
    // notice only Ctrl-C, as a break), answers are taken.
    void take_input(std::string_view bytes);
    void take_events(const std::vector<KeyEvent>& events);
    void take_width_answer(int column);
    // Plain lines as the terminal is to show them: each broken to its width
    // (folded_lines), unless it is not known.
    std::string fitted_lines(std::string_view sjis_lines) const;
    // Gives the terminal a short while to answer the width question, so that
    // its answer does not reach an imaging program or the shell after the end.
    void await_width_answer();
    // What every command, the check's too, is handed: the drive table, the
    // run's images, the channel its imaging program tells on.
    void hand_to_commands(ChildEnvironment& environment, const OutcomeReceiver& outcome);
    // The next key decoded, if any.
    std::optional<KeyEvent> take_decoded();

    int output_;
    int error_;
    Terminal terminal_;
    TerminalPainter painter_;
    KeyDecoder decoder_;
    std::vector<KeyEvent> decoded_;
    std::size_t next_decoded_ = 0;
    bool showing_notice_ = false;
    bool width_question_open_ = false;
    std::chrono::steady_clock::time_point width_question_asked_;
    TerminalSize notice_size_;
    SearchPlaces places_;
    HostDriveList drives_;
    bool drives_read_ = false;
    std::vector<std::string> run_images_;  // the run's image files, whose identities each command gets
    int log_ = -1;                         // the command log, once opened
    bool log_given_up_ = false;            // a line could not be written: nothing more goes there
    DriveWatch watch_;                     // the judgements of the drives the menu's bottom row shows
    std::function<void()> news_;           // told when a drive's words have changed
    bool bottom_row_transient_ = false;    // row 25 holds the menu's line, which no last screen keeps
};

}  // namespace velnosta
