// Hostile and broken inputs that the host itself meets, in the real program
// in a real terminal (tmux): special files for the configuration and the
// drives, VELNOSTA_DRIVES, TERM and the locale, standard output that is no
// terminal, and names with every shell metacharacter. Each has its outcome,
// nothing runs that should not, the terminal is given back. What the files
// and arguments hold runs in-process, in logic/bad_input_test.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

enum class Special { none, fifo, directory, dangling_link, socket };

struct HostCase {
    const char* name;
    Special configuration = Special::none;  // VELNOSTA.CFG as a special file
    std::string drives{};                   // VELNOSTA_DRIVES; "@x" names x in the directory
    Special drive_file = Special::none;     // what @drive is
    std::string environment{};              // put before the program (env words)
    std::string redirection{};              // after the program
    std::string keys{};                     // tmux keys once the menu shows; "" no menu
    std::string outcome{};                  // the pane, or the captured output, shows it
    int runs = 0;                           // imaging programs started
};

const HostCase kHostCases[] = {
    {.name = "ConfigurationIsAFifo", .configuration = Special::fifo, .outcome = "Can't find 'VELNOSTA.CFG' file"},
    {.name = "ConfigurationIsADirectory",
     .configuration = Special::directory,
     .outcome = "Can't find 'VELNOSTA.CFG' file"},
    {.name = "ConfigurationIsADanglingLink",
     .configuration = Special::dangling_link,
     .outcome = "Can't find 'VELNOSTA.CFG' file"},
    {.name = "DriveIsADirectory",
     .drives = "a:90=@drive",
     .drive_file = Special::directory,
     .keys = "Enter",
     .runs = 1},
    {.name = "DriveIsAFifo", .drives = "a:90=@drive", .drive_file = Special::fifo, .keys = "Enter", .runs = 1},
    {.name = "DriveIsASocket", .drives = "a:90=@drive", .drive_file = Special::socket, .keys = "Enter", .runs = 1},
    {.name = "DriveDeviceDoesNotExist",
     .drives = "a:90=/dev/velnosta-no-such-device",
     .keys = "Enter",
     .outcome = "ドライブの準備が出来ていません"},
    {.name = "StdoutIsNotATerminal",
     .redirection = "> out 2>&1",
     .outcome = "velnosta: standard output is not a terminal"},
    {.name = "TermUnset", .environment = "-u TERM", .outcome = "TERM is not set"},
    {.name = "TermDumb", .environment = "TERM=dumb", .outcome = "a dumb terminal (TERM=dumb)"},
    {.name = "LocaleNotUtf8", .environment = "LANG=C LC_ALL=C", .keys = "Enter", .runs = 1},
};

// A stand-in for ZOLKA that notes each of its arguments in hex, one a line.
constexpr const char* kRecordingTool =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s' \"$a\" | od -An -tx1 | tr -d ' \\n' >> \"$VELNOSTA_TRACE\"; "
    "echo >> \"$VELNOSTA_TRACE\"; done\necho run >> \"$VELNOSTA_TRACE.runs\"\necho zolka\n";

void make_special(const std::string& path, Special kind) {
    switch (kind) {
        case Special::none:
            break;
        case Special::fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            break;
        case Special::directory:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            break;
        case Special::dangling_link:
            ASSERT_EQ(symlink("nowhere/VELNOSTA.CFG", path.c_str()), 0);
            break;
        case Special::socket: {
            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path);
            path.copy(address.sun_path, path.size());
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            close(s);
            break;
        }
    }
}

class HostInput : public ::testing::TestWithParam<HostCase> {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
    // The directory for one run: configuration, an image, a drive file, the tool.
    std::string prepare(TmuxSession& session, const HostCase& input, const std::string& arguments) {
        const std::string cfg = session.path("VELNOSTA.CFG");
        if (input.configuration == Special::none)
            std::ofstream(cfg) << "-c=on\n";
        else
            make_special(cfg, input.configuration);
        std::ofstream(session.path("a.img")) << "";
        mkdir(session.path("bin").c_str(), 0755);
        std::ofstream(session.path("bin/zolka")) << kRecordingTool;
        chmod(session.path("bin/zolka").c_str(), 0755);
        make_special(session.path("drive"), input.drive_file);
        std::string drives = input.drives.empty() ? "a:90=@a.img" : input.drives;
        for (std::size_t at; (at = drives.find('@')) != std::string::npos;)
            drives.replace(at, 1, session.directory() + "/");
        return "env -u XDG_CONFIG_HOME " + input.environment + " HOME=" + shell_word(session.directory()) +
               " XDG_CONFIG_DIRS=" + shell_word(session.path("system")) +
               " PATH=" + shell_word(session.path("bin") + ":/usr/bin:/bin") +
               " VELNOSTA_TRACE=" + shell_word(session.path("trace")) + " VELNOSTA_DRIVES=" + shell_word(drives) + " " +
               shell_word(kBinary) + " " + arguments + " " + input.redirection;
    }
};

