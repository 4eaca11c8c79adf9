// The target seen before Enter, and every image checked before the first
// disk, as a user meets them in tmux: row 25 of the menu naming what stands
// behind the highlighted drive (a drive file, a missing device, a
// Greaseweazle drive, a long path, a loop device) in 80 x 25 and 80 x 24, its
// words coming later where a judgement takes its time, and gone on Enter and
// on every way out; velnosta --drives without a terminal; and Enter's check
// through velnosta's own imager, which refuses a batch it cannot write with
// nothing written, lets 99 good images through, and is stopped by ESC.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/catalogue_words.h"
#include "support/e2e.h"
#include "support/loop_device.h"
#include "support/terminals.h"

namespace velnosta::e2e {
namespace {

using testing::CatalogueWords;
using testing::kJapaneseLocale;
using testing::skip_if_untranslated;

constexpr std::size_t k2hdBytes = std::size_t{77} * 2 * 8 * 1024;

class RightTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
};

// velnosta in the session's directory, the example's configuration there,
// velnosta's own imager the only imaging program (unless `first_on_path`).
std::string program_line(TmuxSession& session, const std::string& drives, const std::string& arguments,
                         const std::string& binary = kBinary, const std::string& environment = "",
                         const std::string& first_on_path = "") {
    std::ofstream(session.path("VELNOSTA.CFG")) << file_text(kSource + "/examples/VELNOSTA.CFG");
    return "env TERM=xterm-256color HOME=/nonexistent PATH=" +
           shell_word((first_on_path.empty() ? "" : first_on_path + ":") + "/usr/bin:/bin") + " " + environment +
           " VELNOSTA_DRIVES=" + shell_word(drives) + " " + shell_word(binary) + " " + arguments;
}

// The screen's row 25 on a terminal of `rows` rows: one higher in 24 rows.
int bottom(int rows) { return rows == 24 ? 24 : 25; }

class RowTwentyFive : public RightTarget, public ::testing::WithParamInterface<int> {};

// A drive file, a device that is not there, a Greaseweazle drive without its
// port, a drive file at the end of a long path: each named as the highlight
// comes to it, and the first again on the way back.
TEST_P(RowTwentyFive, NamesWhatStandsBehindTheHighlightedDrive) {
    const int rows = GetParam();
    TmuxSession session;
    std::ofstream(session.path("a.img")) << "";
    const std::string deep = session.path(std::string(40, 'd') + "/" + std::string(30, 'e'));
    std::filesystem::create_directories(deep);
    std::ofstream(deep + "/GAME-DISK-DRIVE.img") << std::string(k2hdBytes, '\0');
    const std::string drives = "a:90=" + session.path("a.img") + ",b:91=/dev/velnosta-e2e-none,c:92=gw:A@" +
                               session.path("ttyACM9") + ",d:93=" + deep + "/GAME-DISK-DRIVE.img";
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(80, rows, program_line(session, drives, "GAME.HDM")));
    ASSERT_TRUE(session.shows(kMenuText)) << session.pane();
    const std::string a = "a: drive file " + session.path("a.img") + ", empty";
    ASSERT_TRUE(row_is(session, bottom(rows), a)) << session.pane();
    session.send_keys("Down");
    EXPECT_TRUE(row_is(session, bottom(rows), "b: /dev/velnosta-e2e-none: no such device")) << session.pane();
    session.send_keys("Down");
    EXPECT_TRUE(row_is(session, bottom(rows), "c: gw:A@" + session.path("ttyACM9") + ", Greaseweazle: no such port"))
        << session.pane();
    session.send_keys("Down");
    ASSERT_TRUE(eventually([&] { return pane_row(session, bottom(rows)).starts_with("d: drive file /tmp/"); }))
        << session.pane();
    const std::string d = pane_row(session, bottom(rows));
    EXPECT_TRUE(d.ends_with(".../GAME-DISK-DRIVE.img, 2HD disk image")) << d;
    EXPECT_EQ(d.size(), 79u) << "one column short of the last: " << d;
    session.send_keys("Up Up Up");
    EXPECT_TRUE(row_is(session, bottom(rows), a)) << session.pane();
    session.send_keys("q");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(session.status(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowTwentyFive, ::testing::Values(25, 24),
                         [](const ::testing::TestParamInfo<int>& rows) { return "Rows" + std::to_string(rows.param); });

TEST_F(RightTarget, ALoopDeviceIsNamedWithTheDiskItHolds) {
    if (const std::string why = velnosta::testing::loop_devices_unavailable(); !why.empty()) GTEST_SKIP() << why;
    TmuxSession session;
    std::ofstream(session.path("disk.img")) << std::string(k2hdBytes, '\0');
    const velnosta::testing::LoopDevice loop(session.path("disk.img"), "--sector-size 1024");
    if (loop.path().empty()) GTEST_SKIP() << "losetup made no loop device";
    std::ofstream(session.path("a.img")) << "";
    ASSERT_TRUE(session.start(
        80, 25, program_line(session, "a:90=" + session.path("a.img") + ",b:91=" + loop.path(), "GAME.HDM")));
    ASSERT_TRUE(session.shows(kMenuText)) << session.pane();
    session.send_keys("Down");
    EXPECT_TRUE(row_is(session, 25, "b: " + loop.path() + ", loop device, 2HD disk (1232 x 1024)")) << session.pane();
    session.send_keys("q");
    EXPECT_TRUE(session.ended());
}

// Held while the test's file is there, as a device that takes its time holds
// an open: the menu goes on, its row 25 says so, and the words come after.
TEST_F(RightTarget, AJudgementThatWaitsHoldsNothing) {
    TmuxSession session;
    std::ofstream(session.path("a.img")) << "";
    std::ofstream(session.path("b.img")) << std::string(k2hdBytes, '\0');
    std::ofstream(session.path("held")) << "";
    ASSERT_TRUE(session.start(
        80, 25,
        program_line(session, "a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img"), "GAME.HDM",
                     kBinaryWithTestHooks, "VELNOSTA_TEST_HOLD_DRIVE_JUDGEMENT=" + shell_word(session.path("held")))));
    ASSERT_TRUE(session.shows(kMenuText)) << session.pane();
    EXPECT_TRUE(row_is(session, 25, "a: " + session.path("a.img") + ", not known yet")) << session.pane();
    // Keys act meanwhile: the highlight moves, an option switches (the example's verify off).
    session.send_keys("Down v");
    EXPECT_TRUE(row_is(session, 25, "b: " + session.path("b.img") + ", not known yet")) << session.pane();
    EXPECT_TRUE(row_is(session, 4, "╭────────────────────────╮    v[off] : 書き込み時にベリファイ")) << session.pane();
    std::filesystem::remove(session.path("held"));
    EXPECT_TRUE(row_is(session, 25, "b: drive file " + session.path("b.img") + ", 2HD disk image")) << session.pane();
    session.send_keys("Up");
    EXPECT_TRUE(row_is(session, 25, "a: drive file " + session.path("a.img") + ", empty")) << session.pane();
    session.send_keys("q");
    EXPECT_TRUE(session.ended());
}

// Enter blanks row 25 before the status line, while the command runs.
TEST_F(RightTarget, EnterClearsItBeforeTheWrite) {
    TmuxSession session;
    std::ofstream(session.path("a.img")) << "";
    std::filesystem::create_directory(session.path("bin"));
    std::ofstream(session.path("bin/zolka")) << "#!/bin/sh\n: > started\n" << wait_for_gate(session.path("go"));
    ::chmod(session.path("bin/zolka").c_str(), 0755);
    std::ofstream(session.path("VELNOSTA.CFG")) << file_text(kSource + "/examples/VELNOSTA.CFG") << "sho=on\n";
    ASSERT_TRUE(session.start(80, 25,
                              "env TERM=xterm-256color PATH=" + shell_word(session.path("bin") + ":/usr/bin:/bin") +
                                  " VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("a.img")) + " " +
                                  shell_word(kBinary) + " GAME.HDM"));
    ASSERT_TRUE(row_is(session, 25, "a: drive file " + session.path("a.img") + ", empty")) << session.pane();
    session.send_keys("Enter");
    ASSERT_TRUE(session.made("started")) << session.pane();
    EXPECT_NE(pane_row(session, 13).find("GAME.HDM"), std::string::npos) << "the status line: " << session.pane();
    EXPECT_EQ(pane_row(session, 25), "") << session.pane();
    std::ofstream(session.path("go")) << "";
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(session.status(), 0);
}

// Every way out of the menu leaves its last screen without row 25's words.
TEST_F(RightTarget, EveryWayOutOfTheMenuLeavesNoWordsOnRowTwentyFive) {
    struct Case {
        const char* way;
        const char* keys;  // tmux keys; "" for SIGTERM
        int status;
        const char* stays;  // what the last screen keeps; "" for a cleared screen
        int shells_row;     // where the shell's line starts: below the last screen's lowest row, no scroll
        const char* shells_line;
    };
    const Case cases[] = {
        {"q", "q", 1, "", 1, "[ended]"},
        {"ESC", "Escape", 1, "", 1, "[ended]"},
        {"Ctrl-C", "C-c", 1, "強制終了します", 18, "[ended]"},
        {"SIGTERM", "", 128 + SIGTERM, kMenuText, 9, "Terminated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        TmuxSession session;
        std::ofstream(session.path("a.img")) << "";
        session.set_end_marker("[ended]");
        ASSERT_TRUE(session.start(80, 25, program_line(session, "a:90=" + session.path("a.img"), "GAME.HDM")));
        ASSERT_TRUE(row_is(session, 25, "a: drive file " + session.path("a.img") + ", empty")) << session.pane();
        if (*c.keys != '\0')
            session.send_keys(c.keys);
        else
            ASSERT_EQ(::kill(session.pid(), SIGTERM), 0);
        ASSERT_TRUE(session.shows("[ended]")) << session.pane();
        EXPECT_EQ(session.status(), c.status);
        // What the terminal shows, and where the last screen stays, all it scrolled too.
        const std::string shown = session.pane(*c.stays == '\0' ? "" : "-S -");
        EXPECT_EQ(shown.find("a: drive file"), std::string::npos) << shown;
        if (*c.stays != '\0') {
            EXPECT_NE(shown.find(c.stays), std::string::npos) << shown;
        }
        EXPECT_EQ(pane_row(session, c.shells_row), c.shells_line) << session.pane();
        if (c.shells_row > 1) {
            EXPECT_EQ(pane_row(session, 1), kBanner) << session.pane();
        }
    }
}

// velnosta --drives, without a terminal or a configuration file anywhere.
TEST(Drives, ListsTheTableOnStandardOutput) {
    TempDir dir;
    write_file(dir / "a.img", "");
    const struct {
        const char* what;
        std::string drives;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"a table", "a:90=" + (dir / "a.img") + ",b:91=/dev/velnosta-e2e-none,c:92=gw:A,e:98",
         "a: drive file ~/a.img, empty\nb: /dev/velnosta-e2e-none: no such device\nc: gw:A, "
         "Greaseweazle\ne: no backing path: name one in VELNOSTA_DRIVES\n",
         "", 0},
        {"no drive in it", "a:80=/dev/sda", "",
         "velnosta: no floppy or FD RAM-disk drive found (VELNOSTA_DRIVES names none); name the drives in "
         "VELNOSTA_DRIVES (for example a:90=/dev/fd0)\n",
         1},
        {"a malformed one", "a:9", "", "VELNOSTA_DRIVES: bad entry 'a:9'", 1},
        {"one disk twice", "a:90=" + (dir / "a.img") + ",b:91=" + (dir / "a.img"), "",
         "VELNOSTA_DRIVES: a: (" + (dir / "a.img") + ") and b: (" + (dir / "a.img") + ") reach the same disk", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = "cd " + shell_word(dir.path()) +
                                 " && env -i PATH=/usr/bin:/bin HOME=" + shell_word(dir.path()) +
                                 " XDG_CONFIG_DIRS=/nonexistent VELNOSTA_DRIVES=" + shell_word(c.drives) + " " +
                                 shell_word(kBinary) + " --drives < /dev/null > out 2> err";
        const int status = std::system(line.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(file_text(dir / "out"), c.out);
        EXPECT_TRUE(file_text(dir / "err").starts_with(c.err)) << file_text(dir / "err");
    }
}

// Enter's check, with velnosta's own imager: a batch it cannot write is
// refused on rows 17 and 18 before any disk, and nothing is written.
TEST_F(RightTarget, EnterRefusesABatchTheImagerCannotWriteWithNothingWritten) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // made as 2HD dumps; others are named only
        std::string arguments;
        std::function<std::string(const CatalogueWords&)> row17;
        const char* locale = "C.UTF-8";
    };
    const auto chose_dk = [](const CatalogueWords& words) {
        return "GAME.D88: " + words("%1$s: %2$s", {words("%1$s writes raw dumps only", {"DK"}),
                                                   words("write it in a run of its own")});
    };
    const Case cases[] = {
        {"the first file chose DK", {"GAME.2HD"}, "GAME.2HD GAME.D88", chose_dk},
        {"a missing image",
         {"GAME1.HDM"},
         "GAME1.HDM MISSING.HDM",
         [](const CatalogueWords&) { return "MISSING.HDM: no such file or directory: check the image file"; }},
        // The imager's words in the messages' language.
        {"the first file chose DK, in Japanese", {"GAME.2HD"}, "GAME.2HD GAME.D88", chose_dk, kJapaneseLocale},
    };
    std::vector<std::string> untranslated;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " in " + c.locale);
        if (const std::string why = velnosta::testing::why_not_in_locale(c.locale); !why.empty()) GTEST_SKIP() << why;
        if (!velnosta::testing::gettext_available()) GTEST_SKIP() << "gettext (Debian: gettext-base) is not installed";
        const CatalogueWords words{c.locale, &untranslated};
        TmuxSession session;
        for (const std::string& file : c.files) std::ofstream(session.path(file)) << patterned_dump(k2hdBytes, 1024);
        std::ofstream(session.path("GAME.D88")) << std::string(700000, '\0');
        std::ofstream(session.path("a.img")) << "";
        std::ofstream(session.path("b.img")) << "";
        session.set_end_marker("[ended]");
        ASSERT_TRUE(
            session.start(80, 25,
                          program_line(session, "a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img"),
                                       c.arguments, kBinary, "LC_ALL=" + std::string(c.locale))));
        ASSERT_TRUE(session.shows(kMenuText)) << session.pane();
        session.send_keys("Space Space Enter");
        EXPECT_TRUE(row_is(session, 17, c.row17(words))) << session.pane();
        EXPECT_EQ(pane_row(session, 14), "") << "no prompt: " << session.pane();
        // The menu stays: a move clears the message.
        session.send_keys("Up");
        EXPECT_TRUE(row_is(session, 17, "")) << session.pane();
        session.send_keys("q");
        ASSERT_TRUE(session.shows("[ended]")) << session.pane();
        EXPECT_EQ(session.status(), 1);
        EXPECT_EQ(file_text(session.path("a.img")), "");
        EXPECT_EQ(file_text(session.path("b.img")), "");
        EXPECT_EQ(session.pane("-S -").find("written"), std::string::npos) << "no write was run";
    }
    skip_if_untranslated(untranslated);
}

