/*
 * Looks a program up in a PATH value, entry by entry. Both searches walk the value through
 * each_entry and test candidates in the same way, but one takes absolute entries and the other
 * relative ones, so a caller can tell a program that is absent from one it will not run.
 */
#include "children/program_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace velnosta {

namespace {

bool is_executable_file(const std::string& candidate) {
    // stat follows links, so a link to a program counts. A directory may carry the execute bit
    // too, hence the test for a regular file. AT_EACCESS asks for the effective user, as exec
    // does.
    struct stat status {};
    return ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

// Calls `take` with each entry of `path`, in order, until it answers true.
template <typename Take>
void each_entry(std::string_view path, Take take) {
    // The bound includes path.size() so that a trailing empty entry is visited: "/bin:" gives
    // "/bin" and then "". An empty path gives one empty entry.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        if (take(path.substr(start, end - start))) return;
        start = end + 1;
    }
}

std::string candidate_in(std::string_view directory, std::string_view program) {
    // An empty entry is the current directory, as the shell takes it.
    return (directory.empty() ? std::string(".") : std::string(directory)) + "/" + std::string(program);
}

}  // namespace

std::string find_program(std::string_view program, std::string_view path) {
    std::string found;
    each_entry(path, [&](std::string_view directory) {
        if (!directory.starts_with('/')) return false;
        if (std::string candidate = candidate_in(directory, program); is_executable_file(candidate))
            found = std::move(candidate);
        return !found.empty();
    });
    return found;
}

std::string search_path() {
    // A PATH that is set but empty is returned as it is; the fallback is for an unset one.
    if (const char* path = std::getenv("PATH")) return path;
    // With no buffer confstr returns the size it needs, or 0 when there is no value, which leaves
    // the string empty.
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back();  // confstr counts the terminating NUL
    }
    return fallback;
}

// An optional, because "" is a real answer here: the current directory.
std::optional<std::string> relative_entry_holding(std::string_view program, std::string_view path) {
    std::optional<std::string> found;
    each_entry(path, [&](std::string_view directory) {
        if (!directory.starts_with('/') && is_executable_file(candidate_in(directory, program)))
            found = std::string(directory);
        return found.has_value();
    });
    return found;
}

}  // namespace velnosta