TEST_P(HostInput, HasItsOutcome) {
    const HostCase& input = GetParam();
    TmuxSession session;
    ASSERT_TRUE(session.start(100, 30, prepare(session, input, "GAME.HDM")));
    if (!input.keys.empty()) {
        ASSERT_TRUE(session.shows("Floppy Disk Drive a:")) << session.screen();
        session.send_keys(input.keys);
        if (input.runs == 0) {
            ASSERT_TRUE(session.shows(input.outcome)) << session.screen();
            session.send_keys("q");
        }
    }
    ASSERT_TRUE(session.ended()) << "the program did not end: " << session.screen();
    // The recording tool always succeeds: a run that wrote ends with success.
    EXPECT_EQ(session.status(), input.runs > 0 ? 0 : 1);
    EXPECT_TRUE(session.modes_unchanged());
    if (input.keys.empty()) {
        // A refusal at start-up is plain output that may have wrapped and scrolled.
        const std::string shown = session.scrollback() + file_text(session.path("out"));
        EXPECT_NE(shown.find(input.outcome), std::string::npos) << shown;
    }
    EXPECT_EQ(file_text(session.path("trace.runs")), repeated("run\n", std::size_t(input.runs)));
}

INSTANTIATE_TEST_SUITE_P(Table, HostInput, ::testing::ValuesIn(kHostCases),
                         [](const ::testing::TestParamInfo<HostCase>& row) { return std::string(row.param.name); });

// Names with every shell metacharacter reach the imaging program as one
// argument, unchanged, and nothing else runs (no stray file appears).
TEST(HostNames, ShellMetacharactersReachTheToolAsOneUnchangedArgument) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    const std::vector<std::string> names = {
        "a b;touch STRAY1|touch STRAY2&touch STRAY3",
        "$(touch STRAY4)`touch STRAY5`${HOME}\\x",
        "'\"<in>out(x)*?[ab]~#!{c,d}=%^",
        std::string("\xE5\x5C\x81\x5C.HDM"),
        "line\nbreak\ttab",
    };
    TmuxSession session;
    // A list-file name ends at a blank, so the names go on the command line.
    std::string arguments;
    for (const auto& name : names) arguments += shell_word(name) + " ";
    // Five files for one drive: each waits for its key.
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";
    std::ofstream(session.path("a.img")) << "";
    mkdir(session.path("bin").c_str(), 0755);
    std::ofstream(session.path("bin/zolka")) << kRecordingTool;
    chmod(session.path("bin/zolka").c_str(), 0755);
    const std::string program =
        "env HOME=" + shell_word(session.directory()) + " PATH=" + shell_word(session.path("bin") + ":/usr/bin:/bin") +
        " VELNOSTA_TRACE=" + shell_word(session.path("trace")) +
        " VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("a.img")) + " " + shell_word(kBinary) + " " + arguments;
    ASSERT_TRUE(session.start(100, 30, program));
    ASSERT_TRUE(session.shows("Floppy Disk Drive a:")) << session.screen();
    session.send_keys("Enter");
    ASSERT_TRUE(answer_prompts(session, int(names.size()))) << session.screen();
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(session.status(), 0) << "every write succeeded";

    std::string expected;
    for (const auto& name : names) {
        for (const std::string& argument : {std::string("/fd"), std::string("/f"), name, std::string("a:")}) {
            static const char digits[] = "0123456789abcdef";
            for (unsigned char c : argument) {
                expected += digits[c >> 4];
                expected += digits[c & 15];
            }
            expected += "\n";
        }
    }
    EXPECT_EQ(file_text(session.path("trace")), expected);
    EXPECT_EQ(file_text(session.path("trace.runs")), repeated("run\n", names.size()));
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(std::ifstream(session.path("bin/STRAY" + std::to_string(i))) ||
                     std::ifstream(session.path("STRAY" + std::to_string(i))))
            << "a metacharacter was interpreted: STRAY" << i;
}

}  // namespace
}  // namespace velnosta::e2e
