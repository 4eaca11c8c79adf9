// velnosta and its host imaging program in a real terminal (tmux), with no
// stand-in on PATH: velnosta finds the built libexec directory beside its own
// executable, and the images land on the files that back the drives.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/tmux.h"

namespace velnosta {
namespace {

using velnosta::testing::eventually;
using velnosta::testing::file_text;
using velnosta::testing::shell_word;
using velnosta::testing::TmuxSession;

constexpr const char* kBinary = VELNOSTA_BINARY;
const std::string kSource = VELNOSTA_SOURCE_DIR;

// A 2HD dump (77 x 2 x 8 x 1024) filled with its own byte, so that each image is told apart.
std::string image_of(char fill) { return std::string(77 * 2 * 8 * 1024, fill); }

bool row_is(TmuxSession& session, int number, const std::string& text) {
    return eventually([&] {
        std::istringstream pane(session.pane());
        std::string line;
        for (int row = 1; row <= number && std::getline(pane, line); ++row) {
        }
        return line == text;
    });
}

TEST(ImagerJourney, ABatchOfThreeImagesOverTwoFileDrives) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG")) << file_text(kSource + "/examples/VELNOSTA.CFG") << "-kw=on\n-Zv=on\n";
    std::ofstream(session.path("A.HDM")) << image_of('A');
    std::ofstream(session.path("B.HDM")) << image_of('B');
    std::ofstream(session.path("C.HDM")) << image_of('C');
    std::ofstream(session.path("a.img")) << "";
    std::ofstream(session.path("b.img")) << "";
    // PATH holds the system's programs only: zolka can come from nowhere but velnosta's own directory.
    const std::string line = "env TERM=xterm-256color PATH=/usr/bin:/bin VELNOSTA_DRIVES=" +
                             shell_word("a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img")) + " " +
                             shell_word(kBinary) + " A.HDM B.HDM C.HDM";
    ASSERT_TRUE(session.start(80, 25, line));
    ASSERT_TRUE(session.shows("ZOLKA FILE:[A.HDM (他ﾌｧｲﾙ 2 個)]")) << session.screen();
    session.send_keys("Space Space");
    ASSERT_TRUE(session.shows(" *Floppy Disk Drive b:  ")) << session.screen();
    session.send_keys("Enter");

    ASSERT_TRUE(row_is(session, 14, "ﾄﾞﾗｲﾌﾞ a: に A.HDM [1/3] を書き込みます")) << session.pane();
    session.send_keys("k");
    ASSERT_TRUE(row_is(session, 14, "ﾄﾞﾗｲﾌﾞ b: に B.HDM [2/3] を書き込みます")) << session.pane();
    EXPECT_EQ(file_text(session.path("a.img")), image_of('A'));
    session.send_keys("k");
    ASSERT_TRUE(row_is(session, 14, "ﾄﾞﾗｲﾌﾞ a: に C.HDM [3/3] を書き込みます")) << session.pane();
    EXPECT_EQ(file_text(session.path("b.img")), image_of('B'));
    // The user takes the first disk out of a: and puts in an empty one.
    std::filesystem::rename(session.path("a.img"), session.path("a-first.img"));
    std::ofstream(session.path("a.img")) << "";
    session.send_keys("k");
    ASSERT_TRUE(session.ended()) << session.screen();

    EXPECT_EQ(file_text(session.path("a-first.img")), image_of('A'));
    EXPECT_EQ(file_text(session.path("b.img")), image_of('B'));
    EXPECT_EQ(file_text(session.path("a.img")), image_of('C'));
    EXPECT_EQ(session.status(), 1);
    EXPECT_TRUE(session.modes_unchanged());
}

}  // namespace
}  // namespace velnosta
