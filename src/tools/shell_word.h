#pragma once
// Commands run as /bin/sh -c COMMAND; a file name that goes into one must
// reach the imaging program as one word, byte for byte.

#include <string>
#include <string_view>

namespace velnosta {

// The name as one shell word: an ordinary name (ASCII letters, digits and
// "._-+/:@,%=") exactly as it is; any other, and the empty name, in single
// quotes, each ' written as '\''.
std::string shell_word(std::string_view name);

}  // namespace velnosta
