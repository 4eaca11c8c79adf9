#pragma once
// Shift-JIS is the program's text encoding, on the screen and in its files.
// The program's own texts are written in UTF-8 source and converted once,
// through iconv's CP932, the Windows form of Shift-JIS that covers the
// PC-98's characters; the PC-98's own ruled lines and user-defined codes are
// not in CP932 and appear as byte escapes where they are used.

#include <cstdint>
#include <string>
#include <string_view>

namespace velnosta {

// JIS code of a Shift-JIS pair; lead and trail as in the encoding.
std::uint16_t shift_jis_to_jis(std::uint8_t lead, std::uint8_t trail);
bool is_shift_jis_lead(std::uint8_t byte);
bool is_shift_jis_trail(std::uint8_t byte);
// Rows 9 to 11 (lead bytes 0x85 and 0x86) are the half-width ruled lines and
// symbols: one cell although two bytes.
bool is_half_width_pair(std::uint8_t lead);

// The Shift-JIS form of a UTF-8 text; converted once and kept.
const std::string& sjis(std::string_view utf8);

// Shift-JIS bytes to UTF-8; bytes that are no character become `replacement`.
std::string sjis_to_utf8(std::string_view bytes, std::string_view replacement = "?");

// UTF-8 to the encoding named (a locale's codeset); what it cannot show
// becomes `replacement`.
std::string utf8_to_codeset(std::string_view utf8, const char* codeset, std::string_view replacement = "?");

// Text in the encoding named to UTF-8; what it cannot read becomes `replacement`.
std::string codeset_to_utf8(std::string_view text, const char* codeset, std::string_view replacement = "?");

// Whether every character of the UTF-8 text has a form of its own in the
// codeset (none replaced, none approximated).
bool converts_without_loss(std::string_view utf8, const char* codeset);

}  // namespace velnosta
