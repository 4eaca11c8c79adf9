// velnosta and its host imaging program in a real terminal (tmux), with no
// stand-in imaging program on PATH: velnosta finds the built libexec
// directory beside its own executable, and the images land on the files that
// back the drives, or go through gw to Greaseweazle drives.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

// A 2HD dump (77 x 2 x 8 x 1024) filled with its own byte, so that each image is told apart.
std::string image_of(char fill) { return std::string(77 * 2 * 8 * 1024, fill); }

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
    EXPECT_EQ(session.status(), 0) << "every write succeeded";
    EXPECT_TRUE(session.modes_unchanged());
}

// What the user sees while a disk is written: the imager's progress line on
// velnosta's screen, naming the image and the drive; held by its test hook
// part way through the write, then through the read-back, which goes on from
// the write on the same line rather than starting again at 0%.
TEST(ImagerJourney, TheProgressLineNamesTheWriteAndTheReadBackGoesOnFromIt) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG")) << "-Zv=on\n";
    std::ofstream(session.path("GAME.HDM")) << image_of('G');
    std::ofstream(session.path("a.img")) << "";
    // velnosta's imager built with its test hooks, under the name zolka, its pid noted.
    std::filesystem::create_directories(session.path("hooks/real"));
    std::filesystem::create_symlink(kImagerWithTestHooks, session.path("hooks/real/zolka"));
    std::ofstream(session.path("hooks/zolka"))
        << "#!/bin/sh\necho $$ > " << shell_word(session.path("imager.pid")) << "\nexec "
        << shell_word(session.path("hooks/real/zolka")) << " \"$@\"\n";
    std::filesystem::permissions(session.path("hooks/zolka"), std::filesystem::perms::owner_all);
    const std::string line = "env TERM=xterm-256color PATH=" + shell_word(session.path("hooks") + ":/usr/bin:/bin") +
                             " VELNOSTA_TEST_STOP_AFTER_TRACKS=40 VELNOSTA_TEST_STOP_AFTER_VERIFIED=100" +
                             " VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("a.img")) + " " +
                             shell_word(kBinary) + " GAME.HDM";
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(80, 25, line));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Enter");
    // Stopped by its hook (SIGSTOP) with 40 of 154 tracks written, then with 100 read back.
    const auto held = [&] {
        const std::string pid = trimmed(file_text(session.path("imager.pid")));
        const std::string stat = file_text("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
        return !pid.empty() && stat.find(") T ") != std::string::npos;
    };
    const auto go_on = [&] { ::kill(std::atoi(file_text(session.path("imager.pid")).c_str()), SIGCONT); };
    ASSERT_TRUE(eventually(held)) << session.pane();
    EXPECT_TRUE(session.shows("\nGAME.HDM to a: writing, cylinder 19 head 1 [#.........]  12%\n")) << session.pane();
    go_on();
    ASSERT_TRUE(eventually([&] { return session.pane().find("verifying") != std::string::npos && held(); }))
        << session.pane();
    EXPECT_TRUE(session.shows("\nGAME.HDM to a: written, verifying, cylinder 49 head 1 [########..]  82%\n"))
        << session.pane();
    EXPECT_EQ(session.pane().find("writing,"), std::string::npos) << "the read-back started a line of its own";
    go_on();
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(session.status(), 0);
    EXPECT_EQ(file_text(session.path("a.img")), image_of('G'));
}

