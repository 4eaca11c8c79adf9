#pragma once
// Where a program a child runs is found: in the absolute directories of
// PATH alone. A relative entry (an empty one is the current directory) would
// name the program by wherever the run happens to stand, such as the folder
// of the images being written: a program found only through one is not run,
// and the note says so and how to mend it.

#include <optional>
#include <string>
#include <string_view>

namespace velnosta {

// Where `program` is found in the absolute directories of `path` (a PATH
// value), as an executable regular file; empty where it is not.
std::string find_program(std::string_view program, std::string_view path);

// The PATH the programs are looked for in: the variable, or the system's
// default where it is unset.
std::string search_path();

// The first relative entry of `path` ("" for an empty one) that holds
// `program`, which find_program does not take; nullopt where none does.
std::optional<std::string> relative_entry_holding(std::string_view program, std::string_view path);

}  // namespace velnosta
