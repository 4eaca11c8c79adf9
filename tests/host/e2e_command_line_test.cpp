// The real program's command line without a terminal: what each case writes
// to standard output and to standard error, and its exit status; where the
// configuration is found, the installation's own included.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

constexpr const char* kUsageLine = "use:velnosta.exe [Floppy Image file] [file...]\n";
constexpr const char* kNotATerminal = "velnosta: standard input is not a terminal\n";

struct Ran {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs `program` with `arguments` in `directory`/work, standard input from
// /dev/null, in an environment of its own: HOME and XDG_CONFIG_DIRS in the
// directory, PATH of the system only, and `environment` (env words) after them.
Ran run(const TempDir& directory, const std::string& arguments, const std::string& environment = "",
        const std::string& program = kBinary) {
    std::filesystem::create_directories(directory / "work");
    const std::string line =
        "cd " + shell_word(directory / "work") + " && env -i HOME=" + shell_word(directory / "home") +
        " XDG_CONFIG_DIRS=" + shell_word(directory / "system") + " PATH=/usr/bin:/bin LANG=C.UTF-8 " + environment +
        " " + shell_word(program) + " " + arguments + " < /dev/null > " + shell_word(directory / "out") + " 2> " +
        shell_word(directory / "err");
    const int status = std::system(line.c_str());
    return {file_text(directory / "out"), file_text(directory / "err"), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// One case of the table: what the program writes where, and its status.
struct CommandLineCase {
    const char* name;
    std::string arguments;
    bool configuration = true;  // a VELNOSTA.CFG in the working directory
    std::string drives = "a:90";
    std::string out_begins;    // standard output begins with it; "" for nothing at all
    std::string out_holds{};   // and holds it
    std::string err_begins{};  // standard error begins with it; "" for nothing at all
    int status = 1;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

const CommandLineCase kCases[] = {
    {.name = "Help", .arguments = "--help", .out_begins = kBanner + "\n", .out_holds = "velnosta(1)", .status = 0},
    {.name = "ShortHelp", .arguments = "-h", .out_begins = kBanner + "\n", .out_holds = kUsageLine, .status = 0},
    // Before the configuration is looked for: without one, too.
    {.name = "HelpWithoutAConfiguration",
     .arguments = "--help",
     .configuration = false,
     .out_begins = kBanner + "\n",
     .out_holds = "VELNOSTA.CFG, is looked for in:\n  the current directory\n",
     .status = 0},
    {.name = "Version",
     .arguments = "--version",
     .out_begins = std::string("velnosta ") + kVersion + "\n",
     .status = 0},
    {.name = "NoArguments", .arguments = "", .out_begins = kBanner + "\n", .out_holds = kUsageLine},
    // Any other argument is an image name: the run goes on, to the terminal it lacks here.
    {.name = "AnImageNamedDashH", .arguments = "./-h", .out_begins = "", .err_begins = kNotATerminal},
    {.name = "HelpBesideAnImage", .arguments = "--help GAME.HDM", .out_begins = "", .err_begins = kNotATerminal},
    {.name = "MissingConfiguration",
     .arguments = "GAME.HDM",
     .configuration = false,
     .out_begins = "",
     .err_begins = "Can't find 'VELNOSTA.CFG' file\nvelnosta looked for it in:\n  the current directory\n"},
    {.name = "MissingListFile",
     .arguments = "NONE.LST",
     .out_begins = "",
     .err_begins = "Can't find 'NONE.LST' file\n"},
    {.name = "BadDriveList",
     .arguments = "GAME.HDM",
     .drives = "a:9x",
     .out_begins = "",
     .err_begins = "VELNOSTA_DRIVES: bad entry 'a:9x'"},
    // A drive table that names one disk twice; nothing is opened for writing before the refusal.
    {.name = "OneDiskTwice",
     .arguments = "GAME.HDM",
     .drives = "a:90=/bin/sh,b:91=/bin/sh",
     .out_begins = "",
     .err_begins = "VELNOSTA_DRIVES: a: (/bin/sh) and b: (/bin/sh) reach the same disk"},
    {.name = "NoDrive", .arguments = "GAME.HDM", .drives = "", .out_begins = "", .err_begins = "velnosta: no floppy"},
    {.name = "TooManyImages",
     .arguments = "$(seq -f F%g.HDM 100)",
     .out_begins = "",
     .err_begins = "Too many image files"},
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, WritesToItsStreamWithItsStatus) {
    const CommandLineCase& c = GetParam();
    TempDir directory;
    if (c.configuration) write_file(directory / "work/VELNOSTA.CFG", "-kw=on\n");
    const Ran ran = run(directory, c.arguments, "VELNOSTA_DRIVES=" + shell_word(c.drives));
    EXPECT_EQ(ran.status, c.status);
    if (c.out_begins.empty()) {
        EXPECT_EQ(ran.out, "") << "nothing on standard output";
    } else {
        EXPECT_EQ(ran.out.rfind(c.out_begins, 0), 0u) << ran.out;
        EXPECT_NE(ran.out.find(c.out_holds), std::string::npos) << ran.out;
    }
    if (c.err_begins.empty()) {
        EXPECT_EQ(ran.err, "") << "nothing on standard error";
    } else {
        EXPECT_EQ(ran.err.rfind(c.err_begins, 0), 0u) << ran.err;
        EXPECT_EQ(ran.err.back(), '\n');
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& row) {
                             return std::string(row.param.name);
                         });

// Found: the run goes on past the configuration, to the terminal it lacks here.
bool configuration_found(const Ran& ran) { return ran.err == kNotATerminal; }

TEST(ConfigurationPlaces, FoundOnlyUnderXdgConfigDirs) {
    TempDir directory;
    write_file(directory / "second/velnosta/VELNOSTA.CFG", "-kw=on\n");
    const std::string dirs =
        "XDG_CONFIG_DIRS=" + shell_word("relative:" + directory / "first" + ":" + directory / "second");
    EXPECT_TRUE(configuration_found(run(directory, "GAME.HDM", "VELNOSTA_DRIVES=a:90 " + dirs)))
        << "an absolute directory of XDG_CONFIG_DIRS under velnosta/";
    // --help names the file a run would read, and reads nothing.
    const Ran help = run(directory, "--help", dirs);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("A run here would read " + directory / "second/velnosta/VELNOSTA.CFG" + ".\n"),
              std::string::npos)
        << help.out;

    // Named in the refusal when it is not there, with the places before it.
    std::filesystem::remove(directory / "second/velnosta/VELNOSTA.CFG");
    const Ran refused = run(directory, "GAME.HDM", "VELNOSTA_DRIVES=a:90 " + dirs);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(
        refused.err.find("  each directory of PATH (/usr/bin:/bin)\n  " + directory / "home/.config/velnosta\n  " +
                         directory / "first/velnosta\n  " + directory / "second/velnosta\n"),
        std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("relative"), std::string::npos) << "a relative entry is not looked in";
    const Ran help_without = run(directory, "--help", dirs);
    EXPECT_EQ(help_without.status, 0);
    EXPECT_NE(help_without.out.find("A run here would find none, and refuse to start.\n"), std::string::npos)
        << help_without.out;
}

// Installed with cmake --install under a prefix of its own, velnosta finds
// the configuration installed with it, and names it and the example when
// it is gone.
TEST(ConfigurationPlaces, FoundUnderTheInstallationsPrefix) {
    if (std::system("command -v cmake > /dev/null 2>&1") != 0) GTEST_SKIP() << "cmake is not installed";
    TempDir directory;
    const std::string build = std::filesystem::path(kBinary).parent_path().string();
    const std::string prefix = directory / "prefix";
    ASSERT_EQ(std::system(("cmake --install " + shell_word(build) + " --prefix " + shell_word(prefix) + " > " +
                           shell_word(directory / "install.log") + " 2>&1")
                              .c_str()),
              0)
        << file_text(directory / "install.log");
    const std::string installed = prefix + "/bin/velnosta";
    ASSERT_TRUE(std::filesystem::exists(prefix + "/etc/xdg/velnosta/VELNOSTA.CFG"));
    EXPECT_EQ(file_text(prefix + "/etc/xdg/velnosta/VELNOSTA.CFG"), file_text(kSource + "/examples/VELNOSTA.CFG"));

    EXPECT_TRUE(configuration_found(run(directory, "GAME.HDM", "VELNOSTA_DRIVES=a:90", installed)))
        << "the installation's own configuration";

    std::filesystem::remove(prefix + "/etc/xdg/velnosta/VELNOSTA.CFG");
    const Ran refused = run(directory, "GAME.HDM", "VELNOSTA_DRIVES=a:90", installed);
    EXPECT_NE(refused.err.find("  " + directory / "system/velnosta\n  " + prefix + "/etc/xdg/velnosta\n"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("An example to copy into one of them: " + prefix +
                               "/share/doc/velnosta/examples/VELNOSTA.CFG\n"),
              std::string::npos)
        << refused.err;
}

}  // namespace
}  // namespace velnosta::e2e
