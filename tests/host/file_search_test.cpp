// Finding files on the host: the name itself, then PATH, exact names before
// case-blind ones; for the configuration the home, the system's directories
// and the installation's after them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host/file_search.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

using testing::TempDir;
using testing::write_file;

// Each row puts its files in place and runs one search, so the rows together fix the order: PATH
// entry by entry, then the home. The current directory is searched before both, so the tests must
// run where no VELNOSTA.CFG in any casing lies.
TEST(FileSearch, ConfigurationAlongTheSearchPath) {
    struct Case {
        const char* name;
        // The path also decides what is a directory: first/VELNOSTA.CFG/x makes VELNOSTA.CFG
        // itself one, which the search must pass over. The row with two casings in one directory
        // needs a file system that tells case apart.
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
        // A fresh directory for each row, so that a file left by one row cannot answer the search
        // of the next.
        TempDir dir;
        for (const auto& file : c.files) write_file(dir / file, "-kw=off\n");
        // The list of further directories stays empty here, so nothing is searched after the home.
        const SearchPlaces places{dir / "first" + ":" + dir / "second", dir / "home"};
        const auto found = search_file("VELNOSTA.CFG", FileSearch::configuration, places);
        // Not found is compared as "". An empty expectation is kept apart because joining it to
        // the directory would give a path, not "".
        EXPECT_EQ(found.value_or(""), c.expected.empty() ? "" : dir / c.expected) << c.name;
    }
}

// After the home: each directory of XDG_CONFIG_DIRS under velnosta/, then
// the installation's own, each before the next.
TEST(FileSearch, ConfigurationInTheSystemsAndTheInstallationsDirectoriesLast) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        // Each row expects a hit, so the check below joins this to the temporary directory without
        // a case for "".
        std::string expected;
    };
    const Case cases[] = {
        {"in the first system directory", {"xdg1/VELNOSTA.CFG"}, "xdg1/VELNOSTA.CFG"},
        {"in the second system directory", {"xdg2/velnosta.cfg"}, "xdg2/velnosta.cfg"},
        {"the first system directory wins", {"xdg2/VELNOSTA.CFG", "xdg1/VELNOSTA.CFG"}, "xdg1/VELNOSTA.CFG"},
        {"in the installation's directory", {"prefix/VELNOSTA.CFG"}, "prefix/VELNOSTA.CFG"},
        {"the system's before the installation's", {"prefix/VELNOSTA.CFG", "xdg2/VELNOSTA.CFG"}, "xdg2/VELNOSTA.CFG"},
        {"the home before the system's", {"xdg1/VELNOSTA.CFG", "home/VELNOSTA.CFG"}, "home/VELNOSTA.CFG"},
        {"PATH before them all",
         {"prefix/VELNOSTA.CFG", "xdg1/VELNOSTA.CFG", "path/VELNOSTA.CFG"},
         "path/VELNOSTA.CFG"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& file : c.files) write_file(dir / file, "-kw=off\n");
        // The third member is searched in list order. The installation's directory has no mark of
        // its own; it comes last only because it stands last in the list.
        const SearchPlaces places{dir / "path", dir / "home", {dir / "xdg1", dir / "xdg2", dir / "prefix"}};
        const auto found = search_file("VELNOSTA.CFG", FileSearch::configuration, places);
        EXPECT_EQ(found.value_or(""), dir / c.expected) << c.name;
        // A prefix test: rfind from position 0 can match only at the start. "path/VELNOSTA.CFG"
        // gives true and "prefix/VELNOSTA.CFG" false, so the plain search has to succeed in the
        // last row alone.
        const bool on_path = c.expected.rfind("path/", 0) == 0;
        EXPECT_EQ(search_file("VELNOSTA.CFG", FileSearch::plain, places).has_value(), on_path)
            << c.name << ": only the configuration is looked for past PATH";
    }
}

