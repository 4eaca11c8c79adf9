/*
 * Rewrites bytes that a console could act on as four-character "\xNN" escapes. The three functions
 * share one escaping helper and differ in what they let through: whole Shift-JIS characters,
 * everything but control bytes, or nothing.
 */
#include "platform/visible_text.h"

#include <cstdint>

#include "platform/console_output.h"

namespace velnosta {

namespace {

constexpr std::uint8_t kDelete = 0x7F;

// Single bytes that are characters: printable ASCII and the half-width katakana.
bool is_single_character(std::uint8_t byte) {
    return (byte >= 0x20 && byte < kDelete) || (byte >= 0xA1 && byte <= 0xDF);
}

// Both digits are written even for small values, so 0x0A becomes \x0A.
void append_escaped(std::string& text, std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += "\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
}

}  // namespace

std::string visible_text(std::string_view sjis) {
    std::string text;
    text.reserve(sjis.size());
    for (std::size_t at = 0; at < sjis.size(); ++at) {
        const auto byte = static_cast<std::uint8_t>(sjis[at]);
        // The pair is tried before the single byte so that 0x83 0x5C passes as one character. A
        // lead byte at the end of the text or before an unfit trail is escaped alone, and the byte
        // after it is then judged by itself.
        if (is_shift_jis_lead(byte) && at + 1 < sjis.size() &&
            is_shift_jis_trail(static_cast<std::uint8_t>(sjis[at + 1]))) {
            text.append(sjis.substr(at, 2));
            ++at;
        } else if (is_single_character(byte)) {
            text += static_cast<char>(byte);
        } else {
            append_escaped(text, byte);
        }
    }
    return text;
}

std::string visible_controls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20;
        // the cast keeps them out of it.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte == kDelete)
            append_escaped(shown, byte);
        else
            shown += c;
    }
    return shown;
}

std::string escaped_bytes(std::string_view bytes) {
    std::string text;
    for (const char byte : bytes) append_escaped(text, static_cast<std::uint8_t>(byte));
    return text;
}

}  // namespace velnosta
