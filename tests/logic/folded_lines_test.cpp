// Text broken to a width: at blanks, between Japanese characters, and inside
// a word only where it is longer than a line.

#include <gtest/gtest.h>

#include <string>

#include "contract/folded_lines.h"
#include "contract/sjis.h"

namespace velnosta {
namespace {

TEST(FoldedLines, BreaksAtBlanksBetweenJapaneseCharactersAndInAWordOnlyWhereItMust) {
    struct Case {
        const char* what;
        std::string text;  // UTF-8, folded as Shift-JIS
        std::size_t columns;
        std::string folded;  // UTF-8
    };
    const Case cases[] = {
        {"a line that fits stays whole", "velnosta: A.HDM to a: written, verified", 80,
         "velnosta: A.HDM to a: written, verified\n"},
        {"exactly the width fits", "aaaa bbbb", 9, "aaaa bbbb\n"},
        {"broken at the last blank that fits, the blank dropped", "aaaa bbbb cccc", 11, "aaaa bbbb\n    cccc\n"},
        {"several blanks at the break all go", "aaaa   bbbb", 8, "aaaa\n    bbbb\n"},
        {"a path longer than a line breaks where the line is full, from where it stands",
         "at /dev/disk/by-id/usb-FLOPPY-0:0 now", 12, "at /dev/disk\n    /by-id/u\n    sb-FLOPP\n    Y-0:0\n    now\n"},
        {"a word that fits a line of its own goes there whole", "write /dev/fd0 now", 12,
         "write\n    /dev/fd0\n    now\n"},
        {"a word longer than the first line, with no blank before it", "abcdefghij", 4,
         "abcd\n    e\n    f\n    g\n    h\n    i\n    j\n"},
        {"Japanese breaks between its characters, each two columns wide", "ドライブの準備が出来ていません", 10,
         "ドライブの\n    準備が\n    出来て\n    いませ\n    ん\n"},
        {"never before a closing mark or a small kana, nor after an opening one", "書き込み「ディスク」。", 12,
         "書き込み\n    「ディス\n    ク」。\n"},
        {"half-width katakana is Japanese, its sound marks stay with it", "ﾄﾞﾗｲﾌﾞ ﾄﾞﾗｲﾌﾞ", 8,
         "ﾄﾞﾗｲﾌﾞ\n    ﾄﾞﾗｲ\n    ﾌﾞ\n"},
        {"beside Japanese an ASCII mark stays with the character before it", "ゲームだ.", 8, "ゲーム\n    だ.\n"},
        {"an empty text is an empty line", "", 80, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sjis_to_utf8(folded_lines(sjis(c.text), c.columns, "", "    ")), c.folded);
    }
}

TEST(FoldedLines, TheFirstLineTakesItsIndentAndEveryCharacterItsColumns) {
    // An indent counts in the width; the columns come from the caller (a
    // terminal may draw a character of ambiguous width on one column).
    EXPECT_EQ(folded_lines("aaaa bbbb", 8, "  ", "    "), "  aaaa\n    bbbb\n");
    const std::string text = sjis("○○○○");
    EXPECT_EQ(folded_lines(text, 4, "", ""), sjis("○○\n○○\n"));
    EXPECT_EQ(folded_lines(text, 4, "", "", [](std::string_view) { return 1; }), text + "\n");
    // A line holds one character whatever the room.
    EXPECT_EQ(folded_lines("ab", 0, "", ""), "a\nb\n");
}

}  // namespace
}  // namespace velnosta
