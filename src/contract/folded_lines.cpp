/*
 * Gathers words into one open line, which joins the finished lines once the next word would
 * overrun it.
 */
#include "contract/folded_lines.h"

#include <algorithm>

namespace velnosta {

std::string folded_lines(std::string_view text, std::size_t columns, std::string_view indent,
                         std::string_view continued) {
    std::string lines;
    std::string line(indent);
    std::size_t line_start = indent.size();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        // The first test keeps an overlong word from leaving a bare indent above it.
        if (line.size() > line_start && line.size() + 1 + word.size() > columns) {
            lines += line + "\n";
            line = std::string(continued);
            line_start = continued.size();
        }
        if (line.size() > line_start) line += ' ';
        line += word;
        at = end + 1;
    }
    // Empty text still gives one line, the indent alone.
    return lines + line + "\n";
}

}  // namespace velnosta
