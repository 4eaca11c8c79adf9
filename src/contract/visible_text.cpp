#include "contract/visible_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>

#include "contract/locale_codeset.h"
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

// Characters a terminal obeys rather than shows: the C1 controls, and the
// bidirectional controls (Unicode's Bidi_Control), which reorder the text
// after them.
struct CodePoints {
    char32_t first, last;
};
constexpr std::array<CodePoints, 5> kControlCharacters = {{
    {0x0080, 0x009F},
    {0x061C, 0x061C},
    {0x200E, 0x200F},
    {0x202A, 0x202E},
    {0x2066, 0x2069},
}};

bool is_control_character(char32_t code_point) {
    return std::any_of(kControlCharacters.begin(), kControlCharacters.end(),
                       [&](const CodePoints& range) { return code_point >= range.first && code_point <= range.last; });
}

// The code point of a valid UTF-8 character of `length` bytes.
char32_t code_point_of(std::string_view character, std::size_t length) {
    static constexpr std::array<unsigned char, 5> kLeadBits = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code_point = static_cast<unsigned char>(character[0]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (character[i] & 0x3F);
    return code_point;
}

void append_code_point(std::string& text, char32_t code_point) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(code_point >> shift) & 15];
}

bool is_euc_byte(std::uint8_t byte) { return byte >= 0xA1 && byte <= 0xFE; }

// The length of the EUC-JP character `text` starts with (a byte of 0x80 or
// above); 0 if it starts with none.
std::size_t euc_character_length(std::string_view text) {
    const auto byte = [&](std::size_t i) -> std::uint8_t {
        return i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{0};
    };
    constexpr std::uint8_t kSingleShift2 = 0x8E;  // then a half-width katakana
    constexpr std::uint8_t kSingleShift3 = 0x8F;  // then a JIS X 0212 character
    if (byte(0) == kSingleShift2) return byte(1) >= 0xA1 && byte(1) <= 0xDF ? 2 : 0;
    if (byte(0) == kSingleShift3) return is_euc_byte(byte(1)) && is_euc_byte(byte(2)) ? 3 : 0;
    return is_euc_byte(byte(0)) && is_euc_byte(byte(1)) ? 2 : 0;
}

// How many bytes of `text`, which starts with a byte of 0x80 or above, stand
// as they are (0: the first is to be escaped), and how many are escaped
// when none do.
struct HighBytes {
    std::size_t kept = 0;
    std::size_t escaped = 1;
    bool as_code_point = false;  // the kept character is written \uNNNN instead
};

HighBytes high_bytes(std::string_view text, NameCodeset codeset) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    switch (codeset) {
        case NameCodeset::utf8: {
            if (const std::size_t length = utf8_character_length(text); length > 0)
                return {length, 0, is_control_character(code_point_of(text, length))};
            // A Shift-JIS character is no UTF-8: both its bytes are escaped,
            // its trail byte too, which may read as a backslash.
            const bool pair = is_shift_jis_lead(byte(0)) && text.size() > 1 && is_shift_jis_trail(byte(1));
            return {0, pair ? 2u : 1u};
        }
        case NameCodeset::shift_jis:
            if (is_shift_jis_lead(byte(0)) && text.size() > 1 && is_shift_jis_trail(byte(1))) return {2};
            return {is_single_character(byte(0)) ? 1u : 0u};
        case NameCodeset::euc_jp:
            return {euc_character_length(text)};
        case NameCodeset::single_byte:
            return {byte(0) >= 0xA0 ? 1u : 0u};
    }
    return {};
}

struct CodesetName {
    std::string_view name;  // as compared: letters and digits only, lower case
    NameCodeset codeset;
};
constexpr std::array<CodesetName, 10> kCodesetNames = {{
    {"utf8", NameCodeset::utf8},
    {"ansix341968", NameCodeset::utf8},
    {"ascii", NameCodeset::utf8},
    {"usascii", NameCodeset::utf8},
    {"shiftjis", NameCodeset::shift_jis},
    {"sjis", NameCodeset::shift_jis},
    {"cp932", NameCodeset::shift_jis},
    {"windows31j", NameCodeset::shift_jis},
    {"mskanji", NameCodeset::shift_jis},
    {"eucjp", NameCodeset::euc_jp},
}};

}  // namespace

NameCodeset name_codeset(std::string_view codeset) {
    std::string normalised;
    for (const char c : codeset)
        if (std::isalnum(static_cast<unsigned char>(c)))
            normalised += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const CodesetName& row : kCodesetNames)
        if (row.name == normalised) return row.codeset;
    return NameCodeset::single_byte;
}

NameCodeset locale_name_codeset() {
    static const NameCodeset codeset = name_codeset(locale_codeset());
    return codeset;
}

std::string visible_name(std::string_view text, NameCodeset codeset, bool double_backslashes) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == kDelete)
                append_escaped(shown, byte);
            else if (byte == '\\' && double_backslashes)
                shown += "\\\\";
            else
                shown += static_cast<char>(byte);
            ++at;
            continue;
        }
        const HighBytes high = high_bytes(text.substr(at), codeset);
        if (high.as_code_point) {
            append_code_point(shown, code_point_of(text.substr(at), high.kept));
        } else if (high.kept > 0) {
            shown.append(text.substr(at, high.kept));
        } else {
            for (std::size_t i = 0; i < high.escaped; ++i)
                append_escaped(shown, static_cast<std::uint8_t>(text[at + i]));
        }
        at += high.kept > 0 ? high.kept : high.escaped;
    }
    return shown;
}

std::string visible_controls(std::string_view text) { return visible_name(text, locale_name_codeset()); }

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

std::string shown_words(const Said& words) {
    return shown_file_name(words.local, true, std::numeric_limits<std::size_t>::max());
}

}  // namespace velnosta
