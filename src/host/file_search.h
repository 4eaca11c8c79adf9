#pragma once
// Finding and reading files on the host: the name itself, then each
// directory of PATH; in each place an exact name first, then one that
// differs only in ASCII case, as MS-DOS names are case-blind. The
// configuration file is looked for further, in the configuration
// directories of the user, of the system and of the installation.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace velnosta {

struct SearchPlaces {
    std::string path_variable;       // PATH, ":"-separated
    std::string configuration_home;  // $XDG_CONFIG_HOME/velnosta or ~/.config/velnosta; may be empty
    // Looked in after the home, in order: each absolute directory of
    // XDG_CONFIG_DIRS under velnosta/, then the installation's own.
    std::vector<std::string> configuration_directories{};
    std::string example_configuration{};  // the installed example's path; empty where there is none
};

SearchPlaces search_places_from_environment();

// The configuration directories after the home: each absolute directory of
// `xdg_config_dirs` (nullptr or empty: /etc/xdg) under velnosta/, then
// `installed_directory` unless it is empty; each named once.
std::vector<std::string> configuration_directories(const char* xdg_config_dirs, const std::string& installed_directory);

// The configuration directory of an installation under `prefix`: /etc's
// xdg/velnosta for the prefixes / and /usr, the prefix's own etc's for any other.
std::string prefix_configuration_directory(const std::string& prefix);

// For velnosta's executable at `executable_path`: the configuration
// directory of the prefix it was installed to, and the installed example
// configuration's path. Empty for one that is not installed (as in a build tree): where an
// installation has the imaging program, `is_program` finds none.
struct InstalledPlaces {
    std::string configuration_directory;
    std::string example_configuration;
};
InstalledPlaces installed_places(std::string_view executable_path,
                                 const std::function<bool(const std::string&)>& is_program);

// Every place the configuration file is looked for, one a line, in order,
// then where the example is: for the refusal that finds none and the help (Shift-JIS).
std::string configuration_places_text(const SearchPlaces& places);

// Only regular files are found; a name with "*" or "?" never is.
std::optional<std::string> search_file(std::string_view name, FileSearch where, const SearchPlaces& places);

// A regular file opened for reading; otherwise the errno (ENOENT for a file
// that is not a regular one).
OpenedFile open_regular_file(const std::string& path);

}  // namespace velnosta
