// The host's own words in the user's language: the catalogue found beside the
// program, looked up in the messages locale alone and English wherever it
// cannot be; patterns filled in a translation's own order; the imager's words
// on the screen in Shift-JIS whatever the locale's codeset, and row 25's
// room held in Japanese.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "contract/drive_state.h"
#include "contract/exit_status.h"
#include "contract/host_words.h"
#include "contract/locale_codeset.h"
#include "contract/message_catalogue.h"
#include "contract/outcome_line.h"
#include "contract/sjis.h"
#include "support/test_support.h"
#include "tools/write_outcome.h"

namespace velnosta {
namespace {

using testing::TempDir;

TEST(HostFormat, FillsEachNumberedPlaceWithItsPart) {
    const struct {
        const char* pattern;
        const char* filled;
    } cases[] = {
        {"%1$s to %2$s", "A.HDM to a:"},
        {"%2$s に %1$s", "a: に A.HDM"},  // a translation's own order
        {"%1$s, %1$s", "A.HDM, A.HDM"},
        {"100%% of %1$s", "100% of A.HDM"},
        // What is no place of a part stays as it is: a catalogue can misplace words, never read past them.
        {"%3$s", "%3$s"},
        {"%0$s", "%0$s"},
        {"%s and %d", "%s and %d"},
        {"%1$d", "%1$d"},
        {"%1$", "%1$"},
        {"ends in %", "ends in %"},
        {"%99999999999999999999$s", "%99999999999999999999$s"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(host_format(c.pattern, {"A.HDM", "a:"}), c.filled) << c.pattern;
    // A part is never read as a pattern.
    EXPECT_EQ(host_format("%1$s", {"%2$s"}), "%2$s");
}

TEST(CatalogueDirectory, TheFirstPlaceThatIsThereElseTheFirstOne) {
    const TempDir prefix;
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "build/locale");
    const std::string velnosta = prefix / "bin/velnosta";
    // Installed: share/locale of the prefix; where there is none, still that
    // place, never the system's own directory with another install's catalogue.
    EXPECT_EQ(catalogue_directory(velnosta, {"../share/locale", "locale"}), prefix / "share/locale");
    std::filesystem::create_directories(prefix / "share/locale");
    EXPECT_EQ(catalogue_directory(velnosta, {"../share/locale", "locale"}), prefix / "share/locale");
    // The build tree: its own locale directory.
    EXPECT_EQ(catalogue_directory(prefix / "build/velnosta", {"../x/share/locale", "locale"}), prefix / "build/locale");
    EXPECT_EQ(
        catalogue_directory(prefix / "build/libexec/velnosta/velnosta-imager", {"../../share/locale", "../../locale"}),
        prefix / "build/locale");
    EXPECT_EQ(catalogue_directory("velnosta", {"locale"}), "") << "no directory to go from";
}

// The tests bind the build's catalogues and set the locale themselves; each
// leaves the process bound to none, and its environment as it found it.
class HostWords : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef VELNOSTA_HAVE_CATALOGUES
        GTEST_SKIP() << "msgfmt (Debian: gettext) was not found when the build was configured: no catalogue was made";
#endif
        if (!locale_generated("ja_JP.UTF-8"))
            GTEST_SKIP() << "the locale ja_JP.UTF-8 is not generated here (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)";
        if (!codeset_shows_system_texts(locale_codeset()))
            GTEST_SKIP() << "this test process's character set, " << locale_codeset() << ", cannot show Japanese";
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) ::unsetenv(variable);
    }
    void TearDown() override { bind_host_words("/nonexistent"); }

    static void speak(const char* lc_all, const char* lc_messages, const char* lang,
                      const std::string& catalogues = VELNOSTA_LOCALE_BUILD_DIR) {
        for (const auto& [variable, value] :
             {std::pair{"LC_ALL", lc_all}, {"LC_MESSAGES", lc_messages}, {"LANG", lang}})
            if (*value != '\0')
                ::setenv(variable, value, 1);
            else
                ::unsetenv(variable);
        bind_host_words(catalogues);
    }

