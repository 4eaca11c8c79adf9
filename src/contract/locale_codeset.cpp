#include "contract/locale_codeset.h"

#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstdlib>

namespace velnosta {

std::string character_locale_name() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
    return {};
}

std::optional<std::string> codeset_in_name(std::string_view locale_name) {
    // language[_territory][.codeset][@modifier]
    const std::string_view before_modifier = locale_name.substr(0, locale_name.find('@'));
    const std::size_t dot = before_modifier.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view codeset = before_modifier.substr(dot + 1);
    // Compared as glibc normalises codeset names: letters and digits only, case folded.
    std::string normalised;
    for (const char c : codeset)
        if (std::isalnum(static_cast<unsigned char>(c)))
            normalised += char(std::tolower(static_cast<unsigned char>(c)));
    if (normalised == "utf8") return "UTF-8";
    return std::nullopt;
}

const std::string& locale_codeset() {
    static const std::string codeset = [] {
        if (auto named = codeset_in_name(character_locale_name())) return *named;
        std::setlocale(LC_CTYPE, "");
        return std::string(nl_langinfo(CODESET));
    }();
    return codeset;
}

}  // namespace velnosta
