#pragma once
// The one interface between the program's logic and the machine: the console
// operations and the PC-98 system services. The emulated text screen, the
// console's output interpreter and the function-key table live here, shared
// by the real terminal and the tests; what differs between them is behind
// HostServices.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_output.h"
#include "platform/function_keys.h"
#include "platform/host_services.h"
#include "platform/text_screen.h"

namespace velnosta {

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
    // Stops the program as a job-control suspend does, the terminal given
    // back meanwhile; returns once it is continued, the screen shown again.
    void suspend() { host_.suspend(screen_); }

    // Ends the run; `closing_lines` are printed once the terminal is given back.
    [[noreturn]] void end_program(int status, std::string_view closing_lines = {});
    // What a termination signal leaves after the terminal is given back.
    void set_last_words(std::string_view closing_lines) { host_.set_last_words(closing_lines); }
    // A termination signal that came while the last command ran (0: none).
    int ending_signal() { return host_.ending_signal(); }
    // Ends the run by that signal; `closing_lines` below the last screen.
    [[noreturn]] void end_by_signal(std::string_view closing_lines);
    // Where the run cannot go on at all: the terminal given back, then the
    // message as plain text on standard error.
    void give_up(std::string_view message);

    // Files and commands.
    bool file_names_in_utf8() const { return host_.file_names_in_utf8(); }
    std::string locale_note() { return host_.locale_note(); }
    std::optional<std::string> find_file(std::string_view name, FileSearch where = FileSearch::plain);
    std::string configuration_places() { return host_.configuration_places(); }
    // A text file opened for reading in mode "rt"; without a file, the errno.
    struct OpenedText {
        std::optional<TextFile> file;
        int error = 0;
    };
    OpenedText open_text_file(const std::string& path);
    CommandResult run_command(const std::string& command, const CommandSubject& subject);
    std::string log_command(const CommandRecord& record) { return host_.log_command(record); }

    // Drives.
    HostDriveList drive_list() { return host_.drive_list(); }
    std::string drive_places() { return host_.drive_places(); }
    std::uint8_t disk_sense(std::uint8_t device_address) { return host_.disk_sense(device_address); }
    std::string image_files_on_drives(const std::vector<std::string>& files) {
        return host_.image_files_on_drives(files);
    }
    std::string imaging_program_note() { return host_.imaging_program_note(); }
    DriveDescription describe_drive(char letter, std::size_t columns, bool judge_again, int patience_ms = 0) {
        return host_.describe_drive(letter, columns, judge_again, patience_ms);
    }
    // Called while a key is awaited, when a drive's words may have changed; empty for none.
    void install_news_handler(const std::function<void()>& handler) { host_.set_news_handler(handler); }
    // Row 25 holds a line no last screen keeps: every way out blanks it first.
    void set_bottom_row_transient(bool transient);
    ImageCheck check_images(std::string_view program, const std::vector<PlannedWrite>& writes,
                            const std::function<void(std::string_view)>& progress) {
        return host_.check_images(program, writes, screen_, progress);
    }

    // The terminal, before the first console output.
    std::string open_screen();

    // For the host and the tests.
    TextScreen& screen() { return screen_; }
    const FunctionKeyTable& function_keys() const { return keys_; }

  private:
    std::uint8_t next_key_byte(bool break_check);
    void blank_transient_bottom_row();

    HostServices& host_;
    TextScreen screen_;
    ConsoleOutput output_;
    FunctionKeyTable keys_;
    std::deque<std::uint8_t> pending_codes_;
    std::function<void()> break_handler_;
    std::uint8_t console_attribute_ = text_attribute::kPlainWhite;
    bool screen_open_ = false;
    bool bottom_row_transient_ = false;
};

}  // namespace velnosta
