/*
 * Joins the emulated text screen, the output interpreter and the function-key table to the host,
 * so that the program's logic works on all four through one object. Console output changes
 * `screen_`, and the host shows it when a key is next awaited or the run ends. Keys come back as
 * host events and are turned into codes queued in `pending_codes_`, which every read empties
 * first. `open_screen` has to succeed before `print` reaches the emulated screen; the ways out
 * settle the bottom row, then give the terminal back.
 */
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

#include "platform/control_codes.h"

namespace velnosta {

namespace {

bool on_screen(int column, int row) {
    return column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows;
}
}  // namespace

void Platform::position_cursor(int column, int row) {
    // One coordinate out of range drops the whole move: the cursor stays where it was, not clamped
    // to an edge.
    if (!on_screen(column, row)) return;
    screen_.cursor_column = column;
    screen_.cursor_row = row;
}

void Platform::set_attribute(int console_attribute) {
    using namespace text_attribute;
    // Only three bits choose the colour, so kWhite (15) and kWhiteReversed (0x20F) both give 7;
    // the second also has bit 0x200 and gains kReverse.
    auto attribute = with_colour(console_attribute & 7);
    if (console_attribute & console_attribute::kReversedBit) attribute |= kReverse;
    console_attribute_ = attribute;
}

void Platform::attributed_output(std::string_view sjis_text) {
    output_.write_attributed(screen_, sjis_text, console_attribute_);
}

void Platform::clear_screen() { screen_.clear(); }

void Platform::clear_to_end_of_line() { screen_.clear_to_end_of_line(); }

std::vector<std::uint8_t> Platform::save_region(ScreenRegion region) const { return screen_.save_region(region); }

void Platform::restore_region(ScreenRegion region, const std::vector<std::uint8_t>& saved) {
    screen_.restore_region(region, saved);
}

void Platform::hide_cursor() { print("\x1B[>5h"); }

GlyphBlock Platform::read_glyph(std::uint16_t jis) const { return screen_.read_glyph(jis); }

void Platform::define_glyph(std::uint16_t jis, const GlyphBlock& block) { screen_.define_glyph(jis, block); }

void Platform::print(std::string_view sjis_text) {
    if (!screen_open_) {
        host_.write_plain(sjis_text);
        return;
    }
    // The count is compared around the write, so a text with several bells calls the host once.
    const int bells_before = screen_.bells_rung;
    output_.write(screen_, sjis_text);
    if (screen_.bells_rung != bells_before) host_.bell_rung(screen_);
}

std::uint8_t Platform::next_key_byte(bool break_check) {
    // One editing key may queue several codes: the first is returned now, the rest by later reads
    // without asking the host. A key that queues none leaves the loop waiting.
    while (pending_codes_.empty()) {
        const KeyEvent key = host_.next_key(screen_);
        switch (key.kind) {
            case KeyEvent::Kind::byte:
                pending_codes_.push_back(key.value);
                break;
            case KeyEvent::Kind::editing_key: {
                // A code that begins with ESC (Insert's, like the function keys')
                // would read as ESC, which quits: such a key gives no key here.
                const std::string codes = keys_.codes_of(key.value);
                if (!codes.empty() && static_cast<std::uint8_t>(codes.front()) == control_code::kEscape) break;
                for (char code : codes) pending_codes_.push_back(static_cast<std::uint8_t>(code));
                break;
            }
            case KeyEvent::Kind::break_only:
                if (break_check) pending_codes_.push_back(control_code::kCtrlC);
                break;
            case KeyEvent::Kind::cursor_report:  // the host's, not a key
            case KeyEvent::Kind::other_key:      // no code, so no key here
                break;
            case KeyEvent::Kind::input_closed:
                // Waiting on nothing would never end: the run ends, a failure.
                end_program(kFailureStatus);
        }
    }
    const std::uint8_t code = pending_codes_.front();
    pending_codes_.pop_front();
    return code;
}

std::uint8_t Platform::read_key_with_break_check() {
    const std::uint8_t code = next_key_byte(true);
    if (code == control_code::kCtrlC && break_handler_) {
        // Emptied before the handler runs, so a handler that throws or reads keys leaves or finds
        // no old codes. If it returns, the caller still gets Ctrl-C.
        pending_codes_.clear();
        break_handler_();
    }
    return code;
}

std::uint8_t Platform::read_key_without_break_check() { return next_key_byte(false); }

Platform::AnyKey Platform::read_any_key() {
    // Codes left over from an earlier key answer the prompt at once; a caller that wants a fresh
    // key calls discard_typed_keys first.
    if (!pending_codes_.empty()) return next_key_byte(false) == control_code::kEscape ? AnyKey::escape : AnyKey::other;
    for (;;) {
        // The host is asked directly because next_key_byte would pass over keys without a code.
        // Nothing is queued either, so an editing key's codes do not leak into the next read.
        const KeyEvent key = host_.next_key(screen_);
        switch (key.kind) {
            case KeyEvent::Kind::byte:
                return key.value == control_code::kEscape ? AnyKey::escape : AnyKey::other;
            case KeyEvent::Kind::editing_key:
            case KeyEvent::Kind::other_key:
                return AnyKey::other;  // whatever its code: a key pressed, and not ESC
            case KeyEvent::Kind::break_only:
            case KeyEvent::Kind::cursor_report:
                break;  // no key at a read without break check; the host's
            case KeyEvent::Kind::input_closed:
                end_program(kFailureStatus);
        }
    }
}

void Platform::discard_typed_keys() {
    // Typed keys can wait in two places, as codes here and as input in the host; both must go.
    pending_codes_.clear();
    host_.discard_typed_keys();
}

void Platform::function_key_transfer(int function_code, std::span<std::uint8_t> area) {
    keys_.transfer(function_code, area);
}

void Platform::assign_key(int key_number, std::span<const std::uint8_t> definition) {
    keys_.assign(key_number, definition);
}

void Platform::set_bottom_row_transient(bool transient) {
    bottom_row_transient_ = transient;
    host_.bottom_row_transient(transient);
}

void Platform::blank_transient_bottom_row() {
    if (!bottom_row_transient_) return;
    screen_.blank_cells(kScreenRows, 1, kScreenColumns);
    // Goes through the setter so that the host's flag falls too, and a second way out blanks
    // nothing.
    set_bottom_row_transient(false);
}

void Platform::end_program(int status, std::string_view closing_lines) {
    // Must precede finish, which shows the screen for the last time.
    blank_transient_bottom_row();
    host_.finish(screen_, status);
    if (!closing_lines.empty()) host_.write_after_screen(closing_lines);
    throw ProgramEnd{status};
}

void Platform::end_by_signal(std::string_view closing_lines) {
    blank_transient_bottom_row();
    // The number matters only when the host's end_by_signal returns: SIGTERM, 15, then gives
    // status 143.
    const int signal_number = host_.ending_signal();
    host_.end_by_signal(screen_, closing_lines);
    // The shell's status for a program that a signal ended.
    throw ProgramEnd{128 + signal_number};
}

void Platform::give_up(std::string_view message) {
    blank_transient_bottom_row();
    host_.finish(screen_, kFailureStatus);
    // Unlike end_program this returns, so the caller must still end the run; a later print goes
    // out as plain text.
    screen_open_ = false;
    host_.write_error(message);
}

std::optional<std::string> Platform::find_file(std::string_view name, FileSearch where) {
    return host_.find_file(name, where);
}

Platform::OpenedText Platform::open_text_file(const std::string& path) {
    OpenedFile opened = host_.open_file(path);
    if (!opened.reader) return {std::nullopt, opened.error};
    return {TextFile(std::move(opened.reader)), 0};
}

CommandResult Platform::run_command(const std::string& command, const CommandSubject& subject) {
    return host_.run_command(command, subject, screen_);
}

std::string Platform::open_screen() {
    // Repeated calls succeed without asking the host again. After a refusal the flag stays false,
    // so print remains plain and another try is possible.
    if (screen_open_) return {};
    std::string refusal = host_.open_screen();
    if (refusal.empty()) screen_open_ = true;
    return refusal;
}

}  // namespace velnosta
