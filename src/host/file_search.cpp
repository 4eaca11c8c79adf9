/*
 * Finds files by name without regard to ASCII case, and opens them for reading.
 * search_places_from_environment gathers the directories from the environment and from where the
 * executable lies; search_file goes through them in a fixed order, with find_in deciding inside
 * one directory. configuration_places_text puts the same places into words in the same order, so a
 * change to one needs the other changed too. open_regular_file then opens a path and checks the
 * kind of file again on the open descriptor.
 */
#include "host/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "contract/host_words.h"
#include "contract/sjis.h"
#include "contract/visible_text.h"

namespace velnosta {

namespace {

bool is_regular_file(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file counts as one; a missing file or a
    // directory does not.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z only and ignores the locale: the bytes of other characters have to match
        // exactly.
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::string joined(const std::string& directory, std::string_view name) {
    // An empty directory must not become "/", which would turn the current directory into the
    // root.
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

// `directory` empty means the current directory, and the result then has no prefix.
std::optional<std::string> find_in(const std::string& directory, std::string_view name) {
    const std::string exact = joined(directory, name);
    // The exact spelling wins without the directory being read; other spellings count only when it
    // is absent.
    if (is_regular_file(exact)) return exact;
    DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
    // A directory that cannot be read counts as one without a match, so the caller goes on to its
    // next place.
    if (listing == nullptr) return std::nullopt;
    std::optional<std::string> best;  // the smallest match, so the answer does not depend on listing order
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view candidate = entry->d_name;
        if (!equal_ignoring_ascii_case(candidate, name)) continue;
        const std::string path = joined(directory, candidate);
        // Paths compare by bytes, capitals before small letters: asked for A.cfg, with A.CFG and
        // a.cfg present, it takes A.CFG.
        if (is_regular_file(path) && (!best || path < *best)) best = path;
    }
    ::closedir(listing);
    return best;
}

// The executable, as the kernel names it: no symbolic link in it.
std::string own_executable() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

// `relative` from the directory of the executable at `executable_path`, without its "..".
std::string beside_executable(std::string_view executable_path, std::string_view relative) {
    const std::size_t slash = executable_path.rfind('/');
    // Without a leading '/' the result would depend on the current directory; empty means that no
    // place could be worked out.
    if (slash == std::string_view::npos || executable_path.front() != '/') return {};
    const std::filesystem::path place =
        std::filesystem::path(std::string(executable_path.substr(0, slash))) / std::string(relative);
    // From /usr/bin/velnosta, a relative ".." normalises to "/usr/". The slash at the end is
    // dropped so that the result equals "/usr" where prefix_configuration_directory compares it;
    // "/" alone stays.
    std::string normal = place.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

}  // namespace

std::vector<std::string> configuration_directories(const char* xdg_config_dirs,
                                                   const std::string& installed_directory) {
    std::vector<std::string> directories;
    // Keeps the first occurrence of a directory, since the order of the list is the order of the
    // search.
    const auto add = [&directories](std::string directory) {
        if (directory.empty()) return;
        for (const std::string& known : directories)
            if (known == directory) return;
        directories.push_back(std::move(directory));
    };
    const std::string listed = xdg_config_dirs == nullptr || *xdg_config_dirs == '\0' ? "/etc/xdg" : xdg_config_dirs;
    // The bound includes size() itself, where an empty last entry starts. For "/a:/b/" the entries
    // are "/a" and "/b/", giving /a/velnosta and /b/velnosta; then start is 7, past the size of 6,
    // and the loop ends.
    for (std::size_t start = 0; start <= listed.size();) {
        const std::size_t colon = std::min(listed.find(':', start), listed.size());
        std::string directory = listed.substr(start, colon - start);
        // A relative entry would depend on the current directory: the base directory rules leave it out.
        if (!directory.empty() && directory.front() == '/') {
            while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
            // The root is a case of its own, as it would otherwise give "//velnosta", which add
            // would not recognise as a duplicate of "/velnosta".
            add(directory == "/" ? "/velnosta" : directory + "/velnosta");
        }
        start = colon + 1;
    }
    // Comes last, so the listed directories are searched before it. Under /usr with
    // XDG_CONFIG_DIRS unset it is /etc/xdg/velnosta, already in the list, and is not added again.
    add(installed_directory);
    return directories;
}

std::string prefix_configuration_directory(const std::string& prefix) {
    // The system's own prefix keeps its configuration in /etc, as the package installs it.
    if (prefix == "/" || prefix == "/usr") return "/etc/xdg/velnosta";
    // A prefix of /usr/local gives /usr/local/etc/xdg/velnosta.
    return prefix + "/etc/xdg/velnosta";
}

InstalledPlaces installed_places(std::string_view executable_path,
                                 const std::function<bool(const std::string&)>& is_program) {
    // The imaging program at its installed place is the sign of an installed layout. Where it is
    // missing, both places stay empty and callers do without them.
    const std::string imaging_program =
        beside_executable(executable_path, std::string(VELNOSTA_IMAGER_FROM_BINDIR) + "/velnosta-imager");
    if (imaging_program.empty() || !is_program(imaging_program)) return {};
    // The prefix from where the program is, not from where it was built for:
    // `cmake --install --prefix` and the package may put it elsewhere.
    return {prefix_configuration_directory(beside_executable(executable_path, VELNOSTA_PREFIX_FROM_BINDIR)),
            beside_executable(executable_path, VELNOSTA_EXAMPLE_FROM_BINDIR)};
}

SearchPlaces search_places_from_environment() {
    SearchPlaces places;
    if (const char* path = std::getenv("PATH")) places.path_variable = path;
    // A relative or empty XDG_CONFIG_HOME is passed over as if unset, and HOME decides.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        places.configuration_home = std::string(xdg) + "/velnosta";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        places.configuration_home = std::string(home) + "/.config/velnosta";
    }
    InstalledPlaces installed = installed_places(own_executable(), is_regular_file);
    places.configuration_directories =
        configuration_directories(std::getenv("XDG_CONFIG_DIRS"), installed.configuration_directory);
    // Each place once: XDG_CONFIG_HOME may name one of the system's directories.
    std::erase(places.configuration_directories, places.configuration_home);
    // The path may be empty or name a file that was not installed; the example is offered only
    // where it exists.
    if (is_regular_file(installed.example_configuration))
        places.example_configuration = std::move(installed.example_configuration);
    return places;
}

// Looks at no directory: the places are listed whether they exist or not.
std::string configuration_places_text(const SearchPlaces& places) {
    std::string text = "  " + sjis(_("the current directory")) + "\n";
    // TRANSLATORS: PATH's value.
    text += "  " +
            (places.path_variable.empty()
                 ? sjis(_("no directory of PATH (it is empty or not set)"))
                 : host_format(sjis(_("each directory of PATH (%1$s)")), {visible_text(places.path_variable)})) +
            "\n";
    if (!places.configuration_home.empty()) text += "  " + visible_text(places.configuration_home) + "\n";
    for (const std::string& directory : places.configuration_directories) text += "  " + visible_text(directory) + "\n";
    // TRANSLATORS: where the example configuration is.
    if (!places.example_configuration.empty())
        text += host_format(sjis(_("An example to copy into one of them: %1$s")),
                            {visible_text(places.example_configuration)}) +
                "\n";
    else
        text += sjis(_("An example to copy into one of them: examples/VELNOSTA.CFG in velnosta's sources")) + "\n";
    return text;
}

std::optional<std::string> search_file(std::string_view name, FileSearch where, const SearchPlaces& places) {
    // A name with a wildcard is not expanded; it simply counts as not found.
    if (name.empty() || name.find_first_of("*?") != std::string_view::npos) return std::nullopt;
    const std::size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (base.empty()) return std::nullopt;
    // Keeps the slash: "/a.cfg" gives "/" and "a.cfg", whereas an empty directory would mean the
    // current one to find_in.
    const std::string own_directory = slash == std::string_view::npos ? "" : std::string(name.substr(0, slash + 1));
    // The directory in the name counts for this first look only. If sub/a.cfg is not there, the
    // search goes on for plain a.cfg in the places below.
    if (auto found = find_in(own_directory, base)) return found;

    std::size_t start = 0;
    const std::string& path = places.path_variable;
    // An empty PATH names no directory at all, but an empty entry in it means the current one.
    // "/bin:" has size 5 and its second entry starts at 5, so the bound has to include the size.
    while (start <= path.size() && !path.empty()) {
        const std::size_t colon = path.find(':', start);
        const std::string directory =
            path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // With "." the result reads "./name" and so shows its directory, unlike the bare name that
        // an empty directory would give.
        if (auto found = find_in(directory.empty() ? "." : directory, base)) return found;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Other kinds of search end with PATH; the configuration directories are for configuration
    // files alone.
    if (where != FileSearch::configuration) return std::nullopt;
    if (!places.configuration_home.empty())
        if (auto found = find_in(places.configuration_home, base)) return found;
    for (const std::string& directory : places.configuration_directories)
        if (auto found = find_in(directory, base)) return found;
    return std::nullopt;
}

namespace {

// Owns the descriptor and closes it when destroyed. Copying is ruled out because two readers would
// close the same number, which might by then belong to another file.
class DescriptorReader : public FileReader {
  public:
    explicit DescriptorReader(int descriptor) : descriptor_(descriptor) {}
    ~DescriptorReader() override { ::close(descriptor_); }
    DescriptorReader(const DescriptorReader&) = delete;
    DescriptorReader& operator=(const DescriptorReader&) = delete;

    // A return of 0 means the end of the file or a failure (or an empty span). error is written
    // only on failure, so the caller has to set it to 0 beforehand to tell them apart.
    std::size_t read(std::span<char> into, int& error) override {
        for (;;) {
            const ssize_t got = ::read(descriptor_, into.data(), into.size());
            if (got >= 0) return std::size_t(got);
            if (errno == EINTR) continue;
            error = errno;
            return 0;
        }
    }

  private:
    int descriptor_;
};

}  // namespace

OpenedFile open_regular_file(const std::string& path) {
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return {nullptr, errno};
    struct stat status {};
    // Asks about the open descriptor rather than the path, as the file may have been replaced
    // between being found and being opened.
    const bool examined = ::fstat(descriptor, &status) == 0;
    if (!examined || !S_ISREG(status.st_mode)) {
        // errno is read before close, which may change it.
        const int error = examined ? ENOENT : errno;  // only regular files are found at all
        ::close(descriptor);
        return {nullptr, error};
    }
    return {std::make_unique<DescriptorReader>(descriptor), 0};
}

}  // namespace velnosta
