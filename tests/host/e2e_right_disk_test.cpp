// The real program and its own imaging program on real drive files and loop
// devices, where a write could land on a disk other than the one it names:
// each such write is refused, at start-up with the reason on standard error
// or at the write with the reason on row 25 and after the end, and the
// disks and the run's images keep their bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The lines velnosta leaves after the end, trailing blanks cut.
std::vector<std::string> closing_lines(TmuxSession& session) {
    std::vector<std::string> closing;
    std::istringstream screen(session.pane("-J -S -"));
    for (std::string row; std::getline(screen, row);)
        if (row.starts_with("velnosta: ")) closing.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    return closing;
}

// velnosta in the session's directory with the example configuration (key
// wait and verify on) and `drives`, its own imaging program the only one
// (PATH holds the system's programs, then `first_on_path` when given).
std::string program_line(TmuxSession& session, const std::string& drives, const std::string& arguments,
                         const std::string& first_on_path = "") {
    std::ofstream(session.path("VELNOSTA.CFG")) << file_text(kSource + "/examples/VELNOSTA.CFG");
    return "env TERM=xterm-256color PATH=" +
           shell_word((first_on_path.empty() ? "" : first_on_path + ":") + "/usr/bin:/bin") +
           " VELNOSTA_DRIVES=" + shell_word(drives) + " " + shell_word(kBinary) + " " + arguments;
}

// A drive that is a link moved onto an image of the run after the start-up
// check (before the second write): that write is refused at its descriptor,
// the image keeps its bytes, and the third image, read after it, is written
// as itself.
TEST(RightDisk, ALinkMovedOntoAnImageOfTheRunIsRefusedAtItsWrite) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    for (char n : {'1', '2', '3'}) std::ofstream(session.path(std::string("GAME") + n + ".HDM")) << image_of(n);
    std::ofstream(session.path("a.img")) << "";
    std::ofstream(session.path("b.img")) << "";
    std::filesystem::create_symlink(session.path("b.img"), session.path("drive-b"));
    session.set_end_marker("[ended]");
    ASSERT_TRUE(
        session.start(80, 25,
                      program_line(session, "a:90=" + session.path("a.img") + ",b:91=" + session.path("drive-b"),
                                   "GAME1.HDM GAME2.HDM GAME3.HDM")));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Space Space Enter");
    ASSERT_TRUE(answer_prompts(session, 3, 1, 1)) << session.screen();
    ASSERT_TRUE(session.shows("[2/3] を書き込みます")) << session.screen();
    std::filesystem::remove(session.path("drive-b"));
    std::filesystem::create_symlink(session.path("GAME3.HDM"), session.path("drive-b"));
    session.send_keys("k");
    ASSERT_TRUE(session.shows("[3/3] を書き込みます")) << session.screen();
    EXPECT_TRUE(row_is(session, 25, "GAME2.HDM to b: refused target: name another drive")) << session.pane();
    session.send_keys("k");
    ASSERT_TRUE(session.ended()) << session.screen();
    ASSERT_TRUE(session.shows("[ended]")) << session.screen();
    EXPECT_EQ(session.status(), 1);

    EXPECT_EQ(file_text(session.path("GAME3.HDM")), image_of('3')) << "an image of the run was written over";
    EXPECT_EQ(file_text(session.path("b.img")), "");
    EXPECT_EQ(file_text(session.path("a.img")), image_of('3'));
    EXPECT_EQ(closing_lines(session),
              (std::vector<std::string>{"velnosta: GAME2.HDM to b: refused target: name another drive (GAME2.HDM: "
                                        "drive b: (" +
                                            session.path("drive-b") +
                                            ") is another image file of this run: writing it would change that image)",
                                        "velnosta: 2 written (2 verified), 1 failed"}))
        << session.pane("-J -S -");
}

// QEMU running a drive file holds it with OFD record locks: the drive check
// (on) lets the write go on to say why, the write is refused naming what to
// do, on row 25 and after the end, and the file keeps its bytes.
TEST(RightDisk, ADriveFileARunningQemuHoldsIsRefusedAtItsWrite) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    if (std::system("command -v qemu-system-x86_64 > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-system-x86_64 is not installed";
    TmuxSession session;
    std::ofstream(session.path("GAME1.HDM")) << image_of('1');
    std::ofstream(session.path("a.img")) << image_of('a');
    // Paused before it runs anything, with no machine: the image is open and locked all the same.
    const std::string qemu =
        "qemu-system-x86_64 -machine none -nodefaults -display none -S -drive if=none,id=d0,format=raw,file=" +
        session.path("a.img");
    const std::string pid_file = session.path("qemu.pid");
    ASSERT_EQ(std::system(("setsid " + qemu + " -pidfile " + shell_word(pid_file) + " -daemonize").c_str()), 0);
    const pid_t qemu_pid = std::atoi(file_text(pid_file).c_str());
    ASSERT_GT(qemu_pid, 0);
    struct Stop {
        pid_t pid;
        ~Stop() { ::kill(pid, SIGKILL); }
    } stop{qemu_pid};
    struct stat drive {};
    ASSERT_EQ(::stat(session.path("a.img").c_str(), &drive), 0);
    const std::string inode = ":" + std::to_string(drive.st_ino) + " ";
    ASSERT_TRUE(eventually([&] { return file_text("/proc/locks").find(inode) != std::string::npos; }))
        << "QEMU took no lock on the drive file";
    session.set_end_marker("[ended]");
    std::ofstream(session.path("VELNOSTA.CFG")) << file_text(kSource + "/examples/VELNOSTA.CFG") << "-c=on\n";
    ASSERT_TRUE(session.start(
        80, 25,
        "env TERM=xterm-256color PATH=/usr/bin:/bin VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("a.img")) +
            " " + shell_word(kBinary) + " GAME1.HDM"));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Enter");
    ASSERT_TRUE(session.ended()) << session.screen();
    ASSERT_TRUE(session.shows("[ended]")) << session.screen();
    EXPECT_EQ(session.status(), 1);
    EXPECT_EQ(file_text(session.path("a.img")), image_of('a')) << "written under the running QEMU";
    EXPECT_EQ(closing_lines(session),
              (std::vector<std::string>{"velnosta: GAME1.HDM to a: refused target: close the program that holds it "
                                        "(GAME1.HDM: drive a: (" +
                                            session.path("a.img") + "): in use by another program: close it)",
                                        "velnosta: 0 written (0 verified), 1 failed"}))
        << session.pane("-J -S -");
}

}  // namespace
}  // namespace velnosta::e2e
