// Finding files on the host: the name itself, then PATH, exact names before
// case-blind ones; the configuration home last.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/posix/file_search.h"
#include "test_support.h"

namespace velnosta {
namespace {

using testing::TempDir;
using testing::write_file;

// Each case fills a temporary directory of its own and searches it for one fixed name, so the
// cases differ only in which files lie where. "each place before the next" ranks the two rules: a
// case-blind match in first beats an exact one in second.
TEST(FileSearch, ConfigurationAlongTheSearchPath) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // under the temporary directory
        std::string expected;            // "" for not found
    };
    // PATH is first:second, the configuration home is home.
    const Case cases[] = {
        {"in the second PATH directory", {"second/VELNOSTA.CFG"}, "second/VELNOSTA.CFG"},
        {"the first PATH directory wins", {"first/VELNOSTA.CFG", "second/VELNOSTA.CFG"}, "first/VELNOSTA.CFG"},
        {"case-blind match", {"second/velnosta.Cfg"}, "second/velnosta.Cfg"},
        {"exact before case-blind", {"first/velnosta.cfg", "first/VELNOSTA.CFG"}, "first/VELNOSTA.CFG"},
        {"each place before the next", {"first/velnosta.cfg", "second/VELNOSTA.CFG"}, "first/velnosta.cfg"},
        {"the configuration home last", {"home/VELNOSTA.CFG"}, "home/VELNOSTA.CFG"},
        {"PATH before the configuration home", {"home/VELNOSTA.CFG", "second/VELNOSTA.CFG"}, "second/VELNOSTA.CFG"},
        {"a directory is no file", {"first/VELNOSTA.CFG/x", "second/VELNOSTA.CFG"}, "second/VELNOSTA.CFG"},
        {"a longer name is no match", {"first/VELNOSTA.CFG.bak", "first/XVELNOSTA.CFG"}, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The file "first/VELNOSTA.CFG/x" turns VELNOSTA.CFG itself into a directory, which the
        // search has to pass over.
        for (const auto& file : c.files) write_file(dir / file, "-kw=off\n");
        const SearchPlaces places{dir / "first" + ":" + dir / "second", dir / "home"};
        const auto found = search_file("VELNOSTA.CFG", FileSearch::configuration, places);
        // An empty expectation is not joined to the directory, so it equals the "" that value_or
        // gives when nothing is found.
        EXPECT_EQ(found.value_or(""), c.expected.empty() ? "" : dir / c.expected) << c.name;
    }
}

TEST(FileSearch, ListFileAlongPathButNotInTheConfigurationHome) {
    TempDir dir;
    // The stored name differs in case from the argument, and its CR LF line ends must come out as
    // LF below.
    write_file(dir / "lists/Games.lst", "*A.HDM\r\n*B.HDM\r\n");
    // This file does exist, so failing to find it below shows that a plain search leaves the
    // configuration home out.
    write_file(dir / "home/OTHER.LST", "*C.HDM\n");
    // The first PATH entry does not exist; the search has to go on to the second.
    const SearchPlaces places{"/nonexistent-velnosta-dir:" + dir / "lists", dir / "home"};

    // Looked for under its own file name, wherever the argument points.
    for (const char* argument : {"GAMES.LST", "no/such/dir/GAMES.LST"}) {
        const auto found = search_file(argument, FileSearch::plain, places);
        ASSERT_TRUE(found) << argument;
        EXPECT_EQ(*found, dir / "lists/Games.lst");
        OpenedFile opened = open_regular_file(*found);
        ASSERT_TRUE(opened.reader);
        TextFile text(std::move(opened.reader));
        std::string piece, all;
        while (text.next_piece(piece, 4)) all += piece + "|";
        // With pieces of at most 4 bytes, "*A.HDM\n" comes as "*A.H" and "DM\n": a line end closes
        // a piece early, so no piece runs into the next line.
        EXPECT_EQ(all, "*A.H|DM\n|*B.H|DM\n|");
    }
    EXPECT_FALSE(search_file("OTHER.LST", FileSearch::plain, places));
    // Taken as a pattern, this would match Games.lst without regard to case.
    EXPECT_FALSE(search_file("G*.LST", FileSearch::plain, places));
    EXPECT_FALSE(search_file("GAMES.LS?", FileSearch::plain, places));
    EXPECT_FALSE(search_file("", FileSearch::plain, places));
    // The trailing slash leaves no file name to look for.
    EXPECT_FALSE(search_file("lists/", FileSearch::plain, places));
}

TEST(FileSearch, WildcardNamesAreNeverFoundEvenWhenTheyExist) {
    TempDir dir;
    write_file(dir / "G*.LST", "*A.HDM\n");
    // The full path names an existing file, so the refusal comes from the wildcard and not from a
    // missing file.
    EXPECT_FALSE(search_file(dir / "G*.LST", FileSearch::plain, SearchPlaces{dir.path(), ""}));
}

TEST(FileSearch, TheCurrentDirectoryFirst) {
    TempDir dir;
    write_file(dir / "here/velnosta.cfg", "");
    write_file(dir / "path/VELNOSTA.CFG", "");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir / "here");
    // The current directory holds a case-blind match and PATH the exact name; the place outweighs
    // the spelling. The result is relative and spelled as on disk.
    const auto found = search_file("VELNOSTA.CFG", FileSearch::configuration, SearchPlaces{dir / "path", ""});
    // The current directory belongs to the whole process, so it is put back before the check and
    // before the temporary directory goes.
    std::filesystem::current_path(previous);
    EXPECT_EQ(found.value_or(""), "velnosta.cfg");
}

TEST(FileSearch, ConfigurationHomeFromTheEnvironment) {
    std::optional<testing::SavedEnvironment> saved(std::in_place, {"XDG_CONFIG_HOME", "HOME", "PATH"});
    ::setenv("HOME", "/home/user", 1);
    ::setenv("PATH", "/bin:/usr/bin", 1);
    ::setenv("XDG_CONFIG_HOME", "/config", 1);
    const SearchPlaces with_xdg = search_places_from_environment();
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative XDG_CONFIG_HOME counts as unset, so the result falls back to .config under HOME.
    const SearchPlaces relative_xdg = search_places_from_environment();
    ::unsetenv("XDG_CONFIG_HOME");
    const SearchPlaces without_xdg = search_places_from_environment();
    saved.reset();
    EXPECT_EQ(with_xdg.configuration_home, "/config/velnosta");
    EXPECT_EQ(with_xdg.path_variable, "/bin:/usr/bin");
    EXPECT_EQ(relative_xdg.configuration_home, "/home/user/.config/velnosta");
    EXPECT_EQ(without_xdg.configuration_home, "/home/user/.config/velnosta");
}

}  // namespace
}  // namespace velnosta
