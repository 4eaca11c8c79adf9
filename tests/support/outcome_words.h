#pragma once
// The check every test of the imaging program makes of what it tells
// velnosta: row 25 shows the cause, a track count and the advice whole
// beside the shortest image name, in English and in Japanese.

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <optional>
#include <string>

#include "contract/host_words.h"
#include "contract/outcome_line.h"
#include "contract/sjis.h"

namespace velnosta::testing {

// The build's catalogue's Japanese for `english` as a whole message, in
// Shift-JIS as row 25 shows it; nullopt where the catalogue has none (words
// with parts, outside text), where the build made no catalogue or where
// ja_JP.UTF-8 is not generated here. Looked up in a locale of its own, so
// that the test's own words stay in its locale.
inline std::optional<std::string> japanese_on_row_twenty_five(const std::string& english) {
#ifdef VELNOSTA_HAVE_CATALOGUES
    static const locale_t japanese = [] {
        bindtextdomain(kTextDomain, VELNOSTA_LOCALE_BUILD_DIR);
        bind_textdomain_codeset(kTextDomain, "UTF-8");
        return newlocale(LC_MESSAGES_MASK, "ja_JP.UTF-8", locale_t(nullptr));
    }();
    if (japanese != locale_t(nullptr) && !english.empty()) {
        const locale_t before = uselocale(japanese);
        const char* words = dgettext(kTextDomain, english.c_str());
        uselocale(before);
        // Not found, gettext gives back the very key it was given.
        if (words != nullptr && words != english.c_str()) return sjis(words);
    }
#endif
    return std::nullopt;
}

inline void expect_words_fit_row_twenty_five(const ImagerOutcome& told) {
    const std::string words = outcome_in_few_words(told);
    EXPECT_LE(words.size(), kFewWordsBytes) << words;
    // The same in Japanese, where the imager gave its words in the user's
    // language or the catalogue has them whole: the catalogue's words keep
    // the room the English keeps. Words with outside text in them (a path,
    // a command) the English check holds.
    bool in_catalogue = true;
    const auto japanese = [&](const std::string& english) {
        std::optional<std::string> found = japanese_on_row_twenty_five(english);
        in_catalogue = in_catalogue && found.has_value();
        return found.value_or(english);
    };
    const Wording wording{[&](const char* english) { return japanese(english); },
                          [&](const std::string& english, const std::string& local) {
                              if (english.empty()) return english;
                              return local.empty() ? japanese(english) : sjis(local);
                          }};
    const std::string in_japanese = outcome_in_few_words(told, true, wording);
    if (in_catalogue) {
        EXPECT_LE(in_japanese.size(), kFewWordsBytes) << sjis_to_utf8(in_japanese) << " (" << words << ")";
    }
}

}  // namespace velnosta::testing
