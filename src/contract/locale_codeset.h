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
// The variable that names it ("LC_ALL", "LC_CTYPE", "LANG"); "LANG" when none does.
std::string_view character_locale_variable();

// The same for messages: LC_ALL, else LC_MESSAGES, else LANG.
std::string messages_locale_name();
std::string_view messages_locale_variable();
// C and POSIX, in any codeset: the programs' own English.
bool is_c_locale(std::string_view name);

// "UTF-8" when the locale's name says its codeset is UTF-8 ("C.UTF-8",
// "en_US.utf8", "ja_JP.UTF-8@cjknarrow"); nullopt when the name says
// nothing of it or names another.
std::optional<std::string> codeset_in_name(std::string_view locale_name);

// The codeset a program writes in, from what the loaded locale says of its
// own (nullopt: the locale is not generated here). The C locale's ASCII and
// a locale that is not there are taken as UTF-8, as in C.UTF-8: what a
// fresh system, a container or an ssh session without LANG runs in is a
// UTF-8 terminal, and ASCII would show every Japanese text as "?".
std::string written_codeset(const std::optional<std::string>& loaded);

// The locale's codeset, worked out once. A locale named for UTF-8 is not
// loaded: loading its character tables takes longer than the rest of the
// start-up, and they would only answer what the name says. Any other locale
// is loaded and asked.
const std::string& locale_codeset();

// Half-width kana, a kanji and the box characters: what the screen shows
// of the system's texts at the least.
inline constexpr std::string_view kSystemTextProbe = "ｱ漢─│┌";
// Whether the codeset shows every character of the probe.
bool codeset_shows_system_texts(const std::string& codeset);

// Whether the C library has the locale (built with localedef or locale-gen).
bool locale_generated(const std::string& name);
// The command that builds the locale `name` from the system's locale
// sources ("localedef -i ja_JP -f UTF-8 ja_JP.UTF-8"); "" where the system
// has no source for it.
std::string localedef_step(std::string_view name);

}  // namespace velnosta
