#include "contract/host_words.h"

#include <libintl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "contract/locale_codeset.h"
#include "contract/message_catalogue.h"
#include "contract/sjis.h"

namespace velnosta {

namespace {

// The messages locale, loaded for this domain's lookups alone (uselocale
// around each one), never set for the process: strerror and the rest of the
// C library keep speaking English.
struct MessagesLocale {
    bool decided = false;
    locale_t locale = locale_t(nullptr);
    // Where the domain is bound; its catalogues are checked once, at the first lookup.
    std::string directory;
};

MessagesLocale& messages() {
    static MessagesLocale chosen;
    return chosen;
}

// Loaded at the first lookup: a run that looks nothing up loads nothing.
locale_t messages_locale() {
    MessagesLocale& chosen = messages();
    if (!chosen.decided) {
        chosen.decided = true;
        const std::string name = messages_locale_name();
        // A locale not generated here is none: English; and so is a catalogue
        // that does not hold together, which a lookup would crash on.
        if (!is_c_locale(name) && (chosen.directory.empty() || catalogues_are_whole(chosen.directory, kTextDomain)))
            chosen.locale = newlocale(LC_MESSAGES_MASK, name.c_str(), locale_t(nullptr));
    }
    return chosen.locale;
}

const char* looked_up(const char* english) {
    if (*english == '\0') return english;  // "" would be the catalogue's header
    const locale_t locale = messages_locale();
    if (locale == locale_t(nullptr)) return english;
    const locale_t before = uselocale(locale);
    const char* words = dgettext(kTextDomain, english);
    uselocale(before);
    // A damaged catalogue can give nothing, or bytes that are no text; and
    // words the terminal would show as "?" say less than the English.
    if (words == english || words == nullptr || *words == '\0' ||
        !converts_without_loss(words, locale_codeset().c_str()))
        return english;
    return words;
}

}  // namespace

void bind_host_words(const std::string& directory) {
    bindtextdomain(kTextDomain, directory.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    MessagesLocale& chosen = messages();
    if (chosen.locale != locale_t(nullptr)) freelocale(chosen.locale);
    chosen = {};
    chosen.directory = directory;
}

std::string catalogue_directory(std::string_view executable_path, std::initializer_list<std::string_view> places) {
    const std::size_t slash = executable_path.rfind('/');
    if (slash == std::string_view::npos || places.size() == 0) return {};
    const std::filesystem::path directory(std::string(executable_path.substr(0, slash)));
    std::string first;
    for (const std::string_view place : places) {
        std::string candidate = (directory / std::string(place)).lexically_normal().string();
        if (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
        std::error_code error;
        if (std::filesystem::is_directory(candidate, error)) return candidate;
        if (first.empty()) first = std::move(candidate);
    }
    return first;
}

void bind_host_words_beside_executable(std::initializer_list<std::string_view> places) {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || path[0] != '/') return;
    const std::string directory = catalogue_directory(std::string_view(path, std::size_t(length)), places);
    if (!directory.empty()) bind_host_words(directory);
}

const char* host_words(const char* english) { return looked_up(english); }

std::string_view host_words(std::string_view english) {
    const std::string key(english);
    const char* words = looked_up(key.c_str());
    return words == key.c_str() ? english : std::string_view(words);
}

// By hand: GCC 12's library has no std::format, and printf with a
// translated pattern is undefined wherever a catalogue's conversions differ
// from the program's. Parts are strings alone, so a catalogue can only
// misplace words.
std::string host_format(std::string_view pattern, std::initializer_list<std::string_view> parts) {
    return host_format(pattern, std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::string host_format(std::string_view pattern, std::span<const std::string_view> parts) {
    std::string text;
    text.reserve(pattern.size() + 32);
    for (std::size_t at = 0; at < pattern.size();) {
        if (pattern[at] != '%') {
            text += pattern[at++];
            continue;
        }
        if (at + 1 < pattern.size() && pattern[at + 1] == '%') {
            text += '%';
            at += 2;
            continue;
        }
        std::size_t end = at + 1;
        while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9') ++end;
        std::size_t number = 0;
        const auto [stop, error] = std::from_chars(pattern.data() + at + 1, pattern.data() + end, number);
        if (error == std::errc() && stop == pattern.data() + end && number >= 1 && number <= parts.size() &&
            pattern.substr(end, 2) == "$s") {
            text += parts[number - 1];
            at = end + 2;
        } else {
            text += pattern[at++];
        }
    }
    return text;
}

std::string locale_words(std::string_view utf8) {
    const std::string& codeset = locale_codeset();
    if (codeset == "UTF-8") return std::string(utf8);
    return utf8_to_codeset(utf8, codeset.c_str());
}

Said::Said(std::string outside) : english(std::move(outside)) {
    const std::string& codeset = locale_codeset();
    local = codeset == "UTF-8" ? english : codeset_to_utf8(english, codeset.c_str());
}

std::ostream& operator<<(std::ostream& out, const Said& said) { return out << said.english; }

Said& Said::operator+=(const Said& more) {
    english += more.english;
    local += more.local;
    return *this;
}

Said say(const char* english) {
    Said said;
    said.english = english;
    said.local = host_words(english);
    return said;
}

Said say(const char* pattern, std::initializer_list<Said> parts) {
    std::vector<std::string_view> english;
    std::vector<std::string_view> local;
    for (const Said& part : parts) {
        english.push_back(part.english);
        local.push_back(part.local);
    }
    Said said;
    said.english = host_format(pattern, english);
    said.local = host_format(host_words(pattern), local);
    return said;
}

namespace {
// TRANSLATORS: the items of a list before its last: "zolka, dcp".
constexpr const char* kListComma = N_("%1$s, %2$s");
// TRANSLATORS: a list's last item after the others: "zolka, dcp or dcu".
constexpr const char* kListOr = N_("%1$s or %2$s");
// TRANSLATORS: a list's last item after the others: "ufiformat and setfdprm".
constexpr const char* kListAnd = N_("%1$s and %2$s");
}  // namespace

Said listed(const std::vector<Said>& items, ListEnd end) {
    Said list;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == 0)
            list = items[i];
        else
            list = say(i + 1 < items.size() ? kListComma : end == ListEnd::or_ ? kListOr : kListAnd, {list, items[i]});
    }
    return list;
}

}  // namespace velnosta
