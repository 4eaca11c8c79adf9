#include "tools/write_outcome.h"

#include "contract/host_words.h"
#include "contract/outcome_line.h"
#include "contract/sjis.h"
#include "contract/visible_text.h"

namespace velnosta {

namespace {

// The shell's status for a command it could not find.
constexpr int kCommandNotFound = 127;

// Longer than any text the imager sends: only the conversion, no shortening.
constexpr std::size_t kWholeText = 1 << 16;

std::string not_told(const CommandResult& result, const std::string& note, bool utf8) {
    if (!result.contradiction.empty()) return "failed (" + screen_text(result.contradiction, utf8) + ")";
    if (result.succeeded()) return "done (" + command_result_text(result) + ")";
    std::string text = "failed (" + command_result_text(result);
    if (result.outcome == CommandResult::Outcome::exited && result.value == kCommandNotFound && !note.empty())
        text += ": not found; " + note;
    return text + ")";
}

}  // namespace

std::string screen_text(const std::string& text, bool utf8) { return shown_file_name(text, utf8, kWholeText); }

// The imager's word on the screen, in the user's language where it has
// one: each part made Shift-JIS on its own (velnosta's words from UTF-8, the
// imager's English as the names' encoding reads, its words in the user's
// language from UTF-8), then put together.
Wording screen_wording(bool utf8) {
    return {[](const char* english) { return sjis(host_words(english)); },
            [utf8](const std::string& english, const std::string& local) {
                return local.empty() ? screen_text(english, utf8) : screen_text(local, true);
            }};
}

std::string outcome_words(const CommandResult& result, const std::string& note, bool utf8, bool with_advice) {
    if (!result.told) return not_told(result, note, utf8);
    return outcome_in_few_words(*result.told, with_advice, screen_wording(utf8));
}

std::string outcome_in_full(const CommandResult& result, const std::string& note, bool utf8, std::string_view backing) {
    if (!result.told) return not_told(result, note, utf8);
    std::string words = outcome_in_few_words(*result.told, true, screen_wording(utf8));
    if (result.written()) return words;
    // Names as the imager writes them in its reason.
    const std::string detail =
        outcome_detail(*result.told, visible_controls(result.told->image), visible_controls(backing));
    if (!detail.empty()) words += "\n  " + screen_text(detail, utf8);
    return words;
}

std::string tally_text(const std::vector<CommandResult>& results) {
    int written = 0;
    int verified = 0;
    for (const CommandResult& result : results) {
        if (!result.written()) continue;
        ++written;
        if (result.told && result.told->verified == ImagerOutcome::Verified::yes) ++verified;
    }
    const int failed = static_cast<int>(results.size()) - written;
    return std::to_string(written) + " written (" + std::to_string(verified) + " verified), " + std::to_string(failed) +
           " failed";
}

}  // namespace velnosta
