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

// Whether `directory` can stand on PATH as itself: absolute, and without the
// ':' that would split it into two entries, one of them relative.
bool nameable_on_path(std::string_view directory);

// `environment` (NAME=value entries) with `directory` added at the end of PATH;
// without PATH, the system's default path comes first. An empty directory, or
// one that cannot be named on PATH, changes nothing.
std::vector<std::string> with_path_tail(const std::vector<std::string>& environment, std::string_view directory);

// "" or why the commands run without the imaging program's directory on PATH (Shift-JIS).
std::string imaging_program_note(std::string_view directory);

// This process's environment as the commands get it, for posix_spawn; this
// process's own stays untouched.
class ChildEnvironment {
  public:
    ChildEnvironment();
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;
    // Sets NAME=value for the commands, in place of any NAME there was.
    void set(std::string_view name, std::string_view value);
    // Takes NAME from the commands' environment.
    void unset(std::string_view name);
    char* const* get() const { return pointers_.data(); }
    // NAME's value for the commands; empty where it has none.
    std::string value(std::string_view name) const;
    // "" or why velnosta's own imaging program is not on the commands' PATH.
    static const std::string& note();
    // velnosta's own imaging program (libexec/velnosta/velnosta-imager); empty where none was found.
    static const std::string& imaging_program();

  private:
    void point();

    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace velnosta
