#pragma once
// Finding and reading files on the host: the name itself, then each
// directory of PATH; in each place an exact name first, then one that
// differs only in ASCII case, as MS-DOS names are case-blind.

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velnosta {

struct SearchPlaces {
    std::string path_variable;       // PATH, ":"-separated
    std::string configuration_home;  // $XDG_CONFIG_HOME/velnosta or ~/.config/velnosta; may be empty
};

SearchPlaces search_places_from_environment();

// Only regular files are found; a name with "*" or "?" never is.
std::optional<std::string> search_file(std::string_view name, FileSearch where, const SearchPlaces& places);

// A regular file opened for reading; otherwise the errno (ENOENT for a file
// that is not a regular one).
OpenedFile open_regular_file(const std::string& path);

}  // namespace velnosta
