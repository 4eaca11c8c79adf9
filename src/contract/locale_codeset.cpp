/*
 * Works out which locale the environment names, which character set the program writes in, and
 * which command would build a given locale. The variable lookups share first_set; locale_codeset
 * takes the name for characters, answers from the name alone where it says UTF-8, and otherwise
 * loads the locale and asks the C library. Codeset names are compared through normalised_codeset,
 * so case and punctuation do not count. locale_generated and localedef_step work on a name the
 * caller gives and leave the process's own locale as it is.
 */
#include "contract/locale_codeset.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "contract/sjis.h"

namespace velnosta {

namespace {

constexpr const char* kCharacterVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
constexpr const char* kMessagesVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// The first of the variables that is set and not empty: its name and value.
std::pair<std::string_view, std::string> first_set(std::span<const char* const> variables) {
    for (const char* variable : variables)
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return {variable, value};
    return {"LANG", {}};
}

// Compared as glibc normalises codeset names: letters and digits only, case folded.
std::string normalised_codeset(std::string_view codeset) {
    std::string normalised;
    for (const char c : codeset)
        if (std::isalnum(static_cast<unsigned char>(c)))
            normalised += char(std::tolower(static_cast<unsigned char>(c)));
    return normalised;
}

// Where the locales package keeps what localedef builds from.
constexpr std::string_view kLocaleSources = "/usr/share/i18n/locales/";
constexpr std::string_view kCharacterMaps = "/usr/share/i18n/charmaps";

// The character map a codeset is named by ("EUC-JP" for "eucJP"), as
// glibc matches them: by the normalised name; "" where there is none.
std::string character_map(std::string_view codeset) {
    const std::string wanted = normalised_codeset(codeset);
    std::error_code error;
    // With the error code given, a directory that cannot be opened yields an end iterator: the
    // loop does not run and the result is "".
    for (const auto& entry : std::filesystem::directory_iterator(std::string(kCharacterMaps), error)) {
        std::string map = entry.path().filename().string();
        // Map files may be stored compressed, so "EUC-JP.gz" is compared as "EUC-JP". The file's
        // spelling is returned, not the caller's, since localedef is to be given the map's own
        // name.
        if (map.ends_with(".gz")) map.resize(map.size() - 3);
        if (normalised_codeset(map) == wanted) return map;
    }
    return {};
}

}  // namespace

std::string character_locale_name() { return first_set(kCharacterVariables).second; }
std::string_view character_locale_variable() { return first_set(kCharacterVariables).first; }
std::string messages_locale_name() { return first_set(kMessagesVariables).second; }
std::string_view messages_locale_variable() { return first_set(kMessagesVariables).first; }

bool is_c_locale(std::string_view name) {
    return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.") || name.starts_with("POSIX.");
}

std::optional<std::string> codeset_in_name(std::string_view locale_name) {
    // language[_territory][.codeset][@modifier]
    const std::string_view before_modifier = locale_name.substr(0, locale_name.find('@'));
    const std::size_t dot = before_modifier.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    if (normalised_codeset(before_modifier.substr(dot + 1)) == "utf8") return "UTF-8";
    return std::nullopt;
}

std::string written_codeset(const std::optional<std::string>& loaded) {
    // "ansix341968" is "ANSI_X3.4-1968" after normalising, the name glibc gives the C locale's
    // ASCII.
    if (!loaded || normalised_codeset(*loaded) == "ansix341968") return "UTF-8";
    return *loaded;
}

const std::string& locale_codeset() {
    // Worked out at the first call and kept, so a later change of the environment has no effect.
    // Where the name does not say UTF-8, this also sets the process's LC_CTYPE, which nl_langinfo
    // needs in order to answer for that locale.
    static const std::string codeset = [] {
        if (auto named = codeset_in_name(character_locale_name())) return *named;
        if (std::setlocale(LC_CTYPE, "") == nullptr) return written_codeset(std::nullopt);
        return written_codeset(std::string(nl_langinfo(CODESET)));
    }();
    return codeset;
}

bool codeset_shows_system_texts(const std::string& codeset) {
    return normalised_codeset(codeset) == "utf8" || converts_without_loss(kSystemTextProbe, codeset.c_str());
}

bool locale_generated(const std::string& name) {
    // newlocale makes a separate object, so asking does not switch the running program's locale as
    // setlocale would. It must be freed again once it is found.
    const locale_t locale = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, name.c_str(), locale_t(nullptr));
    if (locale == locale_t(nullptr)) return false;
    freelocale(locale);
    return true;
}

std::string localedef_step(std::string_view name) {
    // language[_territory][.codeset][@modifier]: the source is the name
    // without its codeset, the character map the codeset (UTF-8 where none).
    const std::size_t at = name.find('@');
    const std::string_view modifier = at == std::string_view::npos ? "" : name.substr(at);
    const std::string_view before_modifier = name.substr(0, at);
    const std::size_t dot = before_modifier.find('.');
    // "de_DE.ISO-8859-15@euro" gives the source "de_DE@euro" and the codeset "ISO-8859-15"; the
    // modifier stays because it is part of the source's file name.
    const std::string source = std::string(before_modifier.substr(0, dot)) + std::string(modifier);
    // The name goes into a path and a command line, so one with a space, a quote or a slash is
    // answered with "" before either is made.
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '@' && c != '.') return {};
    struct stat status {};
    if (source.empty() || ::stat((std::string(kLocaleSources) + source).c_str(), &status) != 0) return {};
    const std::string charmap =
        character_map(dot == std::string_view::npos ? "UTF-8" : before_modifier.substr(dot + 1));
    if (charmap.empty()) return {};
    return "localedef -i " + source + " -f " + charmap + " " + std::string(name);
}

}  // namespace velnosta
