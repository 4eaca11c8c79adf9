/*
 * Carries outcome text from a command back to this process over a non-blocking pipe. The write end
 * stays open until the command has been given it, then is closed here. The text is then read
 * piecemeal or in one final take, both from the same read end, so bytes taken one way are gone for
 * the other.
 */
#include "host/outcome_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velnosta {

OutcomeReceiver::OutcomeReceiver() {
    int ends[2];
    // On failure both ends stay -1, which the other methods take as no channel.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end_ = ends[0];
    write_end_ = ends[1];
}

OutcomeReceiver::~OutcomeReceiver() {
    if (read_end_ >= 0) ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
}

std::string OutcomeReceiver::named() const {
    struct stat status {};
    if (write_end_ < 0 || ::fstat(write_end_, &status) != 0) return {};
    return outcome_channel_text({write_end_, status.st_dev, status.st_ino});
}

void OutcomeReceiver::close_write_end() {
    if (write_end_ >= 0) ::close(write_end_);
    // Forgotten once closed, so that the destructor cannot close a reused number.
    write_end_ = -1;
}

void OutcomeReceiver::read_available(std::string& text, std::size_t limit) const {
    char buffer[4096];
    while (read_end_ >= 0 && text.size() < limit) {
        const ssize_t got = ::read(read_end_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        text.append(buffer, std::size_t(got));
    }
}

std::optional<ImagerOutcome> OutcomeReceiver::take() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
    if (read_end_ < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < kOutcomeLineLimit) {
        const ssize_t got = ::read(read_end_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // all there is now (EAGAIN), or the end
        text.append(buffer, std::size_t(got));
    }
    ::close(read_end_);
    read_end_ = -1;
    // The limit is tested before each read, so the last one may overshoot by up to 4095 bytes.
    if (text.size() > kOutcomeLineLimit) text.resize(kOutcomeLineLimit);
    return parse_outcome_line(text);
}

}  // namespace velnosta
