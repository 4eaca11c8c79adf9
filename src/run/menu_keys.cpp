/*
 * Gives each cursor key a six-byte definition, its one-byte code followed by zeros, in table
 * order.
 */
#include "run/menu_keys.h"

namespace velnosta {

void remap_cursor_keys(Platform& platform) {
    for (const auto& remap : kCursorKeyRemap) {
        const std::array<std::uint8_t, 6> definition = {remap.code, 0, 0, 0, 0, 0};
        platform.assign_key(remap.key_number, definition);
    }
}

}  // namespace velnosta
