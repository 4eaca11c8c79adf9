#pragma once
// Outside text (file names, arguments, environment values) shown on the
// screen or in a message: as data, never as something the console or the
// terminal obeys.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "contract/host_words.h"

namespace velnosta {

// The character sets outside text is read in where it is written as it is
// (the log, the imaging program's lines), each with its own rule.
enum class NameCodeset : std::uint8_t { utf8, shift_jis, euc_jp, single_byte };

// The rule for a codeset named as nl_langinfo(CODESET) names it. ASCII, the
// C locale's, reads as UTF-8, as the terminals it runs in do.
NameCodeset name_codeset(std::string_view codeset);
// The rule for this process's locale.
NameCodeset locale_name_codeset();

// Outside text as the codeset reads it, with nothing a terminal would obey
// or show otherwise than it is written:
//  - UTF-8: valid UTF-8 stays; each byte of an invalid sequence is written
//    \xNN, both bytes of a Shift-JIS character (表 is \x95\x5C); the C0
//    controls and DEL \xNN, the C1 controls (U+0080 to U+009F) and the
//    bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
//    U+2066 to U+2069) \uNNNN;
//  - Shift-JIS: a double-byte character stays whole, a trail byte 0x5C or
//    0x7C too; a control or a byte that is no character \xNN;
//  - EUC-JP: its characters stay whole; a control or a byte that is no
//    character \xNN;
//  - another single-byte codeset: the C0 controls, DEL and the C1 bytes
//    0x80 to 0x9F \xNN.
// With `double_backslashes`, a backslash that is a character of its own is
// written \\, so that no two texts read alike (the log's form).
std::string visible_name(std::string_view text, NameCodeset codeset, bool double_backslashes = false);

// The Shift-JIS text with every C0 control, ESC and DEL, and every byte that
// is no Shift-JIS character, written as "\xNN"; characters are taken whole,
// so a trail byte 0x5C or 0x7C stays part of its character.
std::string visible_text(std::string_view sjis);

// Text in the locale's own encoding (names as the file system holds them),
// for the lines a program prints: visible_name by the locale's rule.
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

// Words in the user's language as the screen shows them: their local form
// (UTF-8, names in it made visible) in Shift-JIS, whole.
std::string shown_words(const Said& words);

}  // namespace velnosta
