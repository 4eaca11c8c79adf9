/*
 * Checks how shell_word makes a file name safe to place in a shell command, first against fixed
 * expected texts and then by handing quoted names to the real shell. The last test needs a working
 * /bin/sh and a scratch directory it can write to.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/shell_word.h"

namespace velnosta {
namespace {

TEST(ShellWord, OrdinaryNamesStayAsTheyAre) {
    for (const char* name : {"GAME.DCP", "games/disk1.dcp", "A-b_c+d.e", "a:x@y,z%1=2"})
        EXPECT_EQ(shell_word(name), name);
}

TEST(ShellWord, OtherNamesAreSingleQuoted) {
    EXPECT_EQ(shell_word(""), "''");  // a word of its own, not nothing
    EXPECT_EQ(shell_word("MY GAME.DCP"), "'MY GAME.DCP'");
    // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
    // added, and the quoting opened again.
    EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_word("\x95\x5C.dcp"), "'\x95\x5C.dcp'");
}

// Each name, quoted, goes through a real /bin/sh and must arrive as exactly
// one argument, byte for byte, with nothing else run.
TEST(ShellWord, ShellPassesTheNameAsOneWordAndRunsNothing) {
    const testing::TempDir scratch;
    const std::filesystem::path dir = scratch.path();
    const std::string names[] = {
        "",
        "MY GAME.DCP",
        "a;touch x",
        "$(touch x)",
        "`touch x`",
        "it's",
        "'",
        "''",
        "line\nbreak",
        "*x;touch pwned",
        "\x95\x5C.dcp",
        "\x95\x5C'",
        "a|touch x",
        "a&&touch x",
        "a>x",
        "\\",
        "~",
        "#x",
        "a\tb",
        "[ab]?",
        "\"x\"",
        "${HOME}",
        "!x",
        "\xEB\x9F\x81",
    };
    for (const auto& name : names) {
        // f prints its argument count and then the arguments with no line feed added, so a name
        // split in two would show as 2 and a changed byte would show in the comparison.
        const std::string command = "cd " + shell_word(dir.string()) +
                                    " && f() { printf '%d\\n' \"$#\"; printf '%s' \"$@\"; }; f " + shell_word(name) +
                                    " >out";
        ASSERT_EQ(std::system(command.c_str()), 0) << name;
        EXPECT_EQ(testing::read_file(dir / "out"), "1\n" + name) << shell_word(name);
        std::vector<std::string> present;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            present.push_back(entry.path().filename().string());
        // Names such as "a;touch x" would leave a file x here if the shell ran them.
        EXPECT_EQ(present, std::vector<std::string>{"out"}) << shell_word(name);
    }
}

}  // namespace
}  // namespace velnosta
