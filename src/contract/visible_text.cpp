#include "contract/visible_text.h"

#include <algorithm>
#include <cstdint>

#include "contract/sjis.h"

namespace velnosta {

namespace {

constexpr std::uint8_t kDelete = 0x7F;

// Single bytes that are characters: printable ASCII and the half-width katakana.
bool is_single_character(std::uint8_t byte) {
    return (byte >= 0x20 && byte < kDelete) || (byte >= 0xA1 && byte <= 0xDF);
}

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

namespace {

// The length of the UTF-8 character `text` starts with; 0 if it starts with none.
// By hand: iconv tells a character it cannot convert from one that is not
// UTF-8 at all only by errno, and the two are shown differently here.
std::size_t utf8_character_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range, narrower after some leads
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// Valid UTF-8 with at least one character beyond ASCII.
bool is_utf8_beyond_ascii(std::string_view name) {
    bool beyond = false;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = utf8_character_length(name.substr(at));
        if (length == 0) return false;
        beyond = beyond || length > 1;
        at += length;
    }
    return beyond;
}

// A UTF-8 name in Shift-JIS, character by character; a character without a
// Shift-JIS form shows its bytes as \xNN.
std::string utf8_name_in_shift_jis(std::string_view name) {
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        const std::string_view character = name.substr(at, utf8_character_length(name.substr(at)));
        at += character.size();
        const std::string converted = utf8_to_codeset(character, "CP932", "");
        if (!converted.empty()) {
            shown += converted;
            continue;
        }
        shown += escaped_bytes(character);
    }
    return shown;
}

}  // namespace

std::string shown_file_name(std::string_view outside_name, bool names_in_utf8, std::size_t shown_bytes) {
    // For the screen only: a UTF-8 name, as file names are where the locale
    // is UTF-8, in Shift-JIS; then control bytes made visible, so that the
    // shortened text is what shows.
    const bool utf8 = names_in_utf8 && is_utf8_beyond_ascii(outside_name);
    const std::string visible = visible_text(utf8 ? utf8_name_in_shift_jis(outside_name) : std::string(outside_name));
    const std::string_view name = visible;
    constexpr std::string_view kElision = "...";
    if (name.size() <= shown_bytes) return std::string(name);
    // Keep the end, which holds the extension, starting on a character boundary.
    const std::size_t wanted = name.size() - (shown_bytes - kElision.size());
    std::size_t start = 0;
    while (start < wanted) start += is_shift_jis_lead(static_cast<std::uint8_t>(name[start])) ? 2 : 1;
    return std::string(kElision) + std::string(name.substr(std::min(start, name.size())));
}

}  // namespace velnosta