// Unset and empty both give the default /etc/xdg, but a value with only unusable entries gives no
// directory at all: "relative" ends as an empty list, not as the default.
TEST(FileSearch, TheSystemsConfigurationDirectoriesFromXdgConfigDirs) {
    struct Case {
        const char* xdg_config_dirs;  // nullptr: unset
        // Appended after the system's directories unless it is "" or already listed. For
        // "/a:/a//:/" trailing slashes are cut first, so /a and /a// both become /a/velnosta, /
        // becomes /velnosta, and the installed /a/velnosta adds nothing: two entries remain.
        std::string installed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, "", {"/etc/xdg/velnosta"}},
        {"", "/usr/local/etc/xdg/velnosta", {"/etc/xdg/velnosta", "/usr/local/etc/xdg/velnosta"}},
        {"/a:/b/", "", {"/a/velnosta", "/b/velnosta"}},
        // Relative entries and empty ones are left out, as the base directory rules say.
        {"relative:/a::./b:~/c", "", {"/a/velnosta"}},
        {"/a:/a//:/", "/a/velnosta", {"/a/velnosta", "/velnosta"}},
        {"relative", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(configuration_directories(c.xdg_config_dirs, c.installed), c.expected)
            << (c.xdg_config_dirs ? c.xdg_config_dirs : "unset");
}

// The installation's places are found from the executable, the
// configuration in the configuration directory of its prefix (/etc for the
// system's own); a velnosta that has no imaging program where an
// installation has it (a build tree) has none.
TEST(FileSearch, TheInstallationsPlacesFromTheExecutable) {
    struct Case {
        const char* prefix;
        const char* configuration_directory;
    };
    const Case cases[] = {
        {"/opt/v", "/opt/v/etc/xdg/velnosta"},
        {"/usr/local", "/usr/local/etc/xdg/velnosta"},
        {"/usr", "/etc/xdg/velnosta"},
        {"/", "/etc/xdg/velnosta"},
        {"/home/u/.local", "/home/u/.local/etc/xdg/velnosta"},
        {"/srv/usr", "/srv/usr/etc/xdg/velnosta"},
    };
    for (const Case& c : cases) {
        // The root prefix becomes "", so that the joined paths read /bin/velnosta and not
        // //bin/velnosta.
        const std::string prefix = std::string(c.prefix) == "/" ? "" : c.prefix;
        // Stands in for the look at the file system and says yes to one path only. No installation
        // is needed on the test machine, and a search for the imaging program under another path
        // would fail the row.
        const auto installed = [&](const std::string& path) {
            return path == prefix + "/libexec/velnosta/velnosta-imager";
        };
        const InstalledPlaces places = installed_places(prefix + "/bin/velnosta", installed);
        // The rows /usr and / share /etc, while /srv/usr keeps its own etc: the whole prefix
        // decides, not its last part.
        EXPECT_EQ(places.configuration_directory, c.configuration_directory) << c.prefix;
        EXPECT_EQ(places.example_configuration, prefix + "/share/doc/velnosta/examples/VELNOSTA.CFG") << c.prefix;
    }
    // This predicate knows an installation under /opt/v while the executable lies in /src/build,
    // so an installation elsewhere must not be taken for the program's own.
    const auto installed = [](const std::string& path) { return path == "/opt/v/libexec/velnosta/velnosta-imager"; };
    const InstalledPlaces build_tree = installed_places("/src/build/velnosta", installed);
    EXPECT_EQ(build_tree.configuration_directory, "");
    EXPECT_EQ(build_tree.example_configuration, "");
    // A bare name has no directory to derive a prefix from, so the result is empty even though the
    // predicate agrees to every path.
    EXPECT_EQ(installed_places("velnosta", [](const std::string&) { return true; }).configuration_directory, "");
}

TEST(FileSearch, ThePlacesTextNamesEveryPlaceInOrderAndTheExample) {
    const SearchPlaces places{"/bin:/usr/bin",
                              "/home/u/.config/velnosta",
                              {"/etc/xdg/velnosta", "/opt/v/etc/xdg/velnosta"},
                              "/opt/v/share/doc/velnosta/examples/VELNOSTA.CFG"};
    EXPECT_EQ(configuration_places_text(places),
              "  the current directory\n"
              "  each directory of PATH (/bin:/usr/bin)\n"
              "  /home/u/.config/velnosta\n"
              "  /etc/xdg/velnosta\n"
              "  /opt/v/etc/xdg/velnosta\n"
              "An example to copy into one of them: /opt/v/share/doc/velnosta/examples/VELNOSTA.CFG\n");
    // The empty members differ in effect: an empty home drops its line, an empty PATH keeps a line
    // that says so, and an empty example path falls back to the one in the sources.
    const SearchPlaces bare{"", "", {"/etc/xdg/velnosta"}, ""};
    EXPECT_EQ(configuration_places_text(bare),
              "  the current directory\n"
              "  no directory of PATH (it is empty or not set)\n"
              "  /etc/xdg/velnosta\n"
              "An example to copy into one of them: examples/VELNOSTA.CFG in velnosta's sources\n");
}

TEST(FileSearch, ListFileAlongPathButNotInTheConfigurationHome) {
    TempDir dir;
    write_file(dir / "lists/Games.lst", "*A.HDM\r\n*B.HDM\r\n");
    write_file(dir / "home/OTHER.LST", "*C.HDM\n");
    // The first PATH entry does not exist; the search has to go on to the second.
    const SearchPlaces places{"/nonexistent-velnosta-dir:" + dir / "lists", dir / "home"};

    // Looked for under its own file name, wherever the argument points.
    for (const char* argument : {"GAMES.LST", "no/such/dir/GAMES.LST"}) {
        // Only the part after the last slash is looked up along PATH, so both arguments become
        // GAMES.LST. It matches without regard to case, and the result carries the spelling on
        // disk, Games.lst.
        const auto found = search_file(argument, FileSearch::plain, places);
        ASSERT_TRUE(found) << argument;
        EXPECT_EQ(*found, dir / "lists/Games.lst");
        OpenedFile opened = open_regular_file(*found);
        ASSERT_TRUE(opened.reader);
        // The reader moves into the TextFile, so opened.reader must not be used after this.
        TextFile text(std::move(opened.reader));
        std::string piece, all;
        while (text.next_piece(piece, 4)) all += piece + "|";
        // Pieces hold at most 4 characters and stop at a line's end: "*A.HDM" and its CR LF come
        // as "*A.H" and then "DM" with a single newline. The next line starts a new piece instead
        // of filling up the short one.
        EXPECT_EQ(all, "*A.H|DM\n|*B.H|DM\n|");
    }
    // OTHER.LST exists, but only in the home, which a plain search leaves out.
    EXPECT_FALSE(search_file("OTHER.LST", FileSearch::plain, places));
    // As a pattern this would match Games.lst, and so would the next name; neither may be
    // expanded.
    EXPECT_FALSE(search_file("G*.LST", FileSearch::plain, places));
    EXPECT_FALSE(search_file("GAMES.LS?", FileSearch::plain, places));
    EXPECT_FALSE(search_file("", FileSearch::plain, places));
    // Nothing follows the slash, so no file name is left to look for.
    EXPECT_FALSE(search_file("lists/", FileSearch::plain, places));
}

TEST(FileSearch, WildcardNamesAreNeverFoundEvenWhenTheyExist) {
    TempDir dir;
    write_file(dir / "G*.LST", "*A.HDM\n");
    // The argument is the file's full path and PATH holds its directory as well, so either way
    // would lead to it; the refusal comes from the asterisk alone.
    EXPECT_FALSE(search_file(dir / "G*.LST", FileSearch::plain, SearchPlaces{dir.path(), ""}));
}

TEST(FileSearch, TheCurrentDirectoryFirst) {
    TempDir dir;
    // The casing is inexact here and exact on PATH, so the place must count for more than the
    // exact name.
    write_file(dir / "here/velnosta.cfg", "");
    write_file(dir / "path/VELNOSTA.CFG", "");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir / "here");
    const auto found = search_file("VELNOSTA.CFG", FileSearch::configuration, SearchPlaces{dir / "path", ""});
    // The working directory belongs to the whole process. It is put back before the check and
    // before the temporary directory goes away, so that later tests do not start in a removed
    // directory.
    std::filesystem::current_path(previous);
    // The name comes back without a directory, so it leads to the file only from the directory it
    // was found in.
    EXPECT_EQ(found.value_or(""), "velnosta.cfg");
}

