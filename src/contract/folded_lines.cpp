#include "contract/folded_lines.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "contract/sjis.h"

namespace velnosta {

namespace {

// The characters of a Shift-JIS text, each whole: a lead byte with its trail.
std::vector<std::string_view> characters_of(std::string_view text) {
    std::vector<std::string_view> characters;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length =
            is_shift_jis_lead(static_cast<std::uint8_t>(text[at])) && at + 1 < text.size() ? 2 : 1;
        characters.push_back(text.substr(at, length));
        at += length;
    }
    return characters;
}

// Double-byte characters and half-width katakana: Japanese, which puts no
// blanks between its words.
bool is_japanese(std::string_view character) {
    const auto byte = static_cast<std::uint8_t>(character[0]);
    return character.size() == 2 || (byte >= 0xA1 && byte <= 0xDF);
}

// What a line never starts with, and what it never ends with, in Japanese
// as in the ASCII that stands beside it.
struct LineEdges {
    std::vector<std::string_view> no_start;
    std::vector<std::string_view> no_end;
};
const LineEdges& line_edges() {
    static const LineEdges edges = [] {
        LineEdges made;
        made.no_start =
            characters_of(sjis("、。，．・：；？！゛゜ヽヾゝゞ々ー）〕］｝〉》」』】’”"
                               "ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ｡｣､･ｰﾞﾟｧｨｩｪｫｯｬｭｮ"
                               ")]},.:;!?"));
        made.no_end = characters_of(sjis("（〔［｛〈《「『【‘“｢([{"));
        return made;
    }();
    return edges;
}

bool one_of(const std::vector<std::string_view>& characters, std::string_view character) {
    return std::find(characters.begin(), characters.end(), character) != characters.end();
}

// Whether a line may break between `before` and `after`, two characters with no blank between them.
bool breaks_between(std::string_view before, std::string_view after) {
    if (!is_japanese(before) && !is_japanese(after)) return false;
    const LineEdges& edges = line_edges();
    return !one_of(edges.no_start, after) && !one_of(edges.no_end, before);
}

}  // namespace

int screen_columns(std::string_view character) {
    if (character.size() < 2) return 1;
    return is_half_width_pair(static_cast<std::uint8_t>(character[0])) ? 1 : 2;
}

std::string folded_lines(std::string_view text, std::size_t columns, std::string_view indent,
                         std::string_view continued, const CharacterColumns& columns_of) {
    const std::vector<std::string_view> characters = characters_of(text);
    std::string lines;
    std::string_view lead = indent;
    // The line holds characters [first, i); it may break before `last`, the
    // latest blank or the latest place between two characters it may break.
    std::size_t first = 0;
    std::optional<std::size_t> last;
    std::size_t width = lead.size();
    const auto emit = [&](std::size_t end) {
        std::string line(lead);
        for (std::size_t k = first; k < end; ++k) line += characters[k];
        lines += line + "\n";
    };
    for (std::size_t i = 0; i < characters.size();) {
        const std::string_view character = characters[i];
        const bool blank = character == " ";
        const bool started = i > first;
        if (started && (blank || (characters[i - 1] != " " && breaks_between(characters[i - 1], character)))) last = i;
        const auto character_width = std::size_t(columns_of(character));
        if (blank || !started || width + character_width <= columns) {
            width += character_width;
            ++i;
            continue;
        }
        // Broken at the last place it may break, the blanks there dropped;
        // else where the line is full, as it is for a word that would not
        // fit on a line of its own either. What follows starts the next line.
        std::size_t end = last.value_or(i);
        std::size_t next = end;
        while (next < characters.size() && characters[next] == " ") ++next;
        if (next > end) {
            // The word: up to the next blank, or the next place between two characters it may break.
            std::size_t word = continued.size();
            for (std::size_t k = next; k < characters.size() && characters[k] != " "; ++k) {
                word += std::size_t(columns_of(characters[k]));
                if (k + 1 < characters.size() && breaks_between(characters[k], characters[k + 1])) break;
            }
            if (word > columns) end = next = i;
        }
        while (end > first + 1 && characters[end - 1] == " ") --end;
        emit(end);
        lead = continued;
        first = i = next;
        last.reset();
        width = lead.size();
    }
    emit(characters.size());
    return lines;
}

}  // namespace velnosta
