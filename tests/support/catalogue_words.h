#pragma once
// The words a test expects the programs to show in a messages locale: the
// build's catalogue's, looked up as the programs look them up (gettext(1)),
// so that a test of where the words go stands whatever the translation.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "contract/host_words.h"
#include "support/pty.h"
#include "support/terminals.h"
#include "tools/shell_word.h"

namespace velnosta::testing {

inline constexpr const char* kJapaneseLocale = "ja_JP.UTF-8";

inline bool gettext_available() { return !Pty::command_output("command -v gettext").empty(); }

// Why the programs cannot speak `locale` here: the locale not generated, or
// a build without catalogues where it is not English; "" where they can.
inline std::string why_not_in_locale(const std::string& locale) {
    if (!locale_available(locale))
        return "the locale " + locale + " is not generated here (localedef -i ja_JP -f UTF-8 " + locale + ")";
#ifndef VELNOSTA_HAVE_CATALOGUES
    if (locale != "C.UTF-8")
        return "msgfmt (Debian: gettext) was not found when the build was configured: no catalogue";
#endif
    return {};
}

// Whether the Japanese catalogue has a translation of `english`, the same words or others.
inline bool translated(const std::string& english) {
    static const std::string messages = Pty::command_output(
        "msgunfmt " + shell_word(std::string(VELNOSTA_LOCALE_BUILD_DIR) + "/ja/LC_MESSAGES/velnosta.mo") +
        " | msgexec -i - sh -c 'printf \"%s\\0\" \"$MSGEXEC_MSGID\"'");
    return messages.find('\0' + english + '\0') != std::string::npos;
}

// In `locale`: the catalogue's words for `english` (English where it has
// none, noted in `untranslated` where the locale is Japanese), or words
// given here in both languages.
struct CatalogueWords {
    std::string locale;
    std::vector<std::string>* untranslated;

    bool japanese() const { return locale == kJapaneseLocale; }
    std::string operator()(const char* english) const {
        const std::string words =
            Pty::command_output("env -u LANGUAGE -u LC_MESSAGES -u LANG LC_ALL=" + shell_word(locale) +
                                " TEXTDOMAINDIR=" + shell_word(VELNOSTA_LOCALE_BUILD_DIR) + " gettext -d velnosta -- " +
                                shell_word(english));
        if (japanese() && words == english && !translated(english) &&
            std::find(untranslated->begin(), untranslated->end(), english) == untranslated->end())
            untranslated->push_back(english);
        return words;
    }
    std::string operator()(const char* pattern, std::initializer_list<std::string_view> parts) const {
        return host_format((*this)(pattern), parts);
    }
    const char* either(const char* in_japanese, const char* in_english) const {
        return japanese() ? in_japanese : in_english;
    }
};

// Marks the test skipped, naming them, where the catalogue has no Japanese
// yet for words it showed in English; what it checked stands.
inline void skip_if_untranslated(const std::vector<std::string>& untranslated) {
    if (untranslated.empty()) return;
    std::string list;
    for (const std::string& english : untranslated) list += "\n  " + english;
    GTEST_SKIP() << "po/ja.po has no Japanese yet for:" << list;
}

}  // namespace velnosta::testing
