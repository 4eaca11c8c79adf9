// The real program in a terminal of 80 x 24, the size most terminals start
// at (tmux): the screen without its row 2, cell for cell as 80 x 25 shows
// the rest, through a whole batch: the command's output, the row-25 line on
// the terminal's last row, the repaint after the command, the closing lines.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

// Each row of a `capture-pane -e` capture as its runs of text, each led by
// the colours and attributes it is shown in; what a row sets stays in force
// on the next, as on the terminal.
std::vector<std::string> styled_rows(const std::string& capture) {
    std::vector<std::string> rows;
    Rendition rendition;
    std::istringstream lines(capture);
    for (std::string line; std::getline(lines, line);) {
        std::string row;
        walk_capture(line, rendition, [&](std::string_view text) {
            row += "{" + std::to_string(rendition.foreground) + "," + std::to_string(rendition.background) + "," +
                   rendition.attributes.to_string() + "}" + std::string(text);
        });
        rows.push_back(row);
    }
    return rows;
}

// Two images on one drive with a prompt before each; ZOLKA's stand-in says
// what it writes, and for B.HDM waits for a file GO, then fails (status 12).
bool start(TmuxSession& session, int rows) {
    std::ofstream(session.path("VELNOSTA.CFG"))
        << velnosta::testing::example_configuration_at_start_values(kSource) << "-kw=on\n";
    std::ofstream(session.path("a.img")) << "";
    mkdir(session.path("bin").c_str(), 0755);
    std::ofstream(session.path("bin/zolka")) << "#!/bin/sh\necho \"writing $3\"\n[ \"$3\" = B.HDM ] || exit 0\n"
                                             << wait_for_gate(session.path("GO")) << "exit 12\n";
    chmod(session.path("bin/zolka").c_str(), 0755);
    const std::string line = "env -u XDG_CONFIG_HOME HOME=" + shell_word(session.directory()) +
                             " PATH=" + shell_word(session.path("bin")) +
                             ":\"$PATH\" VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("a.img")) + " " +
                             shell_word(kBinary) + " B.HDM A.HDM";
    return session.start(80, rows, line) && eventually([&] { return session.raw(); }) &&
           session.shows("Floppy Disk Drive a:");
}

class TwentyFourRows : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
};

TEST_F(TwentyFourRows, ABatchShowsEveryRowButRowTwoInItsPlaceOneHigher) {
    // The menu as 80 x 25 shows it, for comparison, and at the first prompt.
    std::vector<std::string> menu_25, prompt_25;
    {
        TmuxSession tall;
        ASSERT_TRUE(start(tall, 25)) << tall.screen();
        ASSERT_TRUE(row_is(tall, 8, "                              i[off] : フォーマット時のinter-leave"))
            << tall.pane();
        // Row 25's words on the highlighted drive come once it is judged.
        ASSERT_TRUE(row_is(tall, 25, "a: drive file ~/a.img, empty")) << tall.pane();
        menu_25 = styled_rows(tall.pane("-e"));
        tall.send_keys("Enter");
        ASSERT_TRUE(row_is(tall, 15, "何かキーを押して下さい(ESCで終了)")) << tall.pane();
        prompt_25 = styled_rows(tall.pane("-e"));
        tall.send_keys("Escape");
        ASSERT_TRUE(tall.ended());
    }
    ASSERT_EQ(menu_25.size(), 25u);
    const auto less_row_two = [](std::vector<std::string> rows) {
        rows.erase(rows.begin() + 1);
        return rows;
    };

    TmuxSession session;
    session.set_end_marker("[ended]");
    ASSERT_TRUE(start(session, 24)) << session.screen();
    ASSERT_TRUE(row_is(session, 7, "                              i[off] : フォーマット時のinter-leave"))
        << session.pane();
    ASSERT_TRUE(row_is(session, 24, "a: drive file ~/a.img, empty")) << session.pane();
    EXPECT_EQ(styled_rows(session.pane("-e")), less_row_two(menu_25)) << session.pane();

    session.send_keys("Enter");
    ASSERT_TRUE(row_is(session, 14, "何かキーを押して下さい(ESCで終了)")) << session.pane();
    EXPECT_EQ(pane_row(session, 13), "ﾄﾞﾗｲﾌﾞ a: に B.HDM [1/2] を書き込みます");
    const std::vector<std::string> at_prompt = styled_rows(session.pane("-e"));
    EXPECT_EQ(at_prompt, less_row_two(prompt_25)) << session.pane();

    // The command's output starts under the status line, on the row that shows row 14.
    session.send_keys("k");
    ASSERT_TRUE(row_is(session, 13, "writing B.HDM")) << session.pane();
    const std::vector<std::string> writing = styled_rows(session.pane("-e"));
    ASSERT_GE(writing.size(), 12u);
    ASSERT_GE(at_prompt.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(writing.begin(), writing.begin() + 12),
              std::vector<std::string>(at_prompt.begin(), at_prompt.begin() + 12))
        << "the menu stays while the command runs";

    // Afterwards the failure on the terminal's last row, the menu painted
    // again above it and the next prompt where the first stood.
    std::ofstream(session.path("GO")) << "";
    ASSERT_TRUE(row_is(session, 13, "ﾄﾞﾗｲﾌﾞ a: に A.HDM [2/2] を書き込みます")) << session.pane();
    ASSERT_TRUE(row_is(session, 24, "B.HDM to a: failed (exit status 12)")) << session.pane();
    const std::vector<std::string> repainted = styled_rows(session.pane("-e"));
    ASSERT_GE(repainted.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(repainted.begin(), repainted.begin() + 12),
              std::vector<std::string>(at_prompt.begin(), at_prompt.begin() + 12))
        << session.pane();

    session.send_keys("k");
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(session.status(), 1) << "a write failed";
    EXPECT_TRUE(session.modes_unchanged());
    // The screen cleared, the closing lines from the top, then the shell.
    EXPECT_TRUE(row_is(session, 1, "velnosta: B.HDM to a: failed (exit status 12)")) << session.pane();
    EXPECT_EQ(pane_row(session, 2), "velnosta: A.HDM to a: done (exit status 0)");
    EXPECT_EQ(pane_row(session, 3), "velnosta: 1 written (0 verified), 1 failed");
    EXPECT_EQ(pane_row(session, 4), "[ended]");
}

}  // namespace
}  // namespace velnosta::e2e
