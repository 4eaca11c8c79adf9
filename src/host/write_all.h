#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace velnosta {

// Writes all of `bytes`, again after a signal cuts a write short; gives up
// quietly on an error, where nothing better can be done with the words.
inline void write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(std::size_t(written));
    }
}

}  // namespace velnosta