TEST(FileSearch, ConfigurationHomeFromTheEnvironment) {
    // Held in an optional so that reset() can end it once the last places are read, ahead of the
    // checks. The four SearchPlaces are therefore taken first and compared afterwards.
    std::optional<testing::SavedEnvironment> saved(std::in_place,
                                                   {"XDG_CONFIG_HOME", "HOME", "PATH", "XDG_CONFIG_DIRS"});
    ::setenv("HOME", "/home/user", 1);
    ::setenv("PATH", "/bin:/usr/bin", 1);
    ::setenv("XDG_CONFIG_HOME", "/config", 1);
    ::unsetenv("XDG_CONFIG_DIRS");
    const SearchPlaces with_xdg = search_places_from_environment();
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative XDG_CONFIG_HOME counts as unset: the home falls back to .config under HOME, the
    // same result as with the variable removed.
    const SearchPlaces relative_xdg = search_places_from_environment();
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_DIRS", "/system:relative", 1);
    const SearchPlaces without_xdg = search_places_from_environment();
    // A home that is one of the system's directories is named once, as the home.
    ::setenv("XDG_CONFIG_HOME", "/etc/xdg", 1);
    ::unsetenv("XDG_CONFIG_DIRS");
    // With XDG_CONFIG_DIRS unset the default would add /etc/xdg/velnosta, which is already the
    // home here, so it must be missing from the list.
    const SearchPlaces home_in_system = search_places_from_environment();
    saved.reset();
    EXPECT_EQ(home_in_system.configuration_home, "/etc/xdg/velnosta");
    EXPECT_EQ(std::count(home_in_system.configuration_directories.begin(),
                         home_in_system.configuration_directories.end(), "/etc/xdg/velnosta"),
              0);
    EXPECT_EQ(with_xdg.configuration_home, "/config/velnosta");
    EXPECT_EQ(with_xdg.path_variable, "/bin:/usr/bin");
    EXPECT_EQ(relative_xdg.configuration_home, "/home/user/.config/velnosta");
    EXPECT_EQ(without_xdg.configuration_home, "/home/user/.config/velnosta");
    // The system's directories first; an installation's own, if any, follows.
    ASSERT_FALSE(without_xdg.configuration_directories.empty());
    EXPECT_EQ(without_xdg.configuration_directories.front(), "/system/velnosta");
    // An upper bound, since the installation's directory may or may not follow /system/velnosta,
    // depending on where the test program lies.
    EXPECT_LE(without_xdg.configuration_directories.size(), 2u) << "the relative entry is left out";
    ASSERT_FALSE(with_xdg.configuration_directories.empty());
    EXPECT_EQ(with_xdg.configuration_directories.front(), "/etc/xdg/velnosta");
}

}  // namespace
}  // namespace velnosta