    testing::SavedEnvironment saved_{"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
};

TEST_F(HostWords, JapaneseOnlyWhereTheMessagesLocaleIsJapanese) {
    const struct {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        bool japanese;
    } cases[] = {
        {"", "", "ja_JP.UTF-8", true},
        {"", "ja_JP.UTF-8", "C.UTF-8", true},  // the messages' own category
        {"ja_JP.UTF-8", "C", "C", true},
        {"C.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", false},  // LC_ALL first
        {"", "C", "ja_JP.UTF-8", false},
        {"", "", "C", false},
        {"", "", "POSIX", false},
        {"", "", "", false},
        {"", "", "ja_JP.NOT-GENERATED", false},  // a locale not here is English
    };
    for (const auto& c : cases) {
        speak(c.lc_all, c.lc_messages, c.lang);
        SCOPED_TRACE(std::string("LC_ALL=") + c.lc_all + " LC_MESSAGES=" + c.lc_messages + " LANG=" + c.lang);
        EXPECT_STREQ(_("write-protected"), c.japanese ? "ライト・プロテクト" : "write-protected");
        EXPECT_EQ(host_words(std::string_view("insert a disk")), c.japanese ? "ﾃﾞｨｽｸを入れて下さい" : "insert a disk");
        EXPECT_STREQ(_("words no catalogue has"), "words no catalogue has");
        EXPECT_STREQ(_(""), "") << "never the catalogue's header";
    }
}

TEST_F(HostWords, TheCLibrarysOwnTextsStayEnglish) {
    speak("", "", "ja_JP.UTF-8");
    ASSERT_STREQ(_("write-protected"), "ライト・プロテクト");
    // The reasons the log keeps are made of these: the messages locale is this domain's alone.
    EXPECT_STREQ(std::strerror(EROFS), "Read-only file system");
}

TEST_F(HostWords, AMissingOrDamagedCatalogueGivesEnglish) {
    const TempDir place;
    const std::string catalogue = VELNOSTA_LOCALE_BUILD_DIR "/ja/LC_MESSAGES/velnosta.mo";
    const std::string whole = testing::read_file(catalogue);
    ASSERT_FALSE(whole.empty()) << catalogue;
    std::string not_text = whole;
    const std::string words = "ライト・プロテクト";
    const std::size_t at = not_text.find(words + '\0');
    ASSERT_NE(at, std::string::npos);
    not_text.replace(at, words.size(), std::string(words.size(), '\xFF'));
    const struct {
        const char* name;
        std::string bytes;  // the catalogue's; "" for none
    } cases[] = {
        {"none", ""},
        {"not one at all", std::string(4096, 'x')},
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"its header alone", whole.substr(0, 28)},
        {"words that are no text", not_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = place / c.name;
        std::filesystem::create_directories(directory + "/ja/LC_MESSAGES");
        if (!c.bytes.empty()) testing::write_file(directory + "/ja/LC_MESSAGES/velnosta.mo", c.bytes);
        speak("", "", "ja_JP.UTF-8", directory);
        EXPECT_STREQ(_("write-protected"), "write-protected");
    }
    speak("", "", "ja_JP.UTF-8");
    EXPECT_STREQ(_("write-protected"), "ライト・プロテクト") << "the build's own, bound again";
}

// The C library follows a catalogue's offsets unchecked: a catalogue cut
// short crashed the first lookup (SIGBUS) before it was checked.
TEST(MessageCatalogue, WholeOnlyWhereEveryTableAndStringLiesInsideIt) {
    const std::string whole = testing::read_file(VELNOSTA_LOCALE_BUILD_DIR "/ja/LC_MESSAGES/velnosta.mo");
    ASSERT_GT(whole.size(), 28u);
    EXPECT_TRUE(catalogue_is_whole(whole));
    for (std::size_t cut = 0; cut < whole.size(); cut += 61) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(catalogue_is_whole(whole.substr(0, cut)));
    }
    EXPECT_FALSE(catalogue_is_whole(whole.substr(0, whole.size() - 1)));
    const auto with_word = [&](std::size_t offset, std::uint32_t value) {
        std::string changed = whole;
        for (int i = 0; i < 4; ++i) changed[offset + std::size_t(i)] = char((value >> (8 * i)) & 0xFF);
        return changed;
    };
    const auto word = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t(std::uint8_t(whole[offset + std::size_t(i)])) << (8 * i);
        return value;
    };
    const std::uint32_t count = word(8);
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"another magic number", with_word(0, 0x12345678)},
        {"a revision with tables it does not have", with_word(4, 1)},
        {"more strings than its tables hold", with_word(8, 0x10000000)},
        {"an original string past the end", with_word(word(12) + 4, std::uint32_t(whole.size()))},
        {"a translation longer than the file", with_word(word(16), std::uint32_t(whole.size()))},
        {"a hash table past the end", with_word(24, std::uint32_t(whole.size()))},
        {"a hash entry past the strings", with_word(word(24), count + 1)},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(catalogue_is_whole(c.bytes));
    }
    // The same catalogue in the other byte order holds together too.
    const TempDir place;
    const std::string big_endian = place / "big.mo";
    if (std::system(("msgfmt --endianness=big -o " + big_endian + " " VELNOSTA_SOURCE_DIR "/po/ja.po").c_str()) != 0)
        GTEST_SKIP() << "msgfmt --endianness=big did not run";
    const std::string swapped = testing::read_file(big_endian);
    EXPECT_NE(swapped, whole);
    EXPECT_TRUE(catalogue_is_whole(swapped));
}

