/*
 * Works out how many columns one character takes on the terminal, by two routes. For UTF-8 the
 * character is decoded to its code point and looked up in a sorted table of ranges, and a hit
 * takes the terminal's setting in place of the cell count. For another codeset the converted bytes
 * are counted without their escape sequences. Shift-JIS input is turned into UTF-8 first, and the
 * codeset's name then picks the route.
 */
#include "host/terminal_width.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>

#include "contract/folded_lines.h"
#include "contract/sjis.h"

namespace velnosta {

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Unicode's East Asian width "A" among the characters the screen can show:
// those CP932 gives for double-byte Shift-JIS, and the box drawing that ruled
// lines and glyph halves become. Sorted, for a binary search.
constexpr std::array<CodeRange, 69> kAmbiguous = {{
    {0x00A7, 0x00A8}, {0x00B0, 0x00B1}, {0x00B4, 0x00B4}, {0x00B6, 0x00B6}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7},
    {0x0391, 0x03A1}, {0x03A3, 0x03A9}, {0x03B1, 0x03C1}, {0x03C3, 0x03C9}, {0x0401, 0x0401}, {0x0410, 0x044F},
    {0x0451, 0x0451}, {0x2010, 0x2010}, {0x2015, 0x2015}, {0x2018, 0x2019}, {0x201C, 0x201D}, {0x2020, 0x2021},
    {0x2025, 0x2026}, {0x2030, 0x2030}, {0x2032, 0x2033}, {0x203B, 0x203B}, {0x2103, 0x2103}, {0x2116, 0x2116},
    {0x2121, 0x2121}, {0x212B, 0x212B}, {0x2160, 0x2169}, {0x2170, 0x2179}, {0x2190, 0x2193}, {0x21D2, 0x21D2},
    {0x21D4, 0x21D4}, {0x2200, 0x2200}, {0x2202, 0x2203}, {0x2207, 0x2208}, {0x220B, 0x220B}, {0x2211, 0x2211},
    {0x221A, 0x221A}, {0x221D, 0x2220}, {0x2225, 0x2225}, {0x2227, 0x222C}, {0x222E, 0x222E}, {0x2234, 0x2235},
    {0x223D, 0x223D}, {0x2252, 0x2252}, {0x2260, 0x2261}, {0x2266, 0x2267}, {0x226A, 0x226B}, {0x2282, 0x2283},
    {0x2286, 0x2287}, {0x22A5, 0x22A5}, {0x22BF, 0x22BF}, {0x2312, 0x2312}, {0x2460, 0x2473}, {0x2500, 0x254B},
    {0x2550, 0x2573}, {0x25A0, 0x25A1}, {0x25B2, 0x25B3}, {0x25BC, 0x25BD}, {0x25C6, 0x25C7}, {0x25CB, 0x25CB},
    {0x25CE, 0x25CF}, {0x25EF, 0x25EF}, {0x2605, 0x2606}, {0x2640, 0x2640}, {0x2642, 0x2642}, {0x266A, 0x266A},
    {0x266D, 0x266D}, {0x266F, 0x266F}, {0xE000, 0xE757},
}};

// The code point of one UTF-8 character (the painter sends only whole, valid ones).
char32_t code_point(std::string_view character) {
    // By way of unsigned char, since a negative char would widen with its high bits set and spoil
    // the code point.
    const auto byte = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(character[i])); };
    switch (character.size()) {
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            // The bytes E2 94 80 give 0x2000 | 0x500 | 0 = 0x2500.
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        case 4:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        default:
            return character.empty() ? 0 : byte(0);
    }
}

bool is_ambiguous(char32_t code) {
    // Finds the first range that starts past the code, so only the one before it can hold the
    // code: 0x2501 stops at 0x2550 and is checked against the end of 0x2500 to 0x254B. This needs
    // the ranges sorted and apart.
    const auto after = std::upper_bound(kAmbiguous.begin(), kAmbiguous.end(), code,
                                        [](char32_t value, const CodeRange& range) { return value < range.first; });
    // At begin() the code lies below the whole table and there is no previous range to read.
    return after != kAmbiguous.begin() && code <= std::prev(after)->last;
}

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kSingleShift2 = 0x8E;

}  // namespace

int utf8_columns(std::string_view character, int cells, AmbiguousWidth ambiguous) {
    if (character.size() <= 1 || !is_ambiguous(code_point(character))) return cells;
    return ambiguous == AmbiguousWidth::wide ? 2 : 1;
}

bool is_euc(std::string_view codeset) {
    // The length is tested first, which keeps the three indexes in range for a short or empty
    // name.
    return codeset.size() >= 3 && std::tolower(static_cast<unsigned char>(codeset[0])) == 'e' &&
           std::tolower(static_cast<unsigned char>(codeset[1])) == 'u' &&
           std::tolower(static_cast<unsigned char>(codeset[2])) == 'c';
}

int codeset_columns(std::string_view character, bool euc) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < character.size(); ++i) {
        if (static_cast<unsigned char>(character[i]) == kEscape) {
            // ESC, intermediates 0x20 to 0x2F, one final byte.
            while (i + 1 < character.size() && character[i + 1] >= 0x20 && character[i + 1] <= 0x2F) ++i;
            // Steps onto the final byte, which the loop's own increment then passes: in ESC $ B
            // the '$' is taken above and the 'B' here, so neither is counted.
            ++i;
            continue;
        }
        ++bytes;
    }
    // Nothing but escape sequences, or an empty string, comes to 0 columns.
    if (bytes <= 1) return int(bytes);
    if (euc && bytes == 2 && static_cast<unsigned char>(character.front()) == kSingleShift2) return 1;
    return 2;
}

int shift_jis_columns(std::string_view character, const std::string& codeset, AmbiguousWidth ambiguous) {
    const std::string utf8 = sjis_to_utf8(character);
    if (strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "UTF8") == 0)
        return utf8_columns(utf8, screen_columns(character), ambiguous);
    const std::string converted = utf8_to_codeset(utf8, codeset.c_str());
    // An empty conversion is caught here because codeset_columns would count it as 0.
    return converted.empty() ? 1 : codeset_columns(converted, is_euc(codeset));
}

}  // namespace velnosta
