// A file name far longer than a screen row: shown shortened, written whole.
#include <gtest/gtest.h>

#include "menu_fixture.h"
#include "platform/sjis.h"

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

}  // namespace
}  // namespace velnosta::menu_test
