// A file name far longer than a screen row: shown shortened, written whole.
#include <gtest/gtest.h>

#include "contract/sjis.h"
#include "contract/visible_text.h"
#include "menu_fixture.h"

namespace velnosta::menu_test {
namespace {

TEST(LongFileNames, TheScreenShowsTheEndAndTheCommandGetsTheWholeName) {
    const std::string name = "games/" + std::string(4096, 'N') + ".HDM";
    ProgramRun program("-kw=on\nsho=on\n");
    program.host.type(" \r");  // mark a:, Enter: the prompt of the first write
    program.start({name, "SECOND.HDM"});
    ASSERT_TRUE(program.waited_for_key);
    EXPECT_EQ(program.row(3), "ZOLKA FILE:[..." + std::string(29, 'N') + ".HDM (他ﾌｧｲﾙ 1 個)]");
    EXPECT_EQ(program.row(4), "╭────────────────────────╮    v[off] : 書き込み時にベリファイ");
    EXPECT_EQ(program.row(14), "ﾄﾞﾗｲﾌﾞ a: に ..." + std::string(29, 'N') + ".HDM [1/2] を書き込みます");

    ProgramRun writing("-kw=on\nsho=on\n");
    writing.host.type(" \rx");  // and a key at the prompt: the first write runs
    writing.start({name, "SECOND.HDM"});
    ASSERT_FALSE(writing.host.commands.empty());
    EXPECT_EQ(writing.host.commands[0].text, "zolka /fd /f " + name + " a:");
    EXPECT_EQ(trimmed(writing.host.commands[0].screen_rows[12]),
              "(現在 ..." + std::string(29, 'N') + ".HDM [1/2] を ﾄﾞﾗｲﾌﾞ a: に書き込み中)");
}

TEST(LongFileNames, ShortenedNamesKeepShiftJisCharactersWhole) {
    const std::string kanji = sjis("毎");
    std::string name;
    for (int i = 0; i < 30; ++i) name += kanji;  // 60 bytes
    const std::string shown = shown_file_name(name);
    EXPECT_EQ(shown.substr(0, 3), "...");
    EXPECT_EQ((shown.size() - 3) % 2, 0u);
    EXPECT_EQ(shown.substr(3), name.substr(name.size() - (shown.size() - 3)));
    EXPECT_EQ(shown_file_name("A:\\GAMES\\LONGNAME.HDM"), "A:\\GAMES\\LONGNAME.HDM");
    EXPECT_EQ(shown_file_name(std::string(36, 'x')), std::string(36, 'x'));
}

TEST(Utf8FileNames, ShownInShiftJisWhereNamesAreUtf8AndWrittenByteForByte) {
    struct Case {
        const char* name;
        bool names_in_utf8;
        std::string file_line;  // as the screen reads, in UTF-8
    };
    const Case cases[] = {
        {"ゲーム.hdm", true, "ZOLKA FILE:[ゲーム.hdm (他ﾌｧｲﾙ 1 個)]"},
        // No Shift-JIS form: its bytes escaped; the rest of the name as it is.
        {"\xF0\x9F\x98\x80ゲーム.hdm", true, "ZOLKA FILE:[\\xF0\\x9F\\x98\\x80ゲーム.hdm (他ﾌｧｲﾙ 1 個)]"},
        // Not UTF-8 (Shift-JIS half-width katakana): Shift-JIS, as ever.
        {"\xB9\xDE\xB0\xD1.hdm", true, "ZOLKA FILE:[ｹﾞｰﾑ.hdm (他ﾌｧｲﾙ 1 個)]"},
        {"GAME.HDM", true, "ZOLKA FILE:[GAME.HDM (他ﾌｧｲﾙ 1 個)]"},
    };
    for (const auto& c : cases) {
        ProgramRun program("-kw=on\nsho=on\n");
        program.host.utf8_names = c.names_in_utf8;
        program.host.type("\rx");  // Enter; the prompt shows the name too
        program.start({c.name, "SECOND.HDM"});
        EXPECT_EQ(program.row(3), c.file_line) << c.name;
        ASSERT_FALSE(program.host.commands.empty()) << c.name;
        EXPECT_NE(program.host.commands[0].text.find(c.name), std::string::npos)
            << "the command gets the name's bytes: " << program.host.commands[0].text;
    }

    // Where names are not UTF-8, the bytes are read as Shift-JIS.
    ProgramRun plain("-kw=on\nsho=on\n");
    plain.host.type("\x1B");
    plain.start({"ゲーム.hdm"});
    EXPECT_EQ(plain.row(3).find("ゲーム"), std::string::npos) << plain.row(3);
}

TEST(Utf8FileNames, PromptAndStatusLineShowTheNameConverted) {
    ProgramRun program("-kw=on\nsho=on\n");
    program.host.utf8_names = true;
    program.host.type(" \rx");
    program.start({"ゲーム1.hdm", "ゲーム2.hdm"});
    ASSERT_FALSE(program.host.commands.empty());
    EXPECT_EQ(trimmed(program.host.commands[0].screen_rows[12]), "(現在 ゲーム1.hdm [1/2] を ﾄﾞﾗｲﾌﾞ a: に書き込み中)");
    EXPECT_EQ(program.row(14), "ﾄﾞﾗｲﾌﾞ a: に ゲーム2.hdm [2/2] を書き込みます");
}

}  // namespace
}  // namespace velnosta::menu_test
