#include "platform/platform.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include "platform/control_codes.h"

namespace velnosta {

namespace {

constexpr char kEndOfText = static_cast<char>(control_code::kCtrlZ);

bool on_screen(int column, int row) {
    return column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows;
}
struct SignalName {
    int number;
    const char* name;
};
// The signals a command is commonly ended by; others are shown by number.
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
    {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
};
}  // namespace

// 0x90 to 0x93 the 1 MB floppy interface; 0x98 to 0x9F floppy or FD RAM disk.
bool accepted_drive_byte(std::uint8_t byte) { return (byte >= 0x90 && byte <= 0x93) || (byte >= 0x98 && byte <= 0x9F); }

namespace {
bool is_ram_disk(std::uint8_t byte) { return byte == 0x98 || byte == 0x9D; }
}  // namespace

DriveOrder drive_order(const DriveAssignmentList& bytes) {
    DriveOrder order;
    bool ram_disk_seen = false;
    for (std::size_t position = 0; position < bytes.size() && order.positions.size() < kMaxDrives; ++position) {
        const std::uint8_t byte = bytes[position];
        if (!accepted_drive_byte(byte)) continue;
        if (is_ram_disk(byte)) {
            // A later one overrides an earlier one.
            order.first_ram_disk_index = static_cast<int>(order.positions.size());
            ram_disk_seen = true;
        }
        order.positions.push_back(position);
    }
    if (!ram_disk_seen) order.first_ram_disk_index = static_cast<int>(order.positions.size());
    return order;
}

void CommandResult::believe(const std::optional<velnosta::ImagerOutcome>& word) {
    // A wrapper that ran the imaging program and then failed, or a program
    // that only looks like it, ends otherwise than the line says.
    const bool agrees = word && ((outcome == Outcome::exited && word->signal == 0 && word->status == value) ||
                                 (outcome == Outcome::killed && word->signal == value));
    told = agrees ? word : std::nullopt;
}

std::string command_result_text(const CommandResult& result) {
    switch (result.outcome) {
        case CommandResult::Outcome::exited:
            return "exit status " + std::to_string(result.value);
        case CommandResult::Outcome::killed:
            for (const SignalName& signal : kSignalNames)
                if (signal.number == result.value) return std::string("killed by signal ") + signal.name;
            return "killed by signal " + std::to_string(result.value);
        case CommandResult::Outcome::not_started:
            return std::string("not started: ") + std::strerror(result.value);
    }
    return {};
}

std::string text_mode(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find(static_cast<char>(control_code::kCtrlZ)));
    std::string text;
    text.reserve(bytes.size());
    // Copied a line at a time: a character at a time costs more than reading the file.
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t carriage_return = std::min(bytes.find('\r', at), bytes.size());
        text.append(bytes.substr(at, carriage_return - at));
        at = carriage_return + 1;
    }
    return text;
}

void Platform::position_cursor(int column, int row) {
    if (!on_screen(column, row)) return;
    screen_.cursor_column = column;
    screen_.cursor_row = row;
}

void Platform::set_attribute(int console_attribute) {
    using namespace text_attribute;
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
    const int bells_before = screen_.bells_rung;
    output_.write(screen_, sjis_text);
    if (screen_.bells_rung != bells_before) host_.bell_rung(screen_);
}

std::uint8_t Platform::next_key_byte(bool break_check) {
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
        pending_codes_.clear();
        break_handler_();
    }
    return code;
}

std::uint8_t Platform::read_key_without_break_check() { return next_key_byte(false); }

Platform::AnyKey Platform::read_any_key() {
    if (!pending_codes_.empty()) return next_key_byte(false) == control_code::kEscape ? AnyKey::escape : AnyKey::other;
    for (;;) {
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
    pending_codes_.clear();
    host_.discard_typed_keys();
}

void Platform::function_key_transfer(int function_code, std::span<std::uint8_t> area) {
    keys_.transfer(function_code, area);
}

void Platform::assign_key(int key_number, std::span<const std::uint8_t> definition) {
    keys_.assign(key_number, definition);
}

void Platform::end_program(int status, std::string_view closing_lines) {
    host_.finish(screen_, status);
    if (!closing_lines.empty()) host_.write_after_screen(closing_lines);
    throw ProgramEnd{status};
}

void Platform::give_up(std::string_view message) {
    host_.finish(screen_, kFailureStatus);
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

bool TextFile::fill() {
    constexpr std::size_t kReadBytes = 65536;
    buffer_.resize(kReadBytes);
    at_ = 0;
    filled_ = reader_->read(buffer_, error_);
    if (filled_ == 0) ended_ = true;
    return filled_ != 0;
}

bool TextFile::next_piece(std::string& piece, std::size_t limit) {
    piece.clear();
    while (piece.size() < limit && !ended_) {
        if (at_ == filled_ && !fill()) break;
        // The plain run up to the next byte that text mode acts on, taken at once.
        const std::size_t room = std::min(limit - piece.size(), filled_ - at_);
        std::size_t run = 0;
        while (run < room && buffer_[at_ + run] != '\n' && buffer_[at_ + run] != '\r' &&
               buffer_[at_ + run] != kEndOfText)
            ++run;
        piece.append(buffer_.data() + at_, run);
        at_ += run;
        if (run == room) continue;
        const char c = buffer_[at_++];
        if (c == kEndOfText) {
            ended_ = true;
        } else if (c == '\n') {
            piece += c;
            break;
        }
    }
    return !piece.empty();
}

CommandResult Platform::run_command(const std::string& command) { return host_.run_command(command, screen_); }

std::string Platform::open_screen() {
    if (screen_open_) return {};
    std::string refusal = host_.open_screen();
    if (refusal.empty()) screen_open_ = true;
    return refusal;
}

}  // namespace velnosta
