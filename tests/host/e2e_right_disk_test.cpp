// The real program and its own imaging program on real drive files and loop
// devices, where a write could land on a disk other than the one it names:
// each such write is refused, at start-up with the reason on standard error
// or at the write with the reason on row 25 and after the end, and the
// disks and the run's images keep their bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/loop_device.h"

namespace velnosta::e2e {
namespace {

// A 2HD dump (77 x 2 x 8 x 1024) filled with its own byte, so that each image is told apart.
std::string image_of(char fill) { return std::string(77 * 2 * 8 * 1024, fill); }

// The lines velnosta leaves after the end, each whole.
std::vector<std::string> closing_lines(TmuxSession& session) { return lines_after_the_end(session.pane("-J -S -")); }

// velnosta in the session's directory with `configuration` (by default the
// example's: key wait and verify on) and `drives`, its own imaging program
// the only one (PATH holds the system's programs, then `first_on_path` when given).
std::string program_line(TmuxSession& session, const std::string& drives, const std::string& arguments,
                         const std::string& first_on_path = "", const std::string& configuration = "") {
    std::ofstream(session.path("VELNOSTA.CFG"))
        << (configuration.empty() ? file_text(kSource + "/examples/VELNOSTA.CFG") : configuration);
    return "env TERM=xterm-256color PATH=" +
           shell_word((first_on_path.empty() ? "" : first_on_path + ":") + "/usr/bin:/bin") +
           " VELNOSTA_DRIVES=" + shell_word(drives) + " " + shell_word(kBinary) + " " + arguments;
}

// velnosta run in `directory` with `drives` and GAME1.HDM GAME2.HDM, its
// standard error kept; nothing is typed. What it left on standard error,
// and its exit status.
struct Refused {
    std::string err;
    int status = -1;
};
Refused start_in(const std::string& directory, const std::string& drives) {
    std::ofstream(directory + "/VELNOSTA.CFG") << file_text(kSource + "/examples/VELNOSTA.CFG");
    const std::string line =
        "cd " + shell_word(directory) + " && env PATH=" + shell_word(kSource + "/tests/stand-ins:/usr/bin:/bin") +
        " GW_STANDIN_RECORD=" + shell_word(directory + "/gw-calls") + " VELNOSTA_DRIVES=" + shell_word(drives) + " " +
        shell_word(kBinary) + " GAME1.HDM GAME2.HDM < /dev/null > out 2> err";
    Refused refused;
    const int status = std::system(line.c_str());
    refused.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    refused.err = file_text(directory + "/err");
    EXPECT_EQ(file_text(directory + "/out"), "");
    return refused;
}

struct OneDiskCase {
    const char* what;
    std::string drives;
    std::string first, second;  // the two entries the refusal names
};

std::string one_disk_refusal(const OneDiskCase& c) {
    return "VELNOSTA_DRIVES: " + c.first + " and " + c.second + " reach the same disk: name each disk once\n";
}

// One disk under two names in the drive table: refused at start-up, with
// the reason on standard error, before anything is written or made (a
// drive file the drive check would ask for, gw run).
TEST(RightDisk, OneDiskUnderTwoNamesIsRefusedAtStartUp) {
    TempDir dir;
    for (char n : {'1', '2'}) write_file(dir / (std::string("GAME") + n + ".HDM"), image_of(n));
    std::filesystem::create_symlink("X.img", dir / "link");
    std::filesystem::create_symlink("/dev/null", dir / "port");
    const OneDiskCase cases[] = {
        {"a drive file not made yet, twice", "a:90=X.img,b:91=X.img", "a: (X.img)", "b: (X.img)"},
        {"a drive file not made yet, by two spellings", "a:90=X.img,b:91=./X.img", "a: (X.img)", "b: (./X.img)"},
        {"a drive file not made yet, and a link to it", "a:90=link,b:91=X.img", "a: (link)", "b: (X.img)"},
        {"in a directory not made yet", "a:90=new/X.img,b:91=" + (dir / "new/../new/X.img"), "a: (new/X.img)",
         "b: (" + (dir / "new/../new/X.img") + ")"},
        {"a board's port and a link to it", "a:90=gw:A@/dev/null,b:91=gw:A/H@port", "a: (gw:A@/dev/null)",
         "b: (gw:A/H@port)"},
        {"a board's port spelt twice", "a:90=gw:B@/dev/null,b:91=gw:B@/dev/./null", "a: (gw:B@/dev/null)",
         "b: (gw:B@/dev/./null)"},
        {"a named board's drive and the same drive of the board gw finds", "a:90=gw:A@/dev/null,b:91=gw:A",
         "a: (gw:A@/dev/null)", "b: (gw:A)"},
    };
    for (const OneDiskCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Refused refused = start_in(dir.path(), c.drives);
        EXPECT_EQ(refused.err, one_disk_refusal(c));
        EXPECT_EQ(refused.status, 1);
        EXPECT_FALSE(std::filesystem::exists(dir / "X.img"));
        EXPECT_FALSE(std::filesystem::exists(dir / "new"));
        EXPECT_FALSE(std::filesystem::exists(dir / "gw-calls")) << "gw ran";
    }
    // Drives that are not one disk pass the check: the run goes on to the terminal it lacks here.
    for (const std::string& drives :
         {std::string("a:90=X.img,b:91=Y.img"), std::string("a:90=gw:A@/dev/null,b:91=gw:B")}) {
        SCOPED_TRACE(drives);
        EXPECT_EQ(start_in(dir.path(), drives).err, "velnosta: standard input is not a terminal\n");
    }
    EXPECT_EQ(file_text(dir / "GAME1.HDM"), image_of('1'));
}

// The same on loop devices: a loop device over a loop device beside the
// file at the end and the loop device under it, a partition of a loop
// device beside the loop device's file and the loop device itself.
TEST(RightDisk, OneDiskThroughLoopDevicesIsRefusedAtStartUp) {
    if (const std::string why = velnosta::testing::loop_devices_unavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    for (char n : {'1', '2'}) write_file(dir / (std::string("GAME") + n + ".HDM"), image_of(n));
    write_file(dir / "disk.img", std::string(77 * 2 * 8 * 1024, '\xF6'));
    // One partition, 1 MiB in, in the MBR of a 4 MiB disk.
    std::string parted(4 << 20, '\0');
    parted[0x1BE + 4] = '\x83';
    parted[0x1BE + 9] = 0x08;   // from sector 2048
    parted[0x1BE + 13] = 0x08;  // 2048 sectors
    parted[0x1FE] = '\x55';
    parted[0x1FF] = '\xAA';
    write_file(dir / "parted.img", parted);
    const velnosta::testing::LoopDevice loop(dir / "disk.img", "--sector-size 1024");
    ASSERT_FALSE(loop.path().empty());
    const velnosta::testing::LoopDevice stacked(loop.path(), "--sector-size 1024");
    ASSERT_FALSE(stacked.path().empty());
    const velnosta::testing::LoopDevice partitioned(dir / "parted.img", "-P");
    ASSERT_FALSE(partitioned.path().empty());
    const std::string partition = partitioned.path() + "p1";
    if (!std::filesystem::exists(partition))
        std::system(("addpart " + partitioned.path() + " 1 2048 2048 2>/dev/null").c_str());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(partition); })) << "no partition device " << partition;
    const std::string file = dir / "disk.img";
    const std::string parted_file = dir / "parted.img";
    const OneDiskCase cases[] = {
        {"a loop device over a loop device, and the file at the end", "a:90=" + stacked.path() + ",b:91=" + file,
         "a: (" + stacked.path() + ")", "b: (" + file + ")"},
        {"a loop device over a loop device, and the one under it", "a:90=" + loop.path() + ",b:91=" + stacked.path(),
         "a: (" + loop.path() + ")", "b: (" + stacked.path() + ")"},
        {"a partition of a loop device, and the loop device's file", "a:90=" + parted_file + ",b:91=" + partition,
         "a: (" + parted_file + ")", "b: (" + partition + ")"},
        {"a partition of a loop device, and the loop device", "a:90=" + partition + ",b:91=" + partitioned.path(),
         "a: (" + partition + ")", "b: (" + partitioned.path() + ")"},
    };
    for (const OneDiskCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Refused refused = start_in(dir.path(), c.drives);
        EXPECT_EQ(refused.err, one_disk_refusal(c));
        EXPECT_EQ(refused.status, 1);
    }
    EXPECT_EQ(file_text(file), std::string(77 * 2 * 8 * 1024, '\xF6'));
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
    EXPECT_EQ(
        closing_lines(session),
        (std::vector<std::string>{
            "velnosta: GAME1.HDM to a: written, verified",
            "velnosta: GAME2.HDM to b: refused target: name another drive",
            "  " + session.path("drive-b") + " is another image file of this run: writing it would change that image",
            "velnosta: GAME3.HDM to a: written, verified", "velnosta: 2 written (2 verified), 1 failed"}))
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
    ASSERT_TRUE(session.start(80, 25,
                              program_line(session, "a:90=" + session.path("a.img"), "GAME1.HDM", "",
                                           file_text(kSource + "/examples/VELNOSTA.CFG") + "-c=on\n")));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Enter");
    ASSERT_TRUE(session.ended()) << session.screen();
    ASSERT_TRUE(session.shows("[ended]")) << session.screen();
    EXPECT_EQ(session.status(), 1);
    EXPECT_EQ(file_text(session.path("a.img")), image_of('a')) << "written under the running QEMU";
    EXPECT_EQ(closing_lines(session),
              (std::vector<std::string>{"velnosta: GAME1.HDM to a: refused target: close the program that holds it",
                                        "  " + session.path("a.img") + ": in use by another program: close it",
                                        "velnosta: 0 written (0 verified), 1 failed"}))
        << session.pane("-J -S -");
}

