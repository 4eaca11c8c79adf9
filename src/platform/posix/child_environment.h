#pragma once
// The environment of the commands velnosta runs: its own, with the directory
// of the host imaging program (libexec/velnosta, found beside velnosta's own
// executable) added at the end of PATH. A user's program of the same name
// earlier on PATH still wins; velnosta's own file search never sees it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velnosta {

// The places the directory is looked for, relative to the directory of
// velnosta's executable: the installed layout (bin/ beside libexec/) first,
// then the build tree (libexec/velnosta beside the binary).
std::vector<std::string> imaging_program_places(std::string_view executable_directory);

// The first place that holds velnosta-imager; empty when none does.
std::string imaging_program_directory(std::string_view executable_path,
                                      const std::function<bool(const std::string&)>& is_program);

// `environment` (NAME=value entries) with `directory` added at the end of PATH;
// without PATH, the system's default path comes first. An empty directory changes nothing.
std::vector<std::string> with_path_tail(const std::vector<std::string>& environment, std::string_view directory);

// This process's environment as the commands get it, for posix_spawn.
class ChildEnvironment {
  public:
    ChildEnvironment();
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;
    char* const* get() const { return pointers_.data(); }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace velnosta