// 99 images of a list file, each a name of one good image: all pass, and
// the first prompt stands; ESC there ends the run with nothing written.
TEST_F(RightTarget, NinetyNineGoodImagesPassTheCheck) {
    TmuxSession session;
    std::ofstream(session.path("GAME.HDM")) << patterned_dump(k2hdBytes, 1024);
    std::ofstream list(session.path("GAMES.LST"));
    for (int k = 1; k <= 99; ++k) {
        const std::string name = "GAME" + std::to_string(k) + ".HDM";
        std::filesystem::create_hard_link(session.path("GAME.HDM"), session.path(name));
        list << "*" << name << "\n";
    }
    list.close();
    std::ofstream(session.path("a.img")) << "";
    std::ofstream(session.path("b.img")) << "";
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(
        80, 25,
        program_line(session, "a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img"), "GAMES.LST")));
    ASSERT_TRUE(session.shows(kMenuText)) << session.pane();
    session.send_keys("Space Space Enter");
    EXPECT_TRUE(session.shows("[1/99] を書き込みます")) << session.pane();
    EXPECT_EQ(pane_row(session, 17), "") << session.pane();
    session.send_keys("Escape");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(file_text(session.path("a.img")), "");
}

// velnosta with its test hooks, in a tree of its own with velnosta's
// imager beside it (libexec/velnosta), as the build tree has them.
std::string hooked_velnosta(TmuxSession& session) {
    const std::string libexec = session.path("tree/libexec/velnosta");
    std::filesystem::create_directories(libexec);
    const std::filesystem::path imager = std::filesystem::path(kBinary).parent_path() / "libexec/velnosta";
    std::filesystem::copy_file(imager / "velnosta-imager", libexec + "/velnosta-imager");
    for (const char* name : {"zolka", "dcp", "dcu", "dk", "dup98", "dlh", "vfl"})
        std::filesystem::create_symlink("velnosta-imager", libexec + "/" + name);
    std::filesystem::copy_file(kBinaryWithTestHooks, session.path("tree/velnosta"));
    // Where that copy looks for its catalogue: the build's.
    std::filesystem::create_directory_symlink(VELNOSTA_LOCALE_BUILD_DIR, session.path("locale"));
    return session.path("tree/velnosta");
}

