// Which character set the terminal is taken to use, from the locale's name.

#include <gtest/gtest.h>

#include <cstdlib>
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