// A wrapper on PATH that runs the real imager for b: when velnosta asks for
// a: leaves the imager's word about b:: the write to a: is failed, with the
// reason, whatever the wrapper's status; a: stays empty.
TEST(RightDisk, AWordAboutAnotherDriveIsAFailedWrite) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    std::ofstream(session.path("GAME1.HDM")) << image_of('1');
    std::ofstream(session.path("a.img")) << "";
    std::ofstream(session.path("b.img")) << "";
    std::filesystem::create_directory(session.path("bin"));
    const std::string imager = std::filesystem::path(kBinary).parent_path() / "libexec/velnosta/zolka";
    // Every argument as it came but the last, the drive, which becomes b:.
    std::ofstream(session.path("bin/zolka"))
        << "#!/bin/sh\nn=$#\nfor a; do\n  n=$((n - 1))\n"
           "  if [ $n -eq 0 ]; then set -- \"$@\" b:; else set -- \"$@\" \"$a\"; fi\n"
           "  shift\ndone\nexec "
        << shell_word(imager) << " \"$@\"\n";
    std::filesystem::permissions(session.path("bin/zolka"), std::filesystem::perms::owner_all);
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(80, 25,
                              program_line(session, "a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img"),
                                           "GAME1.HDM", session.path("bin"))));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Enter");
    ASSERT_TRUE(session.ended()) << session.screen();
    ASSERT_TRUE(session.shows("[ended]")) << session.screen();
    EXPECT_EQ(session.status(), 1);
    EXPECT_EQ(file_text(session.path("a.img")), "") << "a: was written";
    EXPECT_EQ(file_text(session.path("b.img")), image_of('1')) << "the wrapper did not write b:";
    EXPECT_EQ(closing_lines(session),
              (std::vector<std::string>{"velnosta: GAME1.HDM to a: failed (the imager's word names b:, not a:)",
                                        "velnosta: 0 written (0 verified), 1 failed"}))
        << session.pane("-J -S -");
}

