#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scripted_host.h"
#include "support/test_support.h"
#include "tools/shell_word.h"
#include "tools/write_run.h"

namespace velnosta {
namespace {

// The state of the tool's options before letters_on is applied; with defaults, build() leaves them
// as the new RunState has them.
enum class Start { defaults, all_on, all_off };

// Rows are filled by position, so a field added or moved here shifts the values in every table
// below. Tests that do not compare the text leave expected empty.
struct CommandCase {
    const char* what;
    ToolId tool;
    Start start;
    std::string letters_on;  // set on after the start
    std::string file;
    std::string drive;
    // Counted from 0 and independent of the drive's name. DCU writes it plus one, so index 2 ends
    // the command in ",3".
    int drive_index;
    std::string expected;
};

// Each call makes its own host, platform and run, so no setting carries over from one row to the
// next.
std::string build(const CommandCase& c) {
    ScriptedHost host;
    Platform platform(host);
    RunState run(platform, {"velnosta"});
    run.tool = c.tool;
    for (const auto& option : tool_spec(c.tool).options) {
        if (c.start == Start::all_on) set_option(run.options, c.tool, option.letter, 1);
        if (c.start == Start::all_off) set_option(run.options, c.tool, option.letter, 0);
    }
    // Comes after the loop so that these letters win over the start: all_off with "ls" leaves just
    // l and s on, which DLH writes as /l1 /g2.
    for (char letter : c.letters_on) set_option(run.options, c.tool, letter, 1);
    return build_command(run, c.file, c.drive, c.drive_index);
}

// 25 letters and the 4 of ".DCP" make 29 characters. Both names must stand above the table, which
// copies them while the file's globals are initialised in order.
const std::string k29 = std::string(25, 'N') + ".DCP";
const std::string kLong = std::string(300, 'L') + ".2HD";

// DLH folds two pairs of options into digits: l counts 1 and t counts 2 in /l, g counts 1 and s
// counts 2 in /g. Thus "tg" gives /l2 /g1 and both of a pair give 3. Its x replaces the e command
// instead of adding a switch.
const CommandCase kCommandCases[] = {
    {"ZOLKA defaults", ToolId::zolka, Start::defaults, "", "GAME.HDM", "a:", 0, "zolka /fd /f GAME.HDM a:"},
    {"DCP defaults", ToolId::dcp, Start::defaults, "", "GAME.DCP", "a:", 0, "dcp -t -e -b GAME.DCP a:"},
    {"DCU defaults", ToolId::dcu, Start::defaults, "", "GAME.DCU", "a:", 0, "dcu /K @GAME.DCU,1"},
    {"DK defaults", ToolId::dk, Start::defaults, "", "GAME.2HD", "a:", 0, "dk GAME.2HD a:"},
    {"DLH defaults", ToolId::dlh, Start::defaults, "", "GAME.DLZ", "a:", 0, "dlh e /l0 /g0 GAME.DLZ a:"},
    {"DUP98", ToolId::dup98, Start::defaults, "", "GAME.DUP", "a:", 0, "dup98 /r GAME.DUP a:"},
    {"VFL defaults, v off", ToolId::vfl, Start::defaults, "", "GAME.VFL", "a:", 0, "vfl r a: GAME.VFL"},

    {"ZOLKA all on", ToolId::zolka, Start::all_on, "", "GAME.HDM", "a:", 0, "zolka /fd /v /f /r /fa /i GAME.HDM a:"},
    {"ZOLKA all off", ToolId::zolka, Start::all_off, "", "GAME.HDM", "b:", 1, "zolka /fd GAME.HDM b:"},
    {"DCP all on", ToolId::dcp, Start::all_on, "", "GAME.DCP", "a:", 0,
     "dcp -f -a -c -s -o -u -n -t -e -b GAME.DCP a:"},
    {"DCP all off", ToolId::dcp, Start::all_off, "", "GAME.DCP", "a:", 0, "dcp GAME.DCP a:"},
    {"DCU all on", ToolId::dcu, Start::all_on, "", "GAME.DCU", "a:", 0, "dcu -a -f -c -e -x -b -w /K @GAME.DCU,1"},
    {"DK all on", ToolId::dk, Start::all_on, "", "GAME.2HD", "a:", 0, "dk /C /S GAME.2HD a:"},
    {"DLH all on", ToolId::dlh, Start::all_on, "", "GAME.DLZ", "a:", 0, "dlh x /v /h1 /l3 /g3 GAME.DLZ a:"},
    {"VFL v on", ToolId::vfl, Start::all_on, "", "GAME.VFL", "a:", 0, "vfl r a: GAME.VFL -v"},

    // DLH's two pairs, each of the four ways once.
    {"DLH l, s", ToolId::dlh, Start::all_off, "ls", "G.DLZ", "a:", 0, "dlh e /l1 /g2 G.DLZ a:"},
    {"DLH t, g", ToolId::dlh, Start::all_off, "tg", "G.DLZ", "a:", 0, "dlh e /l2 /g1 G.DLZ a:"},
    {"DLH l, t", ToolId::dlh, Start::all_off, "lt", "G.DLZ", "a:", 0, "dlh e /l3 /g0 G.DLZ a:"},
    {"DLH g, s, x, v", ToolId::dlh, Start::all_off, "gsxv", "G.DLZ", "a:", 0, "dlh x /v /l0 /g3 G.DLZ a:"},

    // DCU names its target by the drive's index, not its letter.
    {"DCU index 2", ToolId::dcu, Start::defaults, "", "GAME.DCU", "e:", 2, "dcu /K @GAME.DCU,3"},
    {"DCU index 6", ToolId::dcu, Start::defaults, "", "GAME.DCU", "b:", 6, "dcu /K @GAME.DCU,7"},

    {"empty file name", ToolId::dcp, Start::defaults, "", "", "a:", 0, "dcp -t -e -b '' a:"},
    {"lower case with directory", ToolId::dcp, Start::defaults, "", "games/disk1.dcp", "b:", 1,
     "dcp -t -e -b games/disk1.dcp b:"},
    {"29 characters, DCP all on", ToolId::dcp, Start::all_on, "", k29, "a:", 0,
     "dcp -f -a -c -s -o -u -n -t -e -b " + k29 + " a:"},
    {"far longer name", ToolId::dk, Start::defaults, "", kLong, "c:", 2, "dk " + kLong + " c:"},

    // Names a shell would interpret go in as one quoted word.
    {"blank", ToolId::zolka, Start::defaults, "", "MY GAME.HDM", "a:", 0, "zolka /fd /f 'MY GAME.HDM' a:"},
    {"quote", ToolId::dk, Start::defaults, "", "it's.2HD", "a:", 0, "dk 'it'\\''s.2HD' a:"},
    {"VFL quoted, then -v", ToolId::vfl, Start::all_on, "", "a;b", "a:", 0, "vfl r a: 'a;b' -v"},
    {"DCU quotes the name only", ToolId::dcu, Start::defaults, "", "$(x).DCU", "a:", 1, "dcu /K @'$(x).DCU',2"},
};

TEST(BuildCommand, EveryToolAndSetting) {
    for (const auto& c : kCommandCases) EXPECT_EQ(build(c), c.expected) << c.what;
}

// "dcp" and ten switches of three characters take 33, a blank and the 29-character name bring it
// to 63, and " a:" to 66. This holds for names up to that length; the table also has a name of 304
// characters that goes in whole.
TEST(BuildCommand, LongestCommandIsSixtySixCharacters) {
    const CommandCase longest = {"", ToolId::dcp, Start::all_on, "", k29, "a:", 0, ""};
    EXPECT_EQ(build(longest).size(), 66u);
}

// The stand-in imaging programs, run the way the host runs a command.
class StandIns : public ::testing::Test {
  protected:
    // Runs `command` through /bin/sh -c with the stand-ins first on PATH.
    void run(const std::string& command) {
        const std::string bin = std::string(VELNOSTA_SOURCE_DIR) + "/examples/bin";
        // Two shells read this line: the one std::system starts, and the /bin/sh it runs. The
        // command is quoted once more here so that the first passes it on untouched and only the
        // second interprets it. "$PATH" stays in double quotes for the first to expand. After the
        // cd, the relative names trace and shown land in the scratch directory.
        const std::string line = "cd " + shell_word(dir_.string()) + " && PATH=" + shell_word(bin) +
                                 ":\"$PATH\" VELNOSTA_TRACE=trace /bin/sh -c " + shell_word(command) + " >shown 2>&1";
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    std::string read(const char* name) { return testing::read_file(dir_ / name); }
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must be declared before dir_, which is initialised from it.
    testing::TempDir scratch_;
    std::filesystem::path dir_ = scratch_.path();
};

TEST_F(StandIns, TraceTheirCommandLineAndShowTheirArguments) {
    struct Case {
        CommandCase command;
        std::string shown;  // a line the stand-in prints
    };
    // The names hold characters a shell would act on: a glob, a separator, command substitutions
    // and a blank. The DCU name also has a comma of its own, yet the unit shown must be 3, the
    // number after the last comma.
    const Case cases[] = {
        {{"DCP", ToolId::dcp, Start::defaults, "", "GAME.DCP", "a:", 0, ""}, "target drive: a:\n"},
        {{"hostile", ToolId::dcp, Start::defaults, "", "*x;touch pwned", "b:", 1, ""}, "argument: *x;touch pwned\n"},
        {{"DCU", ToolId::dcu, Start::defaults, "", "$(touch pwned),x", "c:", 2, ""}, "target unit: 3\n"},
        {{"VFL", ToolId::vfl, Start::all_on, "", "`touch pwned`", "a:", 0, ""}, "target drive: a:\n"},
        {{"ZOLKA", ToolId::zolka, Start::defaults, "", "A B.HDM", "a:", 0, ""}, "argument: A B.HDM\n"},
        {{"DK", ToolId::dk, Start::defaults, "", "G.2HD", "d:", 3, ""}, "target drive: d:\n"},
        {{"DLH", ToolId::dlh, Start::defaults, "", "G.DLZ", "a:", 0, ""}, "argument: /l0\n"},
        {{"DUP98", ToolId::dup98, Start::defaults, "", "G.DUP", "a:", 0, ""}, "argument: /r\n"},
    };
    // Paired with cases by index. These are the arguments after the shell has removed the quotes,
    // so 'A B.HDM' appears here as A B.HDM.
    const std::string expected_traces[] = {
        "dcp -t -e -b GAME.DCP a:\n",   "dcp -t -e -b *x;touch pwned b:\n",
        "dcu /K @$(touch pwned),x,3\n", "vfl r a: `touch pwned` -v\n",
        "zolka /fd /f A B.HDM a:\n",    "dk G.2HD d:\n",
        "dlh e /l0 /g0 G.DLZ a:\n",     "dup98 /r G.DUP a:\n",
    };
    std::string traces;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        run(build(cases[i].command));
        traces += expected_traces[i];
        EXPECT_EQ(read("trace"), traces) << cases[i].command.what;
        EXPECT_NE(read("shown").find(cases[i].shown), std::string::npos) << cases[i].command.what << read("shown");
    }
    // Had a shell carried out any "touch pwned", a third file would be here.
    EXPECT_EQ(entries(), (std::vector<std::string>{"shown", "trace"}));
}

}  // namespace
}  // namespace velnosta
