// The README's first command, as a new user runs it: in a fresh copy of the
// source tree, build, then the demonstration in a real terminal (tmux) with
// the host imaging program; afterwards both drive files hold the disk.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

// The README's first command: the line after the first "```sh".
std::string readme_first_command() {
    const std::string readme = file_text(kSource + "/README.md");
    const std::size_t block = readme.find("```sh\n");
    if (block == std::string::npos) return {};
    const std::size_t start = block + 6;
    return readme.substr(start, readme.find('\n', start) - start);
}

TEST(Demo, TheReadmeCommandLeavesTheDrivesHoldingTheImages) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    if (std::system(("git -C " + shell_word(kSource) + " rev-parse --git-dir >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "the source tree is no git checkout (or git is missing), so its files cannot be told from "
                        "build output";

    // The command is: install the build's packages, configure a tree of its
    // own without the tests, build what the demonstration needs and nothing
    // more, run the demo.
    const std::string command = readme_first_command();
    const std::string build =
        "cmake -S . -B build-demo -DVELNOSTA_TESTS=OFF -DVELNOSTA_BENCH=OFF && cmake --build build-demo "
        "-j\"$(nproc)\" --target velnosta velnosta-imager velnosta_demo";
    ASSERT_EQ(command.rfind("apt-get update && apt-get install -y cmake g++ make libncurses-dev && ", 0), 0u)
        << command;
    const std::size_t build_at = command.find(" && " + build + " && ");
    ASSERT_NE(build_at, std::string::npos) << command;
    const std::string demo = command.substr(build_at + build.size() + 8);

    // A checkout-like copy: the tracked files as they stand, nothing built.
    TempDir copy;
    ASSERT_EQ(std::system(("cd " + shell_word(kSource) + " && git ls-files -z | xargs -0 cp --parents -t " +
                           shell_word(copy.path()))
                              .c_str()),
              0);
    ASSERT_FALSE(std::filesystem::exists(copy / "build-demo"));
    // The packages are there already. The README's build, with fewer jobs:
    // the machine is shared.
    const std::string all_cores = "-j\"$(nproc)\"";
    std::string shared_build = build;
    shared_build.replace(shared_build.find(all_cores), all_cores.size(), "-j4");
    const std::string log = copy / "build.log";
    ASSERT_EQ(
        std::system(
            ("cd " + shell_word(copy.path()) + " && (" + shared_build + ") > " + shell_word(log) + " 2>&1").c_str()),
        0)
        << file_text(log);
    // Only what the demonstration needs: the tests and the benchmark are the test command's.
    EXPECT_FALSE(std::filesystem::exists(copy / "build-demo/tests")) << "the tests were configured";
    EXPECT_FALSE(std::filesystem::exists(copy / "build-demo/bench")) << "the benchmark was configured";

    TmuxSession session;
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(80, 25, "sh -c " + shell_word("cd " + shell_word(copy.path()) + " && " + demo)));
    ASSERT_TRUE(session.shows("Floppy Disk Drive b:")) << session.screen();
    session.send_keys("Space Space Enter");
    for (const char* file : {"GAME1.HDM", "GAME2.FDI", "GAME3.DCP"}) {
        ASSERT_TRUE(eventually([&] {
            const std::string pane = session.pane();
            return pane.find(file) != std::string::npos && pane.find("ESC") != std::string::npos;
        })) << session.pane();
        session.send_keys("Space");
        // The prompt goes while the image is written.
        ASSERT_TRUE(eventually([&] { return session.pane().find(std::string(file) + " [") == std::string::npos; }))
            << session.pane();
    }
    ASSERT_TRUE(session.shows("[ended]")) << session.screen();
    // The closing lines name each write, every one done and read back, and the tally.
    EXPECT_EQ(lines_after_the_end(session.scrollback()),
              (std::vector<std::string>{
                  "velnosta: GAME1.HDM to a: written, verified", "velnosta: GAME2.FDI to b: written, verified",
                  "velnosta: GAME3.DCP to a: written, verified", "velnosta: 3 written (3 verified), 0 failed"}))
        << session.scrollback();

    const std::string disk = file_text(copy / "build-demo/demo/GAME1.HDM");
    ASSERT_EQ(disk.size(), 1261568u);
    EXPECT_TRUE(file_text(copy / "build-demo/demo/drives/a.img") == disk) << "a: does not hold the disk";
    EXPECT_TRUE(file_text(copy / "build-demo/demo/drives/b.img") == disk) << "b: does not hold the disk";
    if (std::system("command -v mdir >/dev/null 2>&1") == 0) {
        const std::string listing =
            testing::Pty::command_output("mdir -i " + shell_word(copy / "build-demo/demo/drives/b.img"));
        EXPECT_NE(listing.find("README   TXT"), std::string::npos) << listing;
    }
}

}  // namespace
}  // namespace velnosta::e2e