// Several files for one drive: refused at Enter unless key-wait is on,
// for key-wait not set (an old configuration) as for off, and for more
// files than marked drives; the menu stays and the drive files keep their
// bytes. With key-wait on, the same batch prompts before each write.
TEST(RightDisk, SeveralFilesForOneDriveNeedKeyWaitOn) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* what;
        const char* key_wait;  // the configuration's line, "" for none
        int files;
        const char* marks;  // the keys that mark drives before Enter
        bool refused;
    };
    const Case cases[] = {
        {"two files, nothing marked, key-wait not set", "", 2, "", true},
        {"two files, nothing marked, key-wait off", "-kw=off", 2, "", true},
        {"four files over a: and b:, key-wait not set", "", 4, "Space Space", true},
        {"four files over a: and b:, key-wait off", "-kw=off", 4, "Space Space", true},
        {"four files over a: and b:, key-wait on", "-kw=on", 4, "Space Space", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmuxSession session;
        std::string arguments;
        for (int k = 1; k <= c.files; ++k) {
            const std::string name = "GAME" + std::to_string(k) + ".HDM";
            std::ofstream(session.path(name)) << image_of(char('0' + k));
            arguments += " " + name;
        }
        std::ofstream(session.path("a.img")) << "";
        std::ofstream(session.path("b.img")) << "";
        session.set_end_marker("[ended]");
        // The example configuration without its key-wait line, and this case's.
        const std::string line =
            program_line(session, "a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img"), arguments, "",
                         velnosta::testing::example_configuration_at_start_values(kSource) + c.key_wait + "\n");
        ASSERT_TRUE(session.start(80, 25, line));
        ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
        if (*c.marks != '\0') session.send_keys(c.marks);
        session.send_keys("Enter");
        if (c.refused) {
            ASSERT_TRUE(row_is(session, 17, "１ドライブで複数ファイル指定されています")) << session.pane();
            EXPECT_EQ(pane_row(session, 18), "[毎回ｷｰ入力待ち]をon にするか、VELNOSTA.CFG に -kw=on として下さい");
            session.send_keys("q");
            ASSERT_TRUE(session.ended()) << session.screen();
            EXPECT_EQ(session.status(), 1);
            EXPECT_EQ(file_text(session.path("a.img")), "");
            EXPECT_EQ(file_text(session.path("b.img")), "");
            continue;
        }
        ASSERT_TRUE(answer_prompts(session, c.files)) << session.pane();
        ASSERT_TRUE(session.ended()) << session.screen();
        ASSERT_TRUE(session.shows("[ended]")) << session.screen();
        EXPECT_EQ(session.status(), 0);
        EXPECT_EQ(file_text(session.path("a.img")), image_of('3'));
        EXPECT_EQ(file_text(session.path("b.img")), image_of('4'));
        EXPECT_EQ(closing_lines(session), (std::vector<std::string>{"velnosta: GAME1.HDM to a: written, not verified",
                                                                    "velnosta: GAME2.HDM to b: written, not verified",
                                                                    "velnosta: GAME3.HDM to a: written, not verified",
                                                                    "velnosta: GAME4.HDM to b: written, not verified",
                                                                    "velnosta: 4 written (0 verified), 0 failed"}));
    }
}

}  // namespace
}  // namespace velnosta::e2e
