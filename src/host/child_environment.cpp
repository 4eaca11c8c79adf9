/*
 * Builds the environment handed to the commands, with the imaging program's directory at the end
 * of PATH. That directory is worked out once from the path of the running executable. The
 * constructor copies the process's entries, extends PATH and builds the pointer array that get()
 * returns; set and unset change the entries and rebuild the array. Where the directory cannot
 * stand on PATH, note has the words for it, while imaging_program still gives the full path.
 */
#include "host/child_environment.h"

#include <unistd.h>

#include <climits>
#include <limits>

#include "contract/host_words.h"
#include "contract/sjis.h"
#include "contract/visible_text.h"
#include "host/terminal_codeset.h"

namespace velnosta {

namespace {

std::string own_executable() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the length returned. A
    // failure gives an empty path, for which no directory is found later.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

bool is_executable_file(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string default_path() {
    // confstr counts the terminating zero: for "/usr/bin:/bin", 13 characters, it reports 14. The
    // resize below drops that zero, which would otherwise sit in the middle of the PATH entry.
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    std::string path(size, '\0');
    if (size == 0 || confstr(_CS_PATH, path.data(), size) == 0) return "/usr/bin:/bin";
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
    // An executable directly in the root leaves an empty directory here, and the places then
    // rightly begin with "/".
    const std::size_t slash = executable_path.rfind('/');
    if (slash == std::string_view::npos) return {};
    for (const std::string& place : imaging_program_places(executable_path.substr(0, slash)))
        if (is_program(place + "/velnosta-imager")) return place;
    return {};
}

bool nameable_on_path(std::string_view directory) {
    return directory.starts_with('/') && directory.find(':') == std::string_view::npos;
}

std::string imaging_program_note(std::string_view directory) {
    if (directory.empty() || nameable_on_path(directory)) return {};
    // The directory as the screen shows names.
    const std::string shown =
        shown_file_name(directory, terminal_codeset() == "UTF-8", std::numeric_limits<std::size_t>::max());
    // TRANSLATORS: the directory of the imaging program.
    return host_format(directory.starts_with('/')
                           ? sjis(_("velnosta-imager's directory %1$s cannot be named on PATH (it holds ':'): the "
                                    "commands ran without it"))
                           : sjis(_("velnosta-imager's directory %1$s cannot be named on PATH (it is relative): the "
                                    "commands ran without it")),
                       {shown});
}

std::vector<std::string> with_path_tail(const std::vector<std::string>& environment, std::string_view directory) {
    std::vector<std::string> entries = environment;
    if (directory.empty() || !nameable_on_path(directory)) return entries;
    for (std::string& entry : entries) {
        // Only the first PATH entry is extended: PATH=/usr/bin with /opt/x becomes
        // PATH=/usr/bin:/opt/x.
        if (!entry.starts_with("PATH=")) continue;
        // "PATH=" names the current directory; "PATH=:DIR" keeps it, then DIR.
        entry += ":" + std::string(directory);
        return entries;
    }
    // With the imaging directory alone on PATH, the commands would no longer find the system's
    // programs.
    entries.push_back("PATH=" + default_path() + ":" + std::string(directory));
    return entries;
}

namespace {
// The executable does not move while the program runs: look once.
const std::string& own_imaging_program_directory() {
    static const std::string directory = imaging_program_directory(own_executable(), is_executable_file);
    return directory;
}
}  // namespace

ChildEnvironment::ChildEnvironment() {
    std::vector<std::string> own;
    // environ itself can be null, as after clearenv, hence the test before the first entry is
    // read.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) own.emplace_back(*entry);
    entries_ = with_path_tail(own, own_imaging_program_directory());
    point();
}

const std::string& ChildEnvironment::note() {
    static const std::string note = imaging_program_note(own_imaging_program_directory());
    return note;
}

const std::string& ChildEnvironment::imaging_program() {
    static const std::string program =
        own_imaging_program_directory().empty() ? std::string() : own_imaging_program_directory() + "/velnosta-imager";
    return program;
}

std::string ChildEnvironment::value(std::string_view name) const {
    // The '=' belongs to the prefix, so that asking for PATH does not match an entry such as
    // PATHS=x.
    const std::string prefix = std::string(name) + "=";
    for (const std::string& entry : entries_)
        if (entry.starts_with(prefix)) return entry.substr(prefix.size());
    return {};
}

void ChildEnvironment::set(std::string_view name, std::string_view value) {
    const std::string prefix = std::string(name) + "=";
    // Every entry of that name goes, not just the first: value() returns the first match, so a
    // leftover duplicate would hide the new one at the end.
    std::erase_if(entries_, [&](const std::string& entry) { return entry.starts_with(prefix); });
    entries_.push_back(prefix + std::string(value));
    point();
}

void ChildEnvironment::unset(std::string_view name) {
    const std::string prefix = std::string(name) + "=";
    std::erase_if(entries_, [&](const std::string& entry) { return entry.starts_with(prefix); });
    point();
}

// Has to follow every change to entries_: adding or erasing can move the strings, and the old
// pointers would then dangle. An array taken from get() earlier is stale after that too. The null
// pointer at the end is how the receiver knows where the list stops.
void ChildEnvironment::point() {
    pointers_.clear();
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

}  // namespace velnosta
