/*
 * Writes file identities as comma-joined device:inode pairs in decimal and reads them back, all or
 * nothing: one malformed entry refuses the whole text.
 */
#include "contract/run_images.h"

#include <charconv>

namespace velnosta {

namespace {

template <typename Number>
bool number_of(std::string_view text, Number& number) {
    // from_chars stops without an error at the first non-digit after a number, so 12x is caught
    // only by comparing where it ended.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string run_images_text(const std::vector<FileIdentity>& images) {
    std::string text;
    for (const FileIdentity& image : images) {
        if (!text.empty()) text += ',';
        text += std::to_string(image.device) + ":" + std::to_string(image.inode);
    }
    return text;
}

std::optional<std::vector<FileIdentity>> parse_run_images(std::string_view text) {
    std::vector<FileIdentity> images;
    // Without this, the loop would take the empty text for an entry lacking a colon.
    if (text.empty()) return images;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string_view entry = text.substr(start, end - start);
        const std::size_t colon = entry.find(':');
        FileIdentity image;
        if (colon == std::string_view::npos || !number_of(entry.substr(0, colon), image.device) ||
            !number_of(entry.substr(colon + 1), image.inode))
            return std::nullopt;
        images.push_back(image);
        // After a trailing comma the loop goes round once more, finds an empty entry and refuses
        // the text.
        if (end == text.size()) return images;
        start = end + 1;
    }
}

}  // namespace velnosta
