// Which character set the terminal is taken to use, from the locale's name,
// and what the locale rules make of the C locale and of one not generated.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "contract/sjis.h"
#include "host/terminal_codeset.h"
#include "host/terminal_width.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

TEST(TerminalCodeset, OnlyANameThatSaysUtf8IsTakenAtItsWord) {
    const struct {
        const char* name;
        std::optional<std::string> codeset;
    } cases[] = {
        {"C.UTF-8", "UTF-8"},
        {"en_US.utf8", "UTF-8"},
        {"ja_JP.UTF-8@cjknarrow", "UTF-8"},
        {"de_DE.Utf_8", "UTF-8"},
        {"ja_JP.eucJP", std::nullopt},
        {"ja_JP", std::nullopt},  // its codeset is the locale's own, to be asked
        {"C", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"de_DE@euro.utf8", std::nullopt},  // the modifier comes last; this is no codeset
        {"xx.UTF-16", std::nullopt},
        {"xx.utf8x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(codeset_in_name(c.name), c.codeset) << c.name;
}

// The columns a Shift-JIS character takes in the plain lines after the end,
// by the terminal's codeset and how wide it draws the ambiguous characters:
// the width the lines are broken to counts them so.
TEST(TerminalCodeset, EachCharacterOfThePlainLinesTakesTheColumnsTheTerminalGivesIt) {
    const struct {
        const char* character;  // UTF-8, written as Shift-JIS
        const char* codeset;
        AmbiguousWidth ambiguous;
        int columns;
    } cases[] = {
        {"a", "UTF-8", AmbiguousWidth::narrow, 1},
        {"ﾄ", "UTF-8", AmbiguousWidth::wide, 1},
        {"書", "UTF-8", AmbiguousWidth::narrow, 2},
        {"○", "UTF-8", AmbiguousWidth::narrow, 1},
        {"○", "UTF-8", AmbiguousWidth::wide, 2},
        {"○", "EUC-JP", AmbiguousWidth::narrow, 2},
        {"ﾄ", "EUC-JP", AmbiguousWidth::narrow, 1},
        {"書", "ISO-8859-1", AmbiguousWidth::narrow, 1},  // shown as its one-column replacement
    };
    for (const auto& c : cases)
        EXPECT_EQ(shift_jis_columns(sjis(c.character), c.codeset, c.ambiguous), c.columns)
            << c.character << " in " << c.codeset;
}

// The C locale's ASCII and a locale not generated here are written in as
// UTF-8; any other codeset as the locale names it.
TEST(TerminalCodeset, TheCLocaleAndALocaleNotGeneratedAreTakenAsUtf8) {
    const struct {
        std::optional<std::string> loaded;
        std::string written;
    } cases[] = {
        {std::nullopt, "UTF-8"},    {"ANSI_X3.4-1968", "UTF-8"}, {"UTF-8", "UTF-8"},
        {"SHIFT_JIS", "SHIFT_JIS"}, {"EUC-JP", "EUC-JP"},        {"ISO-8859-1", "ISO-8859-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(written_codeset(c.loaded), c.written) << c.loaded.value_or("not generated");
    // What shows the screen's Japanese: half-width kana, kanji and the box characters, each.
    for (const char* codeset : {"UTF-8", "SHIFT_JIS", "EUC-JP", "CP932"})
        EXPECT_TRUE(codeset_shows_system_texts(codeset)) << codeset;
    for (const char* codeset : {"ISO-8859-1", "KOI8-R", "ANSI_X3.4-1968", "EUC-KR", "no such codeset"})
        EXPECT_FALSE(codeset_shows_system_texts(codeset)) << codeset;
}

TEST(TerminalCodeset, TheStepThatMakesALocaleNamesItsSourceAndCharacterMap) {
    if (!std::filesystem::exists("/usr/share/i18n/locales/ja_JP") ||
        !std::filesystem::exists("/usr/share/i18n/charmaps/EUC-JP.gz"))
        GTEST_SKIP() << "the locale sources are not installed (Debian: locales)";
    const struct {
        const char* name;
        const char* step;
    } cases[] = {
        {"ja_JP.UTF-8", "localedef -i ja_JP -f UTF-8 ja_JP.UTF-8"},
        {"ja_JP.utf8", "localedef -i ja_JP -f UTF-8 ja_JP.utf8"},
        {"ja_JP.eucJP", "localedef -i ja_JP -f EUC-JP ja_JP.eucJP"},  // the character map by glibc's name for it
        {"ja_JP", "localedef -i ja_JP -f UTF-8 ja_JP"},
        {"xx_YY.UTF-8", ""},         // no source
        {"ja_JP.NO-SUCH-MAP", ""},   // no character map
        {"ja_JP.UTF-8;rm -rf", ""},  // a name that is none: no command from it
        {"../ja_JP.UTF-8", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(localedef_step(c.name), c.step) << c.name;
}

class LocaleEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(variable);
    }
    testing::SavedEnvironment saved_{"LC_ALL", "LC_CTYPE", "LANG"};
};

TEST_F(LocaleEnvironment, LcAllThenLcCtypeThenLangAndEmptyOnesSkipped) {
    EXPECT_EQ(character_locale_name(), "");
    setenv("LANG", "ja_JP.eucJP", 1);
    EXPECT_EQ(character_locale_name(), "ja_JP.eucJP");
    setenv("LC_CTYPE", "C.UTF-8", 1);
    EXPECT_EQ(character_locale_name(), "C.UTF-8");
    setenv("LC_ALL", "", 1);
    EXPECT_EQ(character_locale_name(), "C.UTF-8") << "an empty LC_ALL is as good as none";
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(character_locale_name(), "C");
}

}  // namespace
}  // namespace velnosta
