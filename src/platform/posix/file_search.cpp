/*
 * Resolves a name to a regular file and opens such a file for reading. A search goes through its
 * places in a fixed order and stops at the first hit; the places are passed in, so the lookup
 * itself reads no environment variables. Opening is a separate step that checks the file type
 * again on the descriptor, because the path may have changed since the search.
 */
#include "platform/posix/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace velnosta {

namespace {

bool is_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, whatever the locale; bytes of multibyte characters must match
        // exactly.
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::string joined(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

// `directory` empty means the current directory, and the result then has no prefix.
std::optional<std::string> find_in(const std::string& directory, std::string_view name) {
    const std::string exact = joined(directory, name);
    // The directory is listed only when the exact name is not a regular file there.
    if (is_regular_file(exact)) return exact;
    DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) return std::nullopt;
    std::optional<std::string> best;  // the smallest match, so the answer does not depend on listing order
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view candidate = entry->d_name;
        if (!equal_ignoring_ascii_case(candidate, name)) continue;
        const std::string path = joined(directory, candidate);
        // Comparison is by byte value: if README.TXT and readme.txt both match Readme.txt,
        // README.TXT wins because 'R' (0x52) sorts before 'r' (0x72).
        if (is_regular_file(path) && (!best || path < *best)) best = path;
    }
    ::closedir(listing);
    return best;
}

}  // namespace

SearchPlaces search_places_from_environment() {
    SearchPlaces places;
    if (const char* path = std::getenv("PATH")) places.path_variable = path;
    // A relative XDG_CONFIG_HOME is passed over as if unset, and HOME is tried instead.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        places.configuration_home = std::string(xdg) + "/velnosta";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        places.configuration_home = std::string(home) + "/.config/velnosta";
    }
    return places;
}

std::optional<std::string> search_file(std::string_view name, FileSearch where, const SearchPlaces& places) {
    if (name.empty() || name.find_first_of("*?") != std::string_view::npos) return std::nullopt;
    const std::size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (base.empty()) return std::nullopt;
    // The slash stays with the directory, so "/a.cfg" searches "/" and not the empty string, which
    // find_in takes as the current directory. "data/a.cfg" splits into "data/" and "a.cfg".
    const std::string own_directory = slash == std::string_view::npos ? "" : std::string(name.substr(0, slash + 1));
    if (auto found = find_in(own_directory, base)) return found;

    std::size_t start = 0;
    const std::string& path = places.path_variable;
    // `<=` lets a trailing colon count as a last, empty entry: for "/bin:" the colon is at 4,
    // start becomes 5, equal to the size, and the empty rest is searched as ".". An entirely empty
    // PATH searches nothing.
    while (start <= path.size() && !path.empty()) {
        const std::size_t colon = path.find(':', start);
        const std::string directory =
            path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (auto found = find_in(directory.empty() ? "." : directory, base)) return found;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (where == FileSearch::configuration && !places.configuration_home.empty())
        return find_in(places.configuration_home, base);
    return std::nullopt;
}

namespace {

class DescriptorReader : public FileReader {
  public:
    explicit DescriptorReader(int descriptor) : descriptor_(descriptor) {}
    // The reader owns the descriptor; a copy would close it a second time, hence no copying.
    ~DescriptorReader() override { ::close(descriptor_); }
    DescriptorReader(const DescriptorReader&) = delete;
    DescriptorReader& operator=(const DescriptorReader&) = delete;

    std::size_t read(std::span<char> into, int& error) override {
        for (;;) {
            const ssize_t got = ::read(descriptor_, into.data(), into.size());
            if (got >= 0) return std::size_t(got);
            // A read interrupted by a signal before any data arrived is simply repeated. `error`
            // is written only on a real failure, so a caller telling failure from the end of the
            // file must set it to 0 beforehand.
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
    const bool examined = ::fstat(descriptor, &status) == 0;
    if (!examined || !S_ISREG(status.st_mode)) {
        const int error = examined ? ENOENT : errno;  // only regular files are found at all
        ::close(descriptor);
        return {nullptr, error};
    }
    return {std::make_unique<DescriptorReader>(descriptor), 0};
}

}  // namespace velnosta
