#pragma once
// What became of each write, in the words row 25, the closing lines and the
// summary use: velnosta-imager's own word where it gave one, else only how
// the command ended.

#include <string>
#include <string_view>
#include <vector>

#include "contract/outcome_line.h"
#include "platform/platform.h"

namespace velnosta {

// After "GAME1.HDM to a: ": "written, verified", "wrong geometry: format the
// disk (ufiformat -f 1232 /dev/sdb)", "I/O error, 37 of 154 tracks written:
// write it again", "failed (exit status 3)", "done (exit status 0)".
// `note` says why velnosta's own imager was not on PATH, for a command not
// found. Texts from the imager are in the names' encoding (`utf8`).
std::string outcome_words(const CommandResult& result, const std::string& note, bool utf8, bool with_advice = true);

// The same for the lines after the end: the words with their advice, and
// for a write that failed, what the imager's reason says beyond them
// (outcome_detail) on a line of its own, indented: "write-protected: remove
// the write protection\n  /dev/loop1". `backing` is what backs the drive,
// as the drive table names it.
std::string outcome_in_full(const CommandResult& result, const std::string& note, bool utf8, std::string_view backing);

// "3 written (2 verified), 1 failed": a command that is not velnosta's imager
// counts as written when it ends with status 0, its verify unknown; velnosta's
// imager also when a signal stopped it after the whole image was written.
std::string tally_text(const std::vector<CommandResult>& results);

// The first `bytes` bytes of the Shift-JIS text, or fewer: never the lead
// byte of a double-byte character without its trail.
std::string shift_jis_cut(std::string_view sjis_text, std::size_t bytes);

// The imager's text made fit for the screen: Shift-JIS, control bytes shown.
std::string screen_text(const std::string& text, bool utf8);

// How the imager's word is put on the screen: velnosta's own words and the
// imager's, in the user's language where they are there, in Shift-JIS.
Wording screen_wording(bool utf8);

}  // namespace velnosta