// Row 25 holds the imager's words whole beside the shortest image name, in
// Japanese too: each cause with each advice the drive states give it, and
// a count of tracks.
TEST_F(HostWords, RowTwentyFiveHoldsTheJapaneseWords) {
    speak("ja_JP.UTF-8", "", "");
    const auto fits = [](ImagerOutcome told) {
        add_local_words(told);
        const std::string english = outcome_in_few_words(told);
        const std::string japanese = outcome_in_few_words(told, true, screen_wording(true));
        EXPECT_NE(japanese, english) << english;
        EXPECT_LE(japanese.size(), kFewWordsBytes) << sjis_to_utf8(japanese);
        EXPECT_EQ(sjis_to_utf8(japanese).find('?'), std::string::npos) << sjis_to_utf8(japanese);
    };
    for (const DriveStateRow& row : kDriveStates) {
        if (row.state == DriveState::ready) continue;
        for (const std::string_view advice : {row.advice, row.drive_file_advice, row.floppy_driver_advice}) {
            if (advice.empty()) continue;
            ImagerOutcome told;
            told.status = static_cast<int>(row.exit_status);
            told.cause = status_text(row.exit_status);
            told.advice = advice;
            fits(told);
        }
    }
    for (const ExitStatusName& name : kExitStatusNames) {
        if (name.status == ExitStatus::written) continue;
        ImagerOutcome told;
        told.status = static_cast<int>(name.status);
        told.cause = name.text;
        told.tracks_written = 153;
        told.tracks_total = 154;
        fits(told);
    }
    ImagerOutcome written;
    written.cause = "written";
    written.verified = ImagerOutcome::Verified::yes;
    fits(written);
    EXPECT_EQ(sjis_to_utf8(outcome_in_few_words(written, true, screen_wording(false))),
              "書き込みました (ベリファイ済み)");
    // What stands between the name and the words takes no more room in Japanese.
    const std::string between = host_format(sjis(_("%1$s to %2$s %3$s")), {"", "a:", ""});
    EXPECT_NE(between, " to a: ");
    EXPECT_LE(between.size(), kOutcomeDriveWords.size()) << sjis_to_utf8(between);
}

// The imager's words in the user's language come as UTF-8 and reach the
// screen as Shift-JIS whatever codeset the names are in; its English, names
// and all, as the names' codeset reads.
TEST(ScreenWording, TheImagersJapaneseIsShiftJisInEveryLocale) {
    ImagerOutcome told;
    told.status = static_cast<int>(ExitStatus::write_protected);
    told.cause = "write-protected";
    told.advice = "remove the write protection";
    told.cause_local = "ライト・プロテクト";
    told.advice_local = "ライト・プロテクトを外して下さい";
    told.reason = "\x95\x5C.HDM: drive a: (/dev/loop1): the disk is write-protected";
    for (const bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "UTF-8 names" : "Shift-JIS names");
        EXPECT_EQ(outcome_in_few_words(told, true, screen_wording(utf8)),
                  sjis("ライト・プロテクト") + ": " + sjis("ライト・プロテクトを外して下さい"));
        EXPECT_EQ(outcome_in_few_words(told, false, screen_wording(utf8)), sjis("ライト・プロテクト"));
    }
    // The English reason: a Shift-JIS name kept whole where names are Shift-JIS.
    EXPECT_NE(outcome_in_full_words(told, screen_wording(false)).find("(\x95\x5C.HDM: drive a:"), std::string::npos);
    // Words only in English stay English, and the log's wording never takes the others.
    told.advice_local.clear();
    EXPECT_EQ(outcome_in_few_words(told, true, screen_wording(true)),
              sjis("ライト・プロテクト") + ": remove the write protection");
    EXPECT_EQ(outcome_in_few_words(told), "write-protected: remove the write protection");
}

}  // namespace
}  // namespace velnosta
