/*
 * Checks the text the menu screen shows once the program waits for a key, and in one case the
 * effect of marking a drive. A ProgramRun takes the configuration text and, in some tests, a list
 * of drive bytes; files and keys go into its host before start, because start works through them
 * until the menu waits. waited_for_key is asserted first, so the screen checks do not run on a
 * program that ended early. Full screens are compared as trimmed rows, while the narrower tests
 * read rows, column ranges or cell colours with positions counted from 1.
 */
#include "menu_fixture.h"
#include "support/expected_screens.h"

namespace velnosta::menu_test {
namespace {

std::vector<std::string> trimmed_rows(TextScreen& screen) {
    std::vector<std::string> rows;
    for (const auto& row : screen_rows(screen)) rows.push_back(trimmed(row));
    return rows;
}

std::vector<std::string> screen_of(std::vector<std::string> top_rows) {
    // Pads the list with empty rows to the full screen height, so a comparison also demands that
    // the rows below the given ones are blank.
    top_rows.resize(kScreenRows);
    return top_rows;
}

struct WakuCase {
    const char* name;
    const char* configuration;
    const char* top;
    const char* bottom;
};

class TypicalStart : public ::testing::TestWithParam<WakuCase> {};

// GAME.DCP with dcp=2, drives a: and b:: the screen the menu waits on, and
// after space on a: the mark and the highlight on b:.
TEST_P(TypicalStart, DcpWithTwoFloppyDrives) {
    const WakuCase& waku = GetParam();
    ProgramRun run(waku.configuration);
    run.start({"GAME.DCP"});
    ASSERT_TRUE(run.waited_for_key);
    const std::vector<std::string> expected = screen_of(testing::typical_dcp_menu(waku.top, waku.bottom));
    EXPECT_EQ(trimmed_rows(run.screen()), expected);
    // The first redraw highlights a: in cyan; values are cyan, the rest white.
    EXPECT_EQ(colour_at(run.screen(), 2, 5), kCyan);
    // Columns 2 and 25 are the two ends of the 24 cells inside the frame; the border in column 1
    // must stay white.
    EXPECT_EQ(colour_at(run.screen(), 25, 5), kCyan);
    EXPECT_EQ(colour_at(run.screen(), 2, 6), kWhite);
    EXPECT_EQ(colour_at(run.screen(), 1, 5), kWhite);
    // Columns 33 to 35 hold the value between the brackets, so the option letter at 31 and the
    // closing bracket at 36 are white.
    EXPECT_EQ(colour_at(run.screen(), 31, 4), kWhite);
    EXPECT_EQ(colour_at(run.screen(), 33, 4), kCyan);
    EXPECT_EQ(colour_at(run.screen(), 35, 4), kCyan);
    EXPECT_EQ(colour_at(run.screen(), 36, 4), kWhite);

    // A second run is needed because the space has to be queued before start. It marks a: and
    // moves the highlight down, so row 5 turns white and row 6 cyan.
    ProgramRun marked(waku.configuration);
    marked.host.type(" ");
    marked.start({"GAME.DCP"});
    ASSERT_TRUE(marked.waited_for_key);
    EXPECT_EQ(marked.row(5), "│ *Floppy Disk Drive a:  │    a[off] :全トラックをコピーする");
    EXPECT_EQ(marked.row(6), "│  Floppy Disk Drive b:  │    c[off] :書き込み時にベリファイ");
    EXPECT_EQ(colour_at(marked.screen(), 2, 5), kWhite);
    EXPECT_EQ(colour_at(marked.screen(), 2, 6), kCyan);
}

// The result becomes part of the test's name, so GoogleTest needs each case name to be unique and
// free of spaces and punctuation.
std::string waku_name(const ::testing::TestParamInfo<WakuCase>& param) { return param.param.name; }

// waku=0 gives square corners; leaving waku out gives the same rounded frame as waku=7.
INSTANTIATE_TEST_SUITE_P(
    Waku, TypicalStart,
    ::testing::Values(WakuCase{"Default", "dcp=2\n", "╭────────────────────────╮", "╰────────────────────────╯"},
                      WakuCase{"Zero", "dcp=2\nwaku=0\n", "┌────────────────────────┐", "└────────────────────────┘"},
                      WakuCase{"Seven", "dcp=2\nwaku=7\n", "╭────────────────────────╮", "╰────────────────────────╯"}),
    waku_name);

TEST(MenuScreen, ZolkaListWithDriveCheckAndRamDisk) {
    // The position of a byte gives the drive letter: 0x98 in fifth place shows up as e:, and the
    // two zeros leave c: and d: out of the list.
    ProgramRun run("-c=on\n", {0x90, 0x91, 0x00, 0x00, 0x98});
    // The comment line does not count as a file: three names are listed, so the header shows the
    // first and "2" for the others.
    run.host.files["SET.LST"] = "*ONE.HDM\n*TWO.HDM\n; comment\n*THREE.HDM\n";
    run.start({"SET.LST"});
    ASSERT_TRUE(run.waited_for_key);
    const std::vector<std::string> expected = screen_of({
        testing::kBanner,
        "",
        "ZOLKA FILE:[ONE.HDM (他ﾌｧｲﾙ 2 個)]  (drive check)",
        "╭────────────────────────╮    v[off] : 書き込み時にベリファイ",
        "│  Floppy Disk Drive a:  │    f[ on] : 未ﾌｫｰﾏｯﾄ時ﾌｫｰﾏｯﾄしながら書込む",
        "│  Floppy Disk Drive b:  │    r[off] : 読み込み時のリトライ",
        "│  FD Ram Disk Drive e:  │    a[off] : 全てのトラックをフォーマット",
        "╰────────────────────────╯    i[off] : フォーマット時のinter-leave",
    });
    EXPECT_EQ(trimmed_rows(run.screen()), expected);
}

TEST(MenuScreen, HeaderAndFileLineEdges) {
    struct Case {
        const char* configuration;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> extra_files;
        const char* row3;
    };
    // The number shown is the file count less one: two arguments give 1, one gives 0, and a list
    // without entries gives -1 after an empty name. In the last case the later -c=off wins, so no
    // "(drive check)" follows.
    const Case cases[] = {
        {"", {"A.2HD", "B.2HD"}, {}, "DK  FILE:[A.2HD (他ﾌｧｲﾙ 1 個)]"},
        {"", {"GAME.DUP"}, {}, "DUP FILE:[GAME.DUP (他ﾌｧｲﾙ 0 個)]"},
        {"", {"EMPTY.LST"}, {{"EMPTY.LST", "; nothing listed\n"}}, "ZOLKA FILE:[ (他ﾌｧｲﾙ -1 個)]"},
        {"-c=on\n-c=off\n", {"X.VFL"}, {}, "VFL FILE:[X.VFL (他ﾌｧｲﾙ 0 個)]"},
    };
    for (const auto& c : cases) {
        ProgramRun run(c.configuration);
        for (const auto& [name, bytes] : c.extra_files) run.host.files[name] = bytes;
        run.start(c.arguments);
        ASSERT_TRUE(run.waited_for_key) << c.row3;
        EXPECT_EQ(run.row(3), c.row3);
    }
}

TEST(MenuScreen, Dup98LeavesThePanelAreaEmpty) {
    ProgramRun run("");
    run.start({"GAME.DUP"});
    ASSERT_TRUE(run.waited_for_key);
    // Rows 4 to 13 are the ten rows that the longest option panel, the one for GAME.DCP, fills to
    // the right of the drive frame.
    for (int row = 4; row <= 13; ++row) EXPECT_EQ(trimmed(cells_text(run.screen(), row, 27, 80)), "") << row;
}

// With one drive there is no row 1: the first redraw must leave the bottom
// border standing in both highlight styles.
TEST(MenuScreen, SingleDriveKeepsTheBottomBorder) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "│  FD Ram Disk Drive a:  │"},
        {"cursor=0\n", "│  FD Ram Disk Drive a:  │"},
        {"dr=on\n", "│ *FD Ram Disk Drive a:  │"},
    };
    for (const auto& [configuration, drive_row] : cases) {
        ProgramRun run(configuration, {0x98});
        run.start({"GAME.HDM"});
        ASSERT_TRUE(run.waited_for_key);
        EXPECT_EQ(cells_text(run.screen(), 5, 1, 26), drive_row) << configuration;
        EXPECT_EQ(cells_text(run.screen(), 6, 1, 26), "╰────────────────────────╯") << configuration;
        // Column 2 of row 6 is where the highlight of a second drive would start. Colour and
        // reverse are both tested because the two highlight styles leave different traces.
        EXPECT_EQ(colour_at(run.screen(), 2, 6), kWhite) << configuration;
        EXPECT_FALSE(reversed_at(run.screen(), 2, 6)) << configuration;
    }
}

}  // namespace
}  // namespace velnosta::menu_test
