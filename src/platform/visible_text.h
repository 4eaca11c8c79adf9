#pragma once
// Outside text (file names, arguments, environment values) shown on the
// screen or in a message: as data, never as something the console or the
// terminal obeys.

#include <string>
#include <string_view>

namespace velnosta {

// The Shift-JIS text with every C0 control, ESC and DEL, and every byte that
// is no Shift-JIS character, written as "\xNN"; characters are taken whole,
// so a trail byte 0x5C or 0x7C stays part of its character.
std::string visible_text(std::string_view sjis);

// Text in the terminal's own encoding (names as the file system holds them):
// only the C0 controls, ESC and DEL written as "\xNN", every other byte kept.
std::string visible_controls(std::string_view text);

// Every byte written as "\xNN".
std::string escaped_bytes(std::string_view bytes);

}  // namespace velnosta
