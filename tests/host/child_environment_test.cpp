// The commands' environment: velnosta's own, with the host imaging program's
// directory at the end of PATH, found from where velnosta's executable is.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/child_environment.h"

namespace velnosta {
namespace {

TEST(ChildEnvironment, TheImagingProgramsDirectoryComesLastOnPath) {
    struct Case {
        std::vector<std::string> environment;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"HOME=/root", "PATH=/usr/bin:/bin", "TERM=xterm"},
         {"HOME=/root", "PATH=/usr/bin:/bin:/opt/libexec/velnosta", "TERM=xterm"}},
        // An empty PATH names the current directory: it keeps it.
        {{"PATH="}, {"PATH=:/opt/libexec/velnosta"}},
        // Only the variable PATH itself, not one whose name begins with it.
        {{"PATHS=/x", "PATH=/a"}, {"PATHS=/x", "PATH=/a:/opt/libexec/velnosta"}},
    };
    for (const Case& c : cases) EXPECT_EQ(with_path_tail(c.environment, "/opt/libexec/velnosta"), c.expected);
    // No directory found: the environment as it is.
    EXPECT_EQ(with_path_tail({"PATH=/a"}, ""), std::vector<std::string>{"PATH=/a"});
    // No PATH at all: the system's default path, then the directory.
    const std::vector<std::string> without = with_path_tail({"HOME=/root"}, "/opt/libexec/velnosta");
    ASSERT_EQ(without.size(), 2u);
    EXPECT_TRUE(without[1].starts_with("PATH=/")) << without[1];
    EXPECT_TRUE(without[1].ends_with(":/opt/libexec/velnosta")) << without[1];
}

// A directory that PATH cannot name as itself is left off, and said so: a
// ':' in it would add two entries, one relative, which a program of that
// name in the current directory would answer to.
TEST(ChildEnvironment, ADirectoryPathCannotNameIsLeftOffAndToldOf) {
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
    for (const char* directory : {"/opt/co:lon/libexec/velnosta", "build/libexec/velnosta"}) {
        SCOPED_TRACE(directory);
        EXPECT_EQ(with_path_tail(environment, directory), environment);
        EXPECT_FALSE(nameable_on_path(directory));
    }
    EXPECT_EQ(imaging_program_note("/opt/co:lon/libexec/velnosta"),
              "velnosta-imager's directory /opt/co:lon/libexec/velnosta cannot be named on PATH (it holds ':'): the "
              "commands ran without it");
    EXPECT_EQ(imaging_program_note("/opt/libexec/velnosta"), "");
    EXPECT_EQ(imaging_program_note(""), "");
}

TEST(ChildEnvironment, TheDirectoryIsFoundBesideTheInstalledOrTheBuiltProgram) {
    const std::set<std::string> installed = {"/usr/bin/../libexec/velnosta/velnosta-imager"};
    const std::set<std::string> built = {"/src/build/libexec/velnosta/velnosta-imager"};
    const auto in = [](const std::set<std::string>& files) {
        return [&files](const std::string& path) { return files.count(path) != 0; };
    };
    EXPECT_EQ(imaging_program_directory("/usr/bin/velnosta", in(installed)), "/usr/bin/../libexec/velnosta");
    EXPECT_EQ(imaging_program_directory("/src/build/velnosta", in(built)), "/src/build/libexec/velnosta");
    EXPECT_EQ(imaging_program_directory("/src/build/velnosta", in(installed)), "");
    EXPECT_EQ(imaging_program_directory("velnosta", in(built)), "");
}

}  // namespace
}  // namespace velnosta
