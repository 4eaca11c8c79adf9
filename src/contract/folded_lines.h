#pragma once
// Text broken into lines at blanks, for the help texts of both programs.

#include <cstddef>
#include <string>
#include <string_view>

namespace velnosta {

// `text` broken at blanks into lines of at most `columns` bytes, the first
// after `indent`, the others after `continued`, each ending in a line feed;
// a word longer than a line stands alone on its line.
std::string folded_lines(std::string_view text, std::size_t columns, std::string_view indent = {},
                         std::string_view continued = {});

}  // namespace velnosta
