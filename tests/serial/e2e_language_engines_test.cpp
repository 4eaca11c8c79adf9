// The host's Japanese words in terminals of the other Japanese encodings:
// in GNU screen in Shift-JIS and in EUC-JP, row 25 after a failed write and
// the lines after the end (the write's, the tally's) say it as they are
// written; the log stays English.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "contract/sjis.h"
#include "support/e2e.h"
#include "support/terminals.h"
#include "support/write_protected_file.h"

namespace velnosta::e2e {
namespace {

constexpr std::size_t k2hdBytes = 77 * 2 * 8 * 1024;

// A text as GNU screen's hardcopy writes it: a column a byte, a double-byte
// character as its two JIS bytes, a half-width katakana as its one.
std::string hardcopy_form(const std::string& utf8) {
    std::string form;
    for (const char c : utf8_to_codeset(utf8, "EUC-JP")) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x8E) continue;  // EUC-JP's lead of a half-width katakana
        form += static_cast<char>(byte & 0x7F);
    }
    return form;
}

std::string without_blanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

struct EncodingCase {
    const char* name;
    const char* screen_encoding;
    const char* locale;
    friend void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.locale; }
};

class ScreenWords : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(ScreenWords, RowTwentyFiveAndTheLineAfterTheEndInJapanese) {
    const EncodingCase& c = GetParam();
    if (const std::string missing = testing::ScreenSession::missing(); !missing.empty()) GTEST_SKIP() << missing;
    if (!testing::locale_available(c.locale)) GTEST_SKIP() << "locale " << c.locale << " not built (localedef)";
#ifndef VELNOSTA_HAVE_CATALOGUES
    GTEST_SKIP() << "msgfmt (Debian: gettext) was not found when the build was configured: no catalogue was made";
#endif
    testing::ScreenSession screen(c.screen_encoding);
    const std::string drive = screen.path("a.img");
    std::ofstream(drive) << "";
    const velnosta::testing::WriteProtectedFile protected_drive(drive);
    if (!protected_drive.holds()) GTEST_SKIP() << velnosta::testing::WriteProtectedFile::kWhyNot;
    // Enter checks every image of the run before the first prompt: the second is there too.
    for (const char* image : {"GOOD.HDM", "SECOND.HDM"})
        std::ofstream(screen.path(image)) << patterned_dump(k2hdBytes, 1024);
    std::ofstream(screen.path("VELNOSTA.CFG")) << "-kw=on\n";
    const std::string log = screen.path("velnosta.log");
    ASSERT_TRUE(screen.start("env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LANGUAGE LANG=" + std::string(c.locale) +
                             " PATH=/usr/bin:/bin VELNOSTA_LOG=" + shell_word(log) + " VELNOSTA_DRIVES=" +
                             shell_word("a:90=" + drive) + " " + shell_word(kBinary) + " GOOD.HDM SECOND.HDM"))
        << c.locale;
    std::vector<std::string> rows;
    // The prompt of each file, on row 14; a key typed before it would be dropped.
    const auto prompts_for = [&](const std::string& file) {
        return eventually([&] {
            rows = screen.screen_lines();
            return rows.size() >= 14 && rows[13].find(file) != std::string::npos;
        });
    };
    screen.type("\r");
    ASSERT_TRUE(prompts_for("GOOD.HDM [1/2]")) << c.locale;
    screen.type(" ");
    ASSERT_TRUE(prompts_for("SECOND.HDM [2/2]")) << c.locale;
    const std::string words = "GOOD.HDM -> a: ライト・プロテクト: ﾄﾞﾗｲﾌﾞﾌｧｲﾙを書き込み可にして下さい";
    const std::string row_25 = hardcopy_form(words);
    // The bottom row the hardcopy holds is row 25.
    EXPECT_TRUE(eventually([&] {
        rows = screen.screen_lines();
        return !rows.empty() && rows.back() == row_25;
    })) << "["
        << (rows.empty() ? "" : rows.back()) << "]\n[" << row_25 << "]";
    screen.type("\x1B");
    ASSERT_TRUE(screen.ended()) << c.locale;
    // A line longer than the window goes on on the next row: the rows joined
    // (each without its trailing blanks).
    std::string shown;
    for (const std::string& line : screen.screen_lines()) shown += line;
    EXPECT_NE(shown.find(hardcopy_form("velnosta: " + words)), std::string::npos)
        << "no line after the end says " << words << ":\n"
        << shown;
    // The tally's line, wherever the rows break it: its blanks aside.
    const std::string tally = "velnosta: ESC で終了 (2 個中 2 個目): 書き込み 0 個 (ベリファイ済み 0 個)、失敗 1 個";
    EXPECT_NE(without_blanks(shown).find(without_blanks(hardcopy_form(tally))), std::string::npos)
        << "no line after the end says " << tally << ":\n"
        << shown;
    const std::string logged = file_text(log);
    EXPECT_NE(logged.find("\texit status 12\twrite-protected: make the drive file writable ("), std::string::npos)
        << logged;
}

INSTANTIATE_TEST_SUITE_P(Terminals, ScreenWords,
                         ::testing::Values(EncodingCase{"ShiftJis", "sjis", "ja_JP.SJIS"},
                                           EncodingCase{"EucJp", "eucJP", "ja_JP.EUC-JP"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velnosta::e2e