// DK's .2HD and DUP98's .DUP files of a raw dump's size, through velnosta's
// own dk and dup98 command lines ("dk GAME.2HD a:", "dup98 /r GAME.DUP a:")
// from its menu: each is written as the raw dump it is, and read back.
TEST(ImagerJourney, DkAndDup98RawDumpsThroughTheMenu) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* header;  // the menu's first row of the tool
        std::string first, second;
        std::string first_image, second_image;
    };
    const Case cases[] = {
        {"DK  FILE:[GAME1.2HD (他ﾌｧｲﾙ 1 個)]", "GAME1.2HD", "GAME2.2HD", image_of('A'), image_of('B')},
        {"DUP FILE:[GAME1.DUP (他ﾌｧｲﾙ 1 個)]", "GAME1.DUP", "GAME2.DUP", image_of('C'),
         std::string(80 * 2 * 18 * 512, 'D')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        TmuxSession session;
        std::ofstream(session.path("VELNOSTA.CFG")) << file_text(kSource + "/examples/VELNOSTA.CFG") << "-kw=on\n";
        std::ofstream(session.path(c.first)) << c.first_image;
        std::ofstream(session.path(c.second)) << c.second_image;
        std::ofstream(session.path("a.img")) << "";
        std::ofstream(session.path("b.img")) << "";
        const std::string line = "env TERM=xterm-256color PATH=/usr/bin:/bin VELNOSTA_DRIVES=" +
                                 shell_word("a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img")) + " " +
                                 shell_word(kBinary) + " " + c.first + " " + c.second;
        session.set_end_marker("[ended]");
        ASSERT_TRUE(session.start(80, 25, line));
        ASSERT_TRUE(session.shows(c.header)) << session.screen();
        session.send_keys("Space Space");
        ASSERT_TRUE(session.shows(" *Floppy Disk Drive b:  ")) << session.screen();
        session.send_keys("Enter");
        // The prompt's row follows the tool's option panel: DUP98 has none.
        ASSERT_TRUE(session.shows("ﾄﾞﾗｲﾌﾞ a: に " + c.first + " [1/2] を書き込みます")) << session.pane();
        session.send_keys("k");
        ASSERT_TRUE(session.shows("ﾄﾞﾗｲﾌﾞ b: に " + c.second + " [2/2] を書き込みます")) << session.pane();
        session.send_keys("k");
        ASSERT_TRUE(session.ended()) << session.screen();
        ASSERT_TRUE(session.shows("[ended]")) << session.screen();
        EXPECT_EQ(session.status(), 0);  // both written
        // Both written by velnosta's imager, which reads each back: dk and dup98 always verify.
        EXPECT_NE(session.pane().find("velnosta: 2 written (2 verified), 0 failed"), std::string::npos)
            << session.pane();
        EXPECT_EQ(file_text(session.path("a.img")), c.first_image);
        EXPECT_EQ(file_text(session.path("b.img")), c.second_image);
        EXPECT_TRUE(session.modes_unchanged());
    }
}

