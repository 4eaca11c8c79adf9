#pragma once
// The character set of the locale, which both programs write their lines and
// show outside names in.

#include <optional>
#include <string>
#include <string_view>

namespace velnosta {

// The locale the environment names for characters: LC_ALL, else LC_CTYPE,
// else LANG, the first that is set and not empty; "" when none is.
std::string character_locale_name();

// "UTF-8" when the locale's name says its codeset is UTF-8 ("C.UTF-8",
// "en_US.utf8", "ja_JP.UTF-8@cjknarrow"); nullopt when the name says
// nothing of it or names another.
std::optional<std::string> codeset_in_name(std::string_view locale_name);

// The locale's codeset, worked out once. A locale named for UTF-8 is not
// loaded: loading its character tables takes longer than the rest of the
// start-up, and they would only answer what the name says. Any other locale
// is loaded and asked.
const std::string& locale_codeset();

}  // namespace velnosta
