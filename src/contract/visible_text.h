#pragma once
// Outside text (file names, arguments, environment values) shown on the
// screen or in a message: as data, never as something the console or the
// terminal obeys.

#include <cstddef>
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

// The room the file line gives a name.
inline constexpr std::size_t kFileLineNameBytes = 36;
// A file name as the screen shows it: whole when it fits `shown_bytes`, else
// "..." and its end, so that a long name cannot push the menu off its rows;
// control bytes shown as "\xNN", never obeyed. Where file names are UTF-8,
// one that is valid UTF-8 beyond ASCII is shown in Shift-JIS (a character
// without a Shift-JIS form as the "\xNN" of its bytes). Commands always get
// the whole name as it is, byte for byte.
std::string shown_file_name(std::string_view name, bool names_in_utf8 = false,
                            std::size_t shown_bytes = kFileLineNameBytes);

}  // namespace velnosta
