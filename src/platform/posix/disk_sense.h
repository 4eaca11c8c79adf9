#pragma once

#include <cstdint>
#include <string>

namespace velnosta {

// The disk sense of the device or file at `path`: 0x60 not ready (missing,
// no medium), 0x10 write-protected, 0x00 writable, 0x40 anything else. It
// creates, truncates and writes nothing, and never blocks on a FIFO.
std::uint8_t sense_path(const std::string& path);

}  // namespace velnosta