// Four images through the menu onto two Greaseweazle drives, with the
// stand-in gw first on PATH: b:'s disk is write-protected, and gw says so
// with status 0. The drive check is on: it must find both drives ready
// without running gw. Row 25, the closing lines and the log name the
// failed disks.
TEST(GreaseweazleJourney, FourImagesOverTwoGreaseweazleDrivesOneWriteProtected) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG"))
        << velnosta::testing::example_configuration_with_verify_off(kSource) << "-c=on\n";
    const std::string images[] = {"A.HDM", "B.HDM", "C.HDM", "D.HDM"};
    for (const std::string& name : images) std::ofstream(session.path(name)) << image_of(name[0]);
    std::filesystem::create_directory(session.path("tmp"));
    const std::string line =
        "env TERM=xterm-256color PATH=" + shell_word(kSource + "/tests/stand-ins:/usr/bin:/bin") +
        " TMPDIR=" + shell_word(session.path("tmp")) + " GW_STANDIN_RECORD=" + shell_word(session.path("calls")) +
        " GW_STANDIN_SCENARIO_A=success-no-verify GW_STANDIN_SCENARIO_B=write-protected" +
        " VELNOSTA_LOG=" + shell_word(session.path("velnosta.log")) +
        " VELNOSTA_DRIVES=a:90=gw:A,b:91=gw:B@/dev/null " + shell_word(kBinary) + " A.HDM B.HDM C.HDM D.HDM";
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(80, 25, line));
    ASSERT_TRUE(session.shows("ZOLKA FILE:[A.HDM (他ﾌｧｲﾙ 3 個)]")) << session.screen();
    session.send_keys("Space Space");
    ASSERT_TRUE(session.shows(" *Floppy Disk Drive b:  ")) << session.screen();
    session.send_keys("Enter");

    ASSERT_TRUE(row_is(session, 14, "ﾄﾞﾗｲﾌﾞ a: に A.HDM [1/4] を書き込みます")) << session.pane();
    session.send_keys("k");
    ASSERT_TRUE(row_is(session, 14, "ﾄﾞﾗｲﾌﾞ b: に B.HDM [2/4] を書き込みます")) << session.pane();
    session.send_keys("k");
    ASSERT_TRUE(row_is(session, 14, "ﾄﾞﾗｲﾌﾞ a: に C.HDM [3/4] を書き込みます")) << session.pane();
    // gw said "Disk is Write Protected" and ended with 0: the failure is seen
    // before the next disk, in the imager's words.
    EXPECT_TRUE(row_is(session, 25, "B.HDM to b: write-protected: remove the write protection")) << session.pane();
    session.send_keys("k");
    ASSERT_TRUE(row_is(session, 14, "ﾄﾞﾗｲﾌﾞ b: に D.HDM [4/4] を書き込みます")) << session.pane();
    session.send_keys("k");
    ASSERT_TRUE(session.ended()) << session.screen();
    ASSERT_TRUE(session.shows("[ended]")) << session.screen();
    EXPECT_EQ(session.status(), 1);
    EXPECT_TRUE(session.modes_unchanged());

    // Below the cleared last screen, the closing lines and the log name
    // every write, the two disks of b: failed, each with the drive's board.
    EXPECT_EQ(lines_after_the_end(session.pane("-J")),
              (std::vector<std::string>{"velnosta: A.HDM to a: written, not verified",
                                        "velnosta: B.HDM to b: write-protected: remove the write protection",
                                        "  gw:B@/dev/null", "velnosta: C.HDM to a: written, not verified",
                                        "velnosta: D.HDM to b: write-protected: remove the write protection",
                                        "  gw:B@/dev/null", "velnosta: 2 written (0 verified), 2 failed"}))
        << session.pane();
    const std::vector<std::string> log = file_lines(session.path("velnosta.log"));
    ASSERT_EQ(log.size(), 4u) << file_text(session.path("velnosta.log"));
    for (std::size_t k = 0; k < log.size(); ++k) {
        SCOPED_TRACE(log[k]);
        std::vector<std::string> fields;
        std::istringstream entry(log[k]);
        for (std::string field; std::getline(entry, field, '\t');) fields.push_back(field);
        // The imaging program's own reason follows the six fields.
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[1], images[k]);
        EXPECT_EQ(fields[2], k % 2 == 0 ? "a:" : "b:");
        EXPECT_EQ(fields[3], k % 2 == 0 ? "gw:A" : "gw:B@/dev/null");
        EXPECT_EQ(fields[5], k % 2 == 0 ? "exit status 0" : "exit status 12");
        EXPECT_NE(fields[6].find(k % 2 == 0 ? "1261568 bytes written, not verified" : "the disk is write-protected"),
                  std::string::npos);
    }

    // gw ran once for each image, on the drive it was dealt to, with the image's bytes.
    const char drives[] = {'A', 'B', 'A', 'B'};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const std::string call = session.path("calls/" + std::to_string(n));
        const std::vector<std::string> expected =
            drives[n - 1] == 'A' ? std::vector<std::string>{"write", "--drive=A", "--format=pc98.2hd", "--no-verify"}
                                 : std::vector<std::string>{"write", "--drive=B", "--device=/dev/null",
                                                            "--format=pc98.2hd", "--no-verify"};
        std::vector<std::string> arguments = file_lines(call + "/args");
        ASSERT_FALSE(arguments.empty());
        arguments.pop_back();  // the temporary copy
        EXPECT_EQ(arguments, expected) << "ZOLKA's verify is off: --no-verify";
        EXPECT_EQ(file_text(call + "/image"), image_of(images[n - 1][0]));
    }
    EXPECT_FALSE(std::filesystem::exists(session.path("calls/5")));
    EXPECT_TRUE(std::filesystem::is_empty(session.path("tmp"))) << "a temporary copy is left behind";
}

}  // namespace
}  // namespace velnosta::e2e
