#pragma once
// Reading a `tmux capture-pane -e` capture: its text, and the colours and
// attributes its SGR sequences leave in force at each point.

#include <algorithm>
#include <bitset>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velnosta::testing {

// The colours and attributes in force; -1 is the terminal's default colour.
struct Rendition {
    int foreground = -1;  // 0 to 7 (bright ones folded), or 8 for a direct colour
    int background = -1;
    std::bitset<10> attributes;  // SGR 1 to 9

    bool reversed() const { return attributes[7]; }
    bool is_default() const { return foreground < 0 && background < 0 && attributes.none(); }

    void apply(const std::vector<int>& parameters) {
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const int n = parameters[i];
            if (n == 0) {
                *this = Rendition();
            } else if (n >= 1 && n <= 9) {
                attributes.set(std::size_t(n));
            } else if (n == 22) {
                attributes.reset(1).reset(2);
            } else if (n >= 21 && n <= 29) {
                attributes.reset(std::size_t(n - 20));
            } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
                foreground = n % 10;
            } else if (n == 39) {
                foreground = -1;
            } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
                background = n % 10;
            } else if (n == 49) {
                background = -1;
            } else if (n == 38 || n == 48) {
                // 38;5;n (an indexed colour) or 38;2;r;g;b (a direct one).
                const bool indexed = i + 2 < parameters.size() && parameters[i + 1] == 5;
                const int colour = indexed ? parameters[i + 2] % 8 : 8;
                (n == 38 ? foreground : background) = colour;
                i += indexed ? 2 : 4;
            }
        }
    }
};

// Walks the capture: each control sequence updates `rendition` (SGR) or is
// skipped (any other), and `on_text` gets each run of text between them.
inline void walk_capture(std::string_view capture, Rendition& rendition,
                         const std::function<void(std::string_view)>& on_text) {
    std::size_t text_start = 0;
    for (std::size_t at = 0; at < capture.size();) {
        if (capture.compare(at, 2, "\x1B[") != 0) {
            ++at;
            continue;
        }
        if (at > text_start) on_text(capture.substr(text_start, at - text_start));
        const std::size_t final_byte = capture.find_first_not_of("0123456789;:?<=>", at + 2);
        if (final_byte == std::string_view::npos) return;
        if (capture[final_byte] == 'm') {
            std::vector<int> parameters;
            int value = 0;
            for (std::size_t i = at + 2; i <= final_byte; ++i) {
                if (i == final_byte || capture[i] == ';' || capture[i] == ':') {
                    parameters.push_back(value);
                    value = 0;
                } else {
                    value = std::min(value * 10 + (capture[i] - '0'), 99999);  // no overflow
                }
            }
            rendition.apply(parameters);
        }
        at = text_start = final_byte + 1;
    }
    if (text_start < capture.size()) on_text(capture.substr(text_start));
}

// The capture's text without its control sequences.
inline std::string capture_text(std::string_view capture) {
    std::string text;
    Rendition ignored;
    walk_capture(capture, ignored, [&](std::string_view piece) { text += piece; });
    return text;
}

}  // namespace velnosta::testing
