#pragma once
// The codes the four cursor keys give while the program runs, and the remap
// that makes them so: every key loop of the program expects these codes.

#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace velnosta {

namespace menu_key {
inline constexpr std::uint8_t kUp = 0x05;
inline constexpr std::uint8_t kDown = 0x18;
inline constexpr std::uint8_t kRight = 0x04;
inline constexpr std::uint8_t kLeft = 0x11;
}  // namespace menu_key

struct CursorKeyRemap {
    int key_number;
    std::uint8_t code;
};
// Installed in this order.
inline constexpr std::array<CursorKeyRemap, 4> kCursorKeyRemap = {{
    {key_number::kCursorUp, menu_key::kUp},
    {key_number::kCursorDown, menu_key::kDown},
    {key_number::kCursorRight, menu_key::kRight},
    {key_number::kCursorLeft, menu_key::kLeft},
}};

// Assigns the four cursor keys their codes.
void remap_cursor_keys(Platform& platform);

}  // namespace velnosta
