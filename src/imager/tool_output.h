#pragma once
// What the imager needs to run an outside tool (gw, ufiformat, setfdprm) and
// read what it prints.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velnosta::imager {

// Splits a tool's output into lines; CR ends a line too, since a progress
// display may rewrite its line with it. A line longer than kLongestLine is
// passed on cut to that length and the rest of it dropped: a piece from its
// middle would be read as a line of its own, from a start the tool never gave.
class LineSplitter {
  public:
    static constexpr std::size_t kLongestLine = 4096;

    template <typename Take>
    void feed(std::string_view bytes, Take take) {
        for (char c : bytes) {
            if (c == '\n' || c == '\r') {
                flush(take);
                dropping_ = false;
            } else if (!dropping_) {
                pending_.push_back(c);
                if (pending_.size() >= kLongestLine) {
                    flush(take);
                    dropping_ = true;
                }
            }
        }
    }
    template <typename Take>
    void flush(Take take) {
        if (!pending_.empty()) take(std::string_view(pending_));
        pending_.clear();
    }

  private:
    std::string pending_;
    bool dropping_ = false;  // past kLongestLine of the line
};

// The argv or envp form of a list of strings, ending in a null pointer; it
// points into the strings, which must outlive it.
inline std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace velnosta::imager
