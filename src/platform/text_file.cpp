#include "platform/text_file.h"

#include <algorithm>

#include "platform/control_codes.h"

namespace velnosta {

namespace {
constexpr char kEndOfText = static_cast<char>(control_code::kCtrlZ);
}  // namespace

std::string text_mode(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find(static_cast<char>(control_code::kCtrlZ)));
    std::string text;
    text.reserve(bytes.size());
    // Copied a line at a time: a character at a time costs more than reading the file.
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t carriage_return = std::min(bytes.find('\r', at), bytes.size());
        text.append(bytes.substr(at, carriage_return - at));
        at = carriage_return + 1;
    }
    return text;
}

bool TextFile::fill() {
    constexpr std::size_t kReadBytes = 65536;
    buffer_.resize(kReadBytes);
    at_ = 0;
    filled_ = reader_->read(buffer_, error_);
    if (filled_ == 0) ended_ = true;
    return filled_ != 0;
}

bool TextFile::next_piece(std::string& piece, std::size_t limit) {
    piece.clear();
    while (piece.size() < limit && !ended_) {
        if (at_ == filled_ && !fill()) break;
        // The plain run up to the next byte that text mode acts on, taken at once.
        const std::size_t room = std::min(limit - piece.size(), filled_ - at_);
        std::size_t run = 0;
        while (run < room && buffer_[at_ + run] != '\n' && buffer_[at_ + run] != '\r' &&
               buffer_[at_ + run] != kEndOfText)
            ++run;
        piece.append(buffer_.data() + at_, run);
        at_ += run;
        if (run == room) continue;
        const char c = buffer_[at_++];
        if (c == kEndOfText) {
            ended_ = true;
        } else if (c == '\n') {
            piece += c;
            break;
        }
    }
    return !piece.empty();
}

}  // namespace velnosta