// The check held by the test: past 0.3 s its progress shows, in the
// messages' language; ESC stops it and leaves the menu as it was, Ctrl-C
// breaks the run; nothing of it stays.
TEST_F(RightTarget, ACheckThatTakesAWhileShowsHowFarItGotAndGivesWayToEscAndCtrlC) {
    const struct {
        const char* key;
        const char* locale;
        const char* progress;
    } cases[] = {
        {"Escape", "C.UTF-8", "checking 1 of 2"},
        {"C-c", "C.UTF-8", "checking 1 of 2"},
        {"Escape", "ja_JP.UTF-8", "ﾁｪｯｸ中 1/2"},
    };
    for (const auto& c : cases) {
        const std::string key = c.key;
        SCOPED_TRACE(key + " in " + c.locale);
        if (const std::string why = velnosta::testing::why_not_in_locale(c.locale); !why.empty()) GTEST_SKIP() << why;
        TmuxSession session;
        const std::string binary = hooked_velnosta(session);
        std::ofstream(session.path("A.HDM")) << patterned_dump(k2hdBytes, 1024);
        std::ofstream(session.path("B.HDM")) << patterned_dump(k2hdBytes, 1024);
        std::ofstream(session.path("a.img")) << "";
        std::ofstream(session.path("b.img")) << "";
        session.set_end_marker("[ended]");
        ASSERT_TRUE(
            session.start(80, 25,
                          program_line(session, "a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img"),
                                       "A.HDM B.HDM", binary,
                                       "LC_ALL=" + std::string(c.locale) +
                                           " VELNOSTA_TEST_HOLD_IMAGE_CHECK=" + shell_word(session.path("go")))));
        ASSERT_TRUE(session.shows(kMenuText)) << session.pane();
        session.send_keys("Space Space Enter");
        ASSERT_TRUE(row_is(session, 17, c.progress)) << session.pane();
        ASSERT_TRUE(session.made("go.pid"));
        const pid_t held = std::atoi(file_text(session.path("go.pid")).c_str());
        session.send_keys(key);
        if (key == "Escape") {
            EXPECT_TRUE(row_is(session, 17, "")) << session.pane();
            EXPECT_EQ(pane_row(session, 14), "") << "no prompt: " << session.pane();
            EXPECT_TRUE(eventually([&] { return ::kill(held, 0) != 0; })) << "the check is ended";
            // Once the check has nothing to wait for, Enter goes on to the first prompt.
            std::ofstream(session.path("go")) << "";
            session.send_keys("Enter");
            EXPECT_TRUE(session.shows("[1/2] を書き込みます")) << session.pane();
            session.send_keys("Escape");
            ASSERT_TRUE(session.shows("[ended]")) << session.pane();
        } else {
            ASSERT_TRUE(session.shows("[ended]")) << session.pane();
            EXPECT_NE(session.pane().find("強制終了します"), std::string::npos) << session.pane();
            EXPECT_TRUE(eventually([&] { return ::kill(held, 0) != 0; })) << "the check is ended";
        }
        EXPECT_EQ(session.status(), 1);
        EXPECT_EQ(file_text(session.path("a.img")), "");
    }
}

}  // namespace
}  // namespace velnosta::e2e
