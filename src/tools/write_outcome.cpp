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

// How the command ended, on the screen: in the user's language, Shift-JIS.
std::string ended_text(const CommandResult& result) { return shown_words(command_result_words(result)); }

std::string not_told(const CommandResult& result, const std::string& note) {
    // TRANSLATORS: why a write failed: the imager's word was about another write, or how its command ended.
    constexpr const char* kFailed = N_("failed (%1$s)");
    if (!result.contradiction.empty()) return host_format(sjis(_(kFailed)), {shown_words(result.contradiction)});
    // TRANSLATORS: a command that is not velnosta's imager ended well: how it ended ("exit status 0").
    if (result.succeeded()) return host_format(sjis(_("done (%1$s)")), {ended_text(result)});
    if (result.outcome == CommandResult::Outcome::exited && result.value == kCommandNotFound && !note.empty())
        // TRANSLATORS: how the command ended ("exit status 127"), then why velnosta's own imager was not on PATH.
        return host_format(sjis(_("failed (%1$s: not found; %2$s)")), {ended_text(result), note});
    return host_format(sjis(_(kFailed)), {ended_text(result)});
}
}  // namespace

std::string shift_jis_cut(std::string_view sjis_text, std::size_t bytes) {
    std::size_t end = 0;
    while (end < sjis_text.size()) {
        const bool pair = is_shift_jis_lead(static_cast<std::uint8_t>(sjis_text[end])) && end + 1 < sjis_text.size();
        const std::size_t next = end + (pair ? 2 : 1);
        if (next > bytes) break;
        end = next;
    }
    return std::string(sjis_text.substr(0, end));
}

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
    if (!result.told) return not_told(result, note);
    return outcome_in_few_words(*result.told, with_advice, screen_wording(utf8));
}

std::string outcome_in_full(const CommandResult& result, const std::string& note, bool utf8, std::string_view backing) {
    if (!result.told) return not_told(result, note);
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
    // TRANSLATORS: after the writes of a run: those written, of them those verified, and those that failed.
    return host_format(sjis(_("%1$s written (%2$s verified), %3$s failed")),
                       {std::to_string(written), std::to_string(verified), std::to_string(failed)});
}

}  // namespace velnosta
