#pragma once
// Text broken into lines to a width: the help texts of both programs, and
// the lines velnosta leaves below its last screen.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velnosta {

// The columns one Shift-JIS character (one byte, or a lead byte and its
// trail) takes where the text is shown.
using CharacterColumns = std::function<int(std::string_view character)>;

// The columns of a character on the PC-98 screen: one for a single byte and
// for the half-width ruled lines, two for every other double-byte character.
int screen_columns(std::string_view character);

// `text` (Shift-JIS; ASCII is of it) broken into lines of at most `columns`
// columns, the first after `indent`, the others after `continued`, each
// ending in a line feed. A line breaks at a blank, which the break takes,
// and between two characters of which one is Japanese (where Japanese puts
// no blanks), though not before a closing mark (、。」) or a small kana, nor
// after an opening one; a word longer than a line (a path) breaks where the
// line is full, from where it stands. Each line holds at least one character.
std::string folded_lines(std::string_view text, std::size_t columns, std::string_view indent = {},
                         std::string_view continued = {}, const CharacterColumns& columns_of = screen_columns);

}  // namespace velnosta
