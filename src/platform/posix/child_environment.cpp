/*
 * Builds the environment handed to child commands: the process's own variables, with one directory
 * appended to PATH. The constructor derives candidate directories from the path of the running
 * executable, keeps the first that holds the imaging program, and stores the resulting strings
 * beside a null-terminated array of pointers into them.
 */
#include "platform/posix/child_environment.h"

#include <unistd.h>

#include <climits>

namespace velnosta {

namespace {

std::string own_executable() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length. A failure
    // gives an empty path, which has no slash and so leads to no directory and an unchanged PATH.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

bool is_executable_file(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string default_path() {
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    std::string path(size, '\0');
    if (size == 0 || confstr(_CS_PATH, path.data(), size) == 0) return "/usr/bin:/bin";
    // The size confstr reports counts the terminating null, which must not end up inside the PATH
    // entry.
    path.resize(size - 1);
    return path;
}

}  // namespace

std::vector<std::string> imaging_program_places(std::string_view executable_directory) {
    const std::string base(executable_directory);
    return {base + "/" + VELNOSTA_IMAGER_FROM_BINDIR, base + "/" + VELNOSTA_IMAGER_IN_BUILD_TREE};
}

std::string imaging_program_directory(std::string_view executable_path,
                                      const std::function<bool(const std::string&)>& is_program) {
    const std::size_t slash = executable_path.rfind('/');
    if (slash == std::string_view::npos) return {};
    for (const std::string& place : imaging_program_places(executable_path.substr(0, slash)))
        if (is_program(place + "/velnosta-imager")) return place;
    return {};
}

std::vector<std::string> with_path_tail(const std::vector<std::string>& environment, std::string_view directory) {
    std::vector<std::string> entries = environment;
    if (directory.empty()) return entries;
    for (std::string& entry : entries) {
        if (!entry.starts_with("PATH=")) continue;
        // "PATH=" names the current directory; "PATH=:DIR" keeps it, then DIR.
        entry += ":" + std::string(directory);
        return entries;
    }
    entries.push_back("PATH=" + default_path() + ":" + std::string(directory));
    return entries;
}

ChildEnvironment::ChildEnvironment() {
    // The executable does not move while the program runs: look once.
    static const std::string directory = imaging_program_directory(own_executable(), is_executable_file);
    std::vector<std::string> own;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) own.emplace_back(*entry);
    entries_ = with_path_tail(own, directory);
    // Pointers are taken only once entries_ is complete: adding an entry later could move the
    // strings and leave them dangling.
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

}  // namespace velnosta
