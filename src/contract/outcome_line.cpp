/*
 * Turns an imager's outcome into one line of text and back, and into words for a person.
 * outcome_line writes a tag and tab-separated name=value fields; parse_outcome_line and
 * parse_check_line read that form through parsed, each accepting its own tag. The few-words and
 * full-words functions join cause, track counts and advice by patterns passed through a Wording.
 * outcome_detail and local_outcome_detail share detail_of, which takes out of the reason what the
 * other fields already tell, in English or in the user's language. add_local_words fills empty
 * local fields from the English ones.
 */
#include "contract/outcome_line.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "contract/host_words.h"

namespace velnosta {

namespace {

// The first field must equal one of these exactly, number included. The two differ so that a
// check's line is not taken for a write's, or the other way round.
constexpr std::string_view kTag = "velnosta-outcome 1";
constexpr std::string_view kCheckTag = "velnosta-check 1";

// A tab separates fields and a newline ends the line, so neither may stand raw in a value. Other
// control bytes become "\x" and two digits (0x1B gives "\x1B"), while bytes from 0x80 up pass
// unchanged, which leaves UTF-8 readable.
std::string escaped(std::string_view value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

// Takes lower-case digits too, though escaped writes upper case; -1 for anything else.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes escaped. A lone backslash at the end, an unknown letter after one, or "\x" without two
// hex digits gives nullopt, and parsed then refuses the whole line.
std::optional<std::string> unescaped(std::string_view text) {
    std::string value;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            value += text[at];
            continue;
        }
        if (++at == text.size()) return std::nullopt;
        switch (text[at]) {
            case '\\':
                value += '\\';
                break;
            case 't':
                value += '\t';
                break;
            case 'n':
                value += '\n';
                break;
            case 'x': {
                // `at` stands on the x, so the second digit is at at + 2: in "\x1B", 4 bytes long,
                // at is 1 and 3 is still inside.
                if (at + 2 >= text.size()) return std::nullopt;
                const int high = hex_value(text[at + 1]);
                const int low = hex_value(text[at + 2]);
                if (high < 0 || low < 0) return std::nullopt;
                value += static_cast<char>(high * 16 + low);
                at += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return value;
}

template <typename Number>
bool number_of(std::string_view text, Number& number) {
    // The number must take up the whole text: "", "12a" and " 12" fail, as does a value too large
    // for the type.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

struct VerifiedText {
    ImagerOutcome::Verified verified;
    std::string_view text;
};
// Read in both directions: parsed looks up the value by its text, outcome_line the text by its
// value.
constexpr VerifiedText kVerifiedTexts[] = {
    {ImagerOutcome::Verified::unknown, "unknown"},
    {ImagerOutcome::Verified::yes, "yes"},
    {ImagerOutcome::Verified::no, "no"},
};

// Empty parts are kept, so n separators give n + 1 parts and an empty text gives one empty part.
// The parts are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Reads the fields in whatever order they come. A name it does not know is passed over, so that a
// line with further fields can still be read, but a field without "=" or with a broken escape
// spoils the line. When a name comes twice, the later value stands.
std::optional<ImagerOutcome> parsed(std::string_view line, bool check) {
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.empty() || fields[0] != (check ? kCheckTag : kTag)) return std::nullopt;
    ImagerOutcome outcome;
    outcome.check = check;
    bool ended = false;
    bool caused = false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::size_t equals = fields[i].find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = fields[i].substr(0, equals);
        // Unescaping comes after the splitting, so an escaped tab cannot end a field. Only the
        // first "=" divides, so a value may hold more of them.
        const std::optional<std::string> value = unescaped(fields[i].substr(equals + 1));
        if (!value) return std::nullopt;
        if (name == "status") {
            if (!number_of(*value, outcome.status) || outcome.status < 0) return std::nullopt;
            ended = true;
        } else if (name == "signal") {
            if (!number_of(*value, outcome.signal) || outcome.signal <= 0) return std::nullopt;
            // An end by a signal has no exit status; -1 marks that, and cannot come from a status
            // field, where negative numbers are refused.
            outcome.status = -1;
            ended = true;
        } else if (name == "cause") {
            outcome.cause = *value;
            caused = !value->empty();
        } else if (name == "advice") {
            outcome.advice = *value;
        } else if (name == "reason") {
            outcome.reason = *value;
        } else if (name == "tracks") {
            // "37/154" is taken as 37 written of 154; "160/154" or a negative count refuses the
            // line.
            const std::size_t slash = value->find('/');
            if (slash == std::string::npos ||
                !number_of(std::string_view(*value).substr(0, slash), outcome.tracks_written) ||
                !number_of(std::string_view(*value).substr(slash + 1), outcome.tracks_total) ||
                outcome.tracks_written < 0 || outcome.tracks_written > outcome.tracks_total)
                return std::nullopt;
        } else if (name == "verified") {
            bool known = false;
            for (const VerifiedText& text : kVerifiedTexts)
                if (text.text == *value) {
                    outcome.verified = text.verified;
                    known = true;
                }
            if (!known) return std::nullopt;
        } else if (name == "read-as") {
            outcome.read_as = *value;
        } else if (name == "whole") {
            // outcome_line writes this field just when it is true, as "yes"; its absence means
            // false.
            if (*value != "yes") return std::nullopt;
            outcome.whole = true;
        } else if (name == "unverified") {
            outcome.unverified = *value;
        } else if (name == "cause-local") {
            outcome.cause_local = *value;
        } else if (name == "advice-local") {
            outcome.advice_local = *value;
        } else if (name == "unverified-local") {
            outcome.unverified_local = *value;
        } else if (name == "reason-local") {
            outcome.reason_local = *value;
        } else if (name == "image") {
            outcome.image = *value;
        } else if (name == "drive") {
            outcome.drive = *value;
        }
    }
    // A line must tell how the program ended, by status or signal, and give a cause that is not
    // empty. The other fields may be missing.
    if (!ended || !caused) return std::nullopt;
    return outcome;
}

// The longest value of a text field: escaped, even the longest names keep
// the line, with the reason in both languages, within what velnosta reads.
constexpr std::size_t kReasonBytes = 2048;
// The limits count bytes before escaping. An escape takes up to 4 bytes for one, so a field of 384
// can grow to 1536 in the line.
constexpr std::size_t kFieldBytes = 384;

// Cut where a character of UTF-8 starts, so that words in the user's
// language end whole.
std::string_view at_most(std::string_view value, std::size_t bytes) {
    if (value.size() <= bytes) return value;
    // value[cut] is the first byte left out, and exists because the value is longer than the
    // limit. If it continues a character, the cut moves back to that character's start: with a
    // limit of 384 and a three-byte character at 382, it goes 384, 383, 382, and 382 bytes are
    // kept.
    std::size_t cut = bytes;
    while (cut > 0 && bytes - cut < 3 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    // After three steps back and still no start, the bytes are not UTF-8, and the cut returns to
    // the plain limit.
    if ((static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) cut = bytes;
    return value.substr(0, cut);
}

}  // namespace

// Gives "descriptor:device:inode" in decimal, such as "3:2049:1234"; parse_outcome_channel expects
// the same three in the same order.
std::string outcome_channel_text(const OutcomeChannel& channel) {
    return std::to_string(channel.descriptor) + ":" + std::to_string(channel.device) + ":" +
           std::to_string(channel.inode);
}

std::optional<OutcomeChannel> parse_outcome_channel(std::string_view text) {
    const std::vector<std::string_view> parts = split(text, ':');
    OutcomeChannel channel;
    // Exactly three parts, each a whole number, and a descriptor that is not negative. Anything
    // else is no channel.
    if (parts.size() != 3 || !number_of(parts[0], channel.descriptor) || channel.descriptor < 0 ||
        !number_of(parts[1], channel.device) || !number_of(parts[2], channel.inode))
        return std::nullopt;
    return channel;
}

const Wording& english_wording() {
    // Both functions hand back the English text, and the second ignores the local words it is
    // given. Being static, the object stays valid for callers who keep the reference.
    static const Wording wording{[](const char* english) { return std::string(english); },
                                 [](const std::string& english, const std::string&) { return english; }};
    return wording;
}

namespace {
// The patterns that join the parts of a write's words, in this order in every language.
// TRANSLATORS: "written, verified", then what stopped the imager after it: "stopped by SIGINT".
constexpr const char* kThen = N_("%1$s, then %2$s");
// TRANSLATORS: the cause, then the tracks written of all: "I/O error, 37 of 154 tracks written".
constexpr const char* kTracksWritten = N_("%1$s, %2$s of %3$s tracks written");
// TRANSLATORS: what became of a write, then what to do or why it is not verified.
constexpr const char* kWithAdvice = N_("%1$s: %2$s");
// TRANSLATORS: a write's words, then the imager's whole reason (in English).
constexpr const char* kWithReason = N_("%1$s (%2$s)");
}  // namespace

// An outcome that counts as written starts from whether it was verified; any other starts from its
// cause. With the cause "I/O error", 37 of 154 tracks written and advice asked for, the words are
// "I/O error, 37 of 154 tracks written: " and the advice.
std::string outcome_in_few_words(const ImagerOutcome& outcome, bool with_advice, const Wording& wording) {
    const auto& own = wording.own;
    const std::string cause = wording.told(outcome.cause, outcome.cause_local);
    if (outcome.written()) {
        std::string words = own(outcome.verified == ImagerOutcome::Verified::yes ? N_("written, verified")
                                                                                 : N_("written, not verified"));
        // What stopped the program once the disk was written: "stopped by SIGINT".
        if (outcome.signal != 0) return host_format(own(kThen), {words, cause});
        // Reached only without a signal, since the line above has returned by then: the signal's
        // cause is told in place of why the disk was not verified.
        if (with_advice && !outcome.unverified.empty())
            words = host_format(own(kWithAdvice), {words, wording.told(outcome.unverified, outcome.unverified_local)});
        return words;
    }
    std::string words = cause;
    if (outcome.partly_written())
        words = host_format(own(kTracksWritten),
                            {words, std::to_string(outcome.tracks_written), std::to_string(outcome.tracks_total)});
    if (with_advice && !outcome.advice.empty())
        words = host_format(own(kWithAdvice), {words, wording.told(outcome.advice, outcome.advice_local)});
    return words;
}

std::string outcome_in_full_words(const ImagerOutcome& outcome, const Wording& wording) {
    std::string words = outcome_in_few_words(outcome, true, wording);
    // The reason is handed over with no local words, even where reason_local is set.
    if (!outcome.reason.empty())
        words = host_format(wording.own(kWithReason), {words, wording.told(outcome.reason, {})});
    return words;
}

namespace {

// A reason's clauses, each with the separator after it (": ", "; " or
// none): "writing cylinder 20 head 0: No space left on device; 40 of 154
// tracks written".
struct Clause {
    // A view into the reason, or into a string that detail_of builds; either must outlive the
    // clause.
    std::string_view text;
    std::string_view separator;
    bool kept = true;
};

// There is at least one clause, even for an empty text, so front() may be used on the result. The
// last clause has no separator.
std::vector<Clause> clauses_of(std::string_view text) {
    std::vector<Clause> clauses;
    for (;;) {
        const std::size_t colon = text.find(": ");
        const std::size_t semicolon = text.find("; ");
        // npos is the largest value, so min picks whichever separator comes first, and gives npos
        // only when neither is left.
        const std::size_t end = std::min(colon, semicolon);
        if (end == std::string_view::npos) {
            clauses.push_back({text, {}});
            return clauses;
        }
        clauses.push_back({text.substr(0, end), text.substr(end, 2)});
        text.remove_prefix(end + 2);
    }
}

// "the disk is write-protected" after "write-protected".
bool says_the_cause_again(std::string_view clause, std::string_view cause) {
    const std::string tail = " is " + std::string(cause);
    // A clause with parentheses is not counted as a repetition, because they may tell something
    // the cause does not.
    return clause.starts_with("the ") && clause.ends_with(tail) && clause.find_first_of("()") == std::string_view::npos;
}

// "no disk (the path does not exist)" after "no disk": what the parentheses say.
std::optional<std::string_view> cause_explained(std::string_view clause, std::string_view cause) {
    const std::string opening = std::string(cause) + " (";
    if (!clause.starts_with(opening) || !clause.ends_with(")")) return std::nullopt;
    // Leaves out the opening and the last parenthesis: for the cause "no disk", "no disk (gone)"
    // has 14 characters and the opening 9, so 14 - 9 - 1 = 4 remain, "gone".
    const std::string_view inside = clause.substr(opening.size(), clause.size() - opening.size() - 1);
    if (inside.empty() || inside.find_first_of("()") != std::string_view::npos) return std::nullopt;
    return inside;
}

}  // namespace

namespace {

// The words a reason's detail is told apart from, in the reason's language.
struct DetailWords {
    // The views point into the outcome's strings, so it must stay alive and unchanged while these
    // words are used. The drive and the count are put together for the purpose and are owned here.
    std::string_view reason;
    std::string_view cause;
    std::string_view advice;
    std::string drive;  // how the reason names the drive and its backing: "drive a: (/dev/loop1)"
    std::string count;  // the tracks written, as the reason counts them; empty when not told
    // A clause that says the cause again in other words ("the disk is write-protected").
    std::function<bool(std::string_view clause)> says_the_cause_again;
};

// Takes the known parts off in a fixed order: the image's name in front, then the drive's name,
// then the advice's command at the end, and last whole clauses in between. The result is empty
// when nothing new is left.
std::string detail_of(const ImagerOutcome& outcome, std::string_view image, std::string_view backing,
                      const DetailWords& words) {
    std::string_view rest = words.reason;
    // The ": " must follow directly, so that the image "a.hdm" is not cut off the front of
    // "a.hdm2: ...".
    if (!image.empty() && rest.starts_with(image) && rest.substr(image.size()).starts_with(": "))
        rest.remove_prefix(image.size() + 2);
    // "drive a: (/dev/loop1)" as "/dev/loop1", which no rule below takes away.
    std::string kept_whole;
    if (!outcome.drive.empty() && !backing.empty() && rest.starts_with(words.drive)) {
        rest.remove_prefix(words.drive.size());
        kept_whole = backing;
    }
    // The advice's own command in parentheses at the end: "(losetup --sector-size 1024 /dev/loop0)".
    if (const std::size_t opening = rest.rfind(" ("); opening != std::string_view::npos && rest.ends_with(")")) {
        // Skips the 2 characters of " (" and leaves out the last ")", 3 in all: in "abc (xy)" the
        // opening is at 3 and 8 - 3 - 3 = 2 characters remain, "xy".
        const std::string_view inside = rest.substr(opening + 2, rest.size() - opening - 3);
        if (!inside.empty() && (words.advice == inside || words.advice.ends_with("(" + std::string(inside) + ")")))
            rest = rest.substr(0, opening);
    }
    // Splitting waits until both ends are trimmed; otherwise the image's name would be a clause of
    // its own, and the advice's command would stick to the last one.
    std::vector<Clause> clauses = clauses_of(rest);
    // Glued to the backing: " holds 2464 sectors of 512 bytes", or nothing before ": ".
    if (!kept_whole.empty()) {
        // The text is appended before the view is pointed at kept_whole. From here on kept_whole
        // must not change, or the first clause would dangle.
        kept_whole += clauses.front().text;
        clauses.front().text = kept_whole;
    }
    // The first clause is passed over when it holds the backing, so no rule can drop it.
    for (std::size_t i = kept_whole.empty() ? 0 : 1; i < clauses.size(); ++i) {
        Clause& clause = clauses[i];
        // Tried before the rules that drop a clause: one that repeats the cause but explains it in
        // parentheses stays, cut down to the explanation.
        if (const auto inside = cause_explained(clause.text, words.cause))
            clause.text = *inside;
        else if ((!words.count.empty() && clause.text == words.count) || words.says_the_cause_again(clause.text) ||
                 (!words.advice.empty() && clause.text == words.advice))
            clause.kept = false;
    }
    // Each kept clause with the separator that followed it, but the last.
    std::string detail;
    // The separator comes from the last clause kept, not from one dropped in between. With A
    // followed by ": ", a dropped B followed by "; ", and then C, the result is "A: C".
    std::string_view separator;
    for (const Clause& clause : clauses) {
        if (!clause.kept) continue;
        if (!detail.empty()) detail += separator;
        detail += clause.text;
        separator = clause.separator;
    }
    return detail;
}

// The pattern must be in the language of the reason searched, as the count is compared with a
// clause letter by letter. An empty result tells detail_of that there is no count to look for.
std::string tracks_count(const ImagerOutcome& outcome, const char* pattern) {
    if (!outcome.partly_written()) return {};
    return host_format(pattern, {std::to_string(outcome.tracks_written), std::to_string(outcome.tracks_total)});
}

}  // namespace

std::string outcome_detail(const ImagerOutcome& outcome, std::string_view image, std::string_view backing) {
    // The English reason is matched against the English cause, advice and patterns; mixing in
    // local words would leave the repetitions standing.
    DetailWords words{outcome.reason,
                      outcome.cause,
                      outcome.advice,
                      host_format(kDriveNamed, {outcome.drive, backing}),
                      tracks_count(outcome, kTracksCount),
                      [&](std::string_view clause) { return says_the_cause_again(clause, outcome.cause); }};
    return detail_of(outcome, image, backing, words);
}

std::string local_outcome_detail(const ImagerOutcome& outcome, std::string_view image, std::string_view backing) {
    // Without a local reason there is no local detail. The English one is not put in its place,
    // which leaves that choice to the caller.
    if (outcome.reason_local.empty()) return {};
    // The English reason's clauses that say the cause again, in the user's language.
    std::vector<std::string> again;
    // says_the_cause_again knows only the English form "the ... is ...". So the repeating clauses
    // are found in the English reason, translated one by one, and later compared whole with the
    // clauses of the local reason.
    for (const Clause& clause : clauses_of(outcome.reason))
        if (says_the_cause_again(clause.text, outcome.cause)) again.emplace_back(host_words(clause.text));
    DetailWords words{
        outcome.reason_local,
        outcome.cause_local.empty() ? outcome.cause : outcome.cause_local,
        outcome.advice_local.empty() ? outcome.advice : outcome.advice_local,
        host_format(host_words(kDriveNamed), {outcome.drive, backing}),
        tracks_count(outcome, host_words(kTracksCount)),
        [&](std::string_view clause) { return std::find(again.begin(), again.end(), clause) != again.end(); }};
    return detail_of(outcome, image, backing, words);
}

void add_local_words(ImagerOutcome& outcome) {
    const auto local = [](const std::string& english, std::string& words) {
        // Words already there are kept, so calling this again does not replace them.
        if (!words.empty()) return;
        const std::string_view found = host_words(english);
        // Text that comes back the same as the English is not stored. The local field then stays
        // empty, and outcome_line leaves it out.
        if (found != english) words = found;
    };
    local(outcome.cause, outcome.cause_local);
    local(outcome.advice, outcome.advice_local);
    local(outcome.unverified, outcome.unverified_local);
}

// Writes the fields that parsed reads, and a new name needs a branch there to have any effect.
// Cause, advice and reason are written even when empty, but parsed refuses a line with an empty
// cause, so the caller has to set one.
std::string outcome_line(const ImagerOutcome& outcome) {
    std::string line(outcome.check ? kCheckTag : kTag);
    const auto field = [&](std::string_view name, std::string_view value) {
        line += '\t';
        line += name;
        line += '=';
        // Cut first and escaped afterwards, so that the cut cannot fall inside an escape such as
        // "\x1B" and make the line unreadable.
        line += escaped(at_most(value, name == "reason" || name == "reason-local" ? kReasonBytes
                                       : name == "image"                          ? kOutcomeImageBytes
                                                                                  : kFieldBytes));
    };
    // One of the two is written, never both: parsed sets the status to -1 itself when it meets a
    // signal.
    if (outcome.signal > 0)
        field("signal", std::to_string(outcome.signal));
    else
        field("status", std::to_string(outcome.status));
    field("cause", outcome.cause);
    field("advice", outcome.advice);
    field("reason", outcome.reason);
    // A negative total means that no count is known, and the field is left out.
    if (outcome.tracks_total >= 0)
        field("tracks", std::to_string(outcome.tracks_written) + "/" + std::to_string(outcome.tracks_total));
    for (const VerifiedText& text : kVerifiedTexts)
        if (text.verified == outcome.verified) field("verified", text.text);
    if (!outcome.read_as.empty()) field("read-as", outcome.read_as);
    if (outcome.whole) field("whole", "yes");
    if (!outcome.unverified.empty()) field("unverified", outcome.unverified);
    if (!outcome.image.empty()) field("image", outcome.image);
    if (!outcome.drive.empty()) field("drive", outcome.drive);
    // Last, so that the line is the same in every language up to them.
    if (!outcome.cause_local.empty()) field("cause-local", outcome.cause_local);
    if (!outcome.advice_local.empty()) field("advice-local", outcome.advice_local);
    if (!outcome.unverified_local.empty()) field("unverified-local", outcome.unverified_local);
    if (!outcome.reason_local.empty()) field("reason-local", outcome.reason_local);
    return line + "\n";
}

std::optional<ImagerOutcome> parse_outcome_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a line cut short is no line
    // Only the first line is read; whatever follows its newline is ignored. A check's line gives
    // nullopt here because of its tag.
    return parsed(text.substr(0, end), false);
}

std::optional<ImagerOutcome> parse_check_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    // The counterpart for a check: a write's line is refused, and the outcome comes back with
    // `check` set.
    return parsed(text.substr(0, end), true);
}

}  // namespace velnosta
