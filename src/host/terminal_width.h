#pragma once
// How many columns a terminal gives one character the painter sends.

#include <string_view>

namespace velnosta {

// East Asian ambiguous width: one column in most terminals, two where the
// terminal is set up for CJK ("ambiguous-width characters: wide").
enum class AmbiguousWidth { narrow, wide };

// Columns of one UTF-8 character that the screen shows on `cells` cells (1 or
// 2). Of the characters a PC-98 screen can show, only those of ambiguous
// width can differ from their cells: the others are ASCII and half-width
// katakana on one cell, or wide characters on two.
int utf8_columns(std::string_view character, int cells, AmbiguousWidth ambiguous);

// Columns of one character in a terminal encoding other than UTF-8 (Shift-JIS,
// EUC-JP and the like), counted by character, not by bytes: a character of
// one byte is one column, one of more bytes two, except, in an EUC encoding,
// the two-byte half-width katakana (SS2, 0x8E: a lead byte in Shift-JIS),
// one column. Escape sequences of a stateful encoding take none.
int codeset_columns(std::string_view character, bool euc);
// Whether a codeset's name is that of an EUC encoding (EUC-JP, eucJP, EUC-JISX0213 ...).
bool is_euc(std::string_view codeset);

// Columns of one Shift-JIS character (a byte, or a lead byte and its trail)
// written to a terminal of `codeset` as plain text: UTF-8 by utf8_columns,
// another codeset by codeset_columns, a character it cannot show as the one
// column of its replacement.
int shift_jis_columns(std::string_view character, const std::string& codeset, AmbiguousWidth ambiguous);

}  // namespace velnosta
