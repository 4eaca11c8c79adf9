#include "platform/key_decoder.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/control_codes.h"
#include "platform/function_keys.h"

namespace velnosta {

namespace {
using control_code::kEscape;

struct FinalKey {
    char final_byte;
    int key;
};
// ESC [ A and ESC O A alike.
constexpr std::array<FinalKey, 6> kLetterKeys = {{
    {'A', key_number::kCursorUp},
    {'B', key_number::kCursorDown},
    {'C', key_number::kCursorRight},
    {'D', key_number::kCursorLeft},
    {'H', key_number::kHomeClear},
    {'F', key_number::kHelp},
}};

struct TildeKey {
    int code;
    int key;
};
// ESC [ n ~
constexpr std::array<TildeKey, 7> kTildeKeys = {{
    {1, key_number::kHomeClear},
    {2, key_number::kInsert},
    {3, key_number::kDelete},
    {4, key_number::kHelp},
    {5, key_number::kRollDown},
    {6, key_number::kRollUp},
    {7, key_number::kHomeClear},
}};

// Keys with no code that terminals send with a letter after CSI: F1 to F4
// (P, Q, R, S, also with modifiers as "1;2P"), Shift-Tab (Z), the keypad's
// centre (E). In SS3 form every final byte is a key.
constexpr std::string_view kOtherKeyLetters = "PQRSZE";
// ESC [ 200 ~ and ESC [ 201 ~ mark the start and the end of a paste.
constexpr int kPasteStart = 200;
constexpr int kPasteEnd = 201;
constexpr std::string_view kPasteEndMarker = "\x1B[201~";
// After ESC, these begin a control string, which BEL or ESC \ ends: OSC,
// DCS, APC, PM and SOS. Terminals answer colour and other questions in them.
constexpr std::string_view kStringIntroducers = "]P_^X";
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kStringTerminatorFinal = '\\';
// ESC [ M and three bytes: a mouse report.
constexpr int kMouseReportBytes = 3;

// The editing key of a letter of the table; false for any other letter.
bool emit_letter_key(char final_byte, std::vector<KeyEvent>& events) {
    for (const auto& key : kLetterKeys) {
        if (key.final_byte != final_byte) continue;
        events.push_back(KeyEvent::editing_key(key.key));
        return true;
    }
    return false;
}

bool is_key(const KeyEvent& event) {
    return event.kind == KeyEvent::Kind::editing_key || event.kind == KeyEvent::Kind::other_key;
}
}  // namespace

void KeyDecoder::emit(const std::vector<KeyEvent>& keys, std::vector<KeyEvent>& events) const {
    for (const KeyEvent& key : keys) events.push_back(chord_ && is_key(key) ? KeyEvent::other_key() : key);
}

void KeyDecoder::feed(std::uint8_t byte, std::vector<KeyEvent>& events) {
    switch (state_) {
        case State::ground:
            if (byte == kEscape) {
                state_ = State::escape;
            } else if (byte == 0x7F) {
                events.push_back(
                    KeyEvent::byte(control_code::kBackspace));  // Backspace, whichever code the terminal sends
            } else {
                events.push_back(KeyEvent::byte(byte));
            }
            return;
        case State::escape:
            // An ESC right after an ESC may start Alt with a cursor key
            // (ESC ESC [ A): the first is held until the second shows what it is.
            chord_ = escape_held_;
            escape_held_ = false;
            if (byte == '[') {
                state_ = State::csi;
                parameters_.clear();
                overflowed_ = false;
            } else if (byte == 'O') {
                state_ = State::ss3;
            } else if (kStringIntroducers.find(static_cast<char>(byte)) != std::string_view::npos) {
                // A control string, or Alt with that key if nothing follows
                // (timeout); an ESC before it stood alone either way.
                if (chord_) events.push_back(KeyEvent::byte(kEscape));
                chord_ = false;
                string_begun_ = false;
                state_ = State::control_string;
            } else if (byte == kEscape) {
                if (chord_) events.push_back(KeyEvent::byte(kEscape));  // the first of three stood alone
                escape_held_ = true;
            } else {
                // ESC and at once another key: an Alt chord, a key with no
                // code (Alt+q must not quit as ESC would). An ESC before it stood alone.
                if (chord_) events.push_back(KeyEvent::byte(kEscape));
                events.push_back(KeyEvent::other_key());
                state_ = State::ground;
            }
            return;
        case State::ss3:
            state_ = State::ground;
            if (byte >= 0x40 && byte <= 0x7E) {
                std::vector<KeyEvent> keys;
                if (!emit_letter_key(static_cast<char>(byte), keys)) keys.push_back(KeyEvent::other_key());
                emit(keys, events);
            } else {
                feed(byte, events);  // not a final byte: a broken sequence, the byte starts afresh
            }
            return;
        case State::mouse:
            if (--mouse_bytes_ == 0) state_ = State::ground;
            return;
        case State::control_string:
            if (byte == kBell) {
                state_ = State::ground;
            } else if (byte == kEscape) {
                state_ = State::string_escape;
            } else {
                string_begun_ = true;
            }
            return;
        case State::string_escape:
            if (byte == kStringTerminatorFinal) {
                state_ = State::ground;
                return;
            }
            // Any other sequence breaks the string off and starts afresh.
            state_ = State::escape;
            feed(byte, events);
            return;
        case State::paste:
            // Everything up to the end marker is dropped: a paste is no key.
            if (byte == static_cast<std::uint8_t>(kPasteEndMarker[paste_end_matched_])) {
                if (++paste_end_matched_ == kPasteEndMarker.size()) state_ = State::ground;
            } else {
                paste_end_matched_ = byte == kEscape ? 1 : 0;
            }
            return;
        case State::csi:
            if (byte >= 0x40 && byte <= 0x7E) {
                state_ = State::ground;
                if (overflowed_) return;
                std::vector<KeyEvent> keys;
                finish_csi(byte, keys);
                emit(keys, events);
            } else if (byte >= 0x20 && byte <= 0x3F) {
                if (parameters_.size() < kMaxSequence)
                    parameters_.push_back(static_cast<char>(byte));
                else
                    overflowed_ = true;
            } else {
                state_ = State::ground;  // a broken sequence; the byte starts afresh
                feed(byte, events);
            }
            return;
    }
}

void KeyDecoder::timeout(std::vector<KeyEvent>& events) {
    if (state_ == State::escape) {
        if (escape_held_) events.push_back(KeyEvent::byte(kEscape));  // ESC pressed twice at once
        events.push_back(KeyEvent::byte(kEscape));
    }
    // An introducer alone was Alt with that key (and an ESC pressed after it).
    if ((state_ == State::control_string || state_ == State::string_escape) && !string_begun_)
        events.push_back(KeyEvent::other_key());
    if (state_ == State::string_escape && !string_begun_) events.push_back(KeyEvent::byte(kEscape));
    escape_held_ = false;
    state_ = State::ground;
}

int KeyDecoder::wait_milliseconds() const {
    switch (state_) {
        case State::ground:
            return -1;
        case State::paste:
            return kStringPauseMilliseconds;
        case State::control_string:
        case State::string_escape:
            return string_begun_ ? kStringPauseMilliseconds : kEscapeWaitMilliseconds;
        default:
            return kEscapeWaitMilliseconds;
    }
}

bool KeyDecoder::two_numbers(int& first, int& second) const {
    int* number = &first;
    first = second = 0;
    bool digits = false;
    for (const char c : parameters_) {
        if (c == ';' && number == &first && digits) {
            number = &second;
            digits = false;
        } else if (c >= '0' && c <= '9' && *number < 100000) {
            *number = *number * 10 + (c - '0');
            digits = true;
        } else {
            return false;
        }
    }
    return number == &second && digits;
}

bool KeyDecoder::plain_parameters() const {
    return std::all_of(parameters_.begin(), parameters_.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

void KeyDecoder::finish_csi(std::uint8_t final_byte, std::vector<KeyEvent>& events) {
    int row = 0, column = 0;
    // A function key with modifiers has the same form on row 1 ("1;2R" is Shift-F3).
    if (final_byte == 'R' && two_numbers(row, column) && row != 1) {
        events.push_back(KeyEvent::cursor_report(std::min(column, 255)));
        return;
    }
    // The terminal's own reports (of devices, modes, the mouse in its other
    // forms) carry a private marker or an intermediate byte: no key.
    if (!plain_parameters()) return;
    if (final_byte == 'M' && parameters_.empty()) {
        state_ = State::mouse;
        mouse_bytes_ = kMouseReportBytes;
        return;
    }
    if (final_byte == 'u') {
        if (!parameters_.empty()) events.push_back(KeyEvent::other_key());  // a key as "code;modifiers u"
        return;
    }
    if (final_byte != '~') {
        // Modifiers ("1;5A") do not change which key it is.
        if (emit_letter_key(static_cast<char>(final_byte), events)) return;
        // Another letter is a key only alone or with modifiers: focus
        // reports (ESC [ I, ESC [ O) and the like are none.
        const bool with_modifiers = parameters_.empty() || parameters_.rfind("1;", 0) == 0;
        if (with_modifiers && kOtherKeyLetters.find(static_cast<char>(final_byte)) != std::string_view::npos)
            events.push_back(KeyEvent::other_key());
        return;
    }
    int code = 0;
    for (char c : parameters_) {
        if (c < '0' || c > '9') break;
        code = code * 10 + (c - '0');
        if (code > 1000) return;
    }
    if (code == kPasteStart) {
        state_ = State::paste;
        paste_end_matched_ = 0;
        return;
    }
    if (code == 0 || code == kPasteEnd) return;
    for (const auto& key : kTildeKeys)
        if (key.code == code) return events.push_back(KeyEvent::editing_key(key.key));
    events.push_back(KeyEvent::other_key());  // F5 to F20, End in its tilde form and the like
}

}  // namespace velnosta
