#include "drives/drives.h"

namespace velnosta {

std::uint8_t probe(RunState& run, int drive_index) {
    const auto status = run.platform.disk_sense(static_cast<std::uint8_t>(0x90 + drive_index));
    return static_cast<std::uint8_t>(status & 0xF0);
}

}  // namespace velnosta
