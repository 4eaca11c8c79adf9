#include "tools/shell_word.h"

#include <algorithm>

namespace velnosta {

namespace {

bool is_ordinary(char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("._-+/:@,%=").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_word(std::string_view name) {
    // An empty name must still be a word of its own, or the next word takes its place.
    if (!name.empty() && std::all_of(name.begin(), name.end(), is_ordinary)) return std::string(name);
    // Inside single quotes sh takes every byte literally, a Shift-JIS trail
    // byte 0x5C included; only the quote itself has to leave and come back.
    std::string word = "'";
    for (char c : name) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    word += '\'';
    return word;
}

}  // namespace velnosta
