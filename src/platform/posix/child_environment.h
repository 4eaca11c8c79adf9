#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velnosta {

// The environment a command is started with: this process's own, with some
// variables set for the command alone (this process's stays untouched).
class ChildEnvironment {
  public:
    ChildEnvironment();
    // Sets NAME=value, in place of any NAME there was.
    void set(std::string_view name, std::string_view value);
    // For posix_spawn; valid until the next set.
    char* const* pointers();

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace velnosta
