#pragma once

#include <cstdint>
#include <string>

namespace velnosta {

// The disk sense of the device or file at `path`: 0x60 not ready (missing,
// no medium), 0x10 write-protected, 0x00 writable, 0x40 anything else. It
// creates, truncates and writes nothing, and never blocks on a FIFO. A
// Greaseweazle backing (gw:A@PORT) is not ready only when its named PORT does
// not exist; gw itself is never run.
std::uint8_t sense_path(const std::string& path);

}  // namespace velnosta
