#include "support/test_disks.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "imager/formats/image_bytes.h"

extern char** environ;

namespace velnosta::testing {

namespace fs = std::filesystem;

namespace {

const DiskFormat kDiskFormats[] = {
    {"2HD", {"-t", "77", "-h", "2", "-s", "8", "-S", "3", "-c", "1", "-m", "0xfe", "-r", "6"}, 2},
    {"2HC", {"-t", "80", "-h", "2", "-s", "15"}, 3},
    {"1.44MB", {"-f", "1440"}, 4},
    {"2HD9", {"-t", "77", "-h", "2", "-s", "9", "-S", "3", "-c", "1", "-m", "0xfe", "-r", "6"}, 5},
    {"2HS", {"-t", "80", "-h", "2", "-s", "9", "-S", "3", "-c", "1", "-m", "0xfe", "-r", "6"}, 6},
    {"2DD640", {"-t", "80", "-h", "2", "-s", "8"}, 7},
    {"2DD720", {"-f", "720"}, 8},
};

constexpr std::string_view kMadeByMtools = "a FAT12 disk made by mtools";
constexpr std::string_view kMadeAsPatterns = "a byte pattern (mtools is not installed)";

bool mtools_installed() { return on_path("mformat") && on_path("mcopy"); }

// What the disks are made from, so that disks made by another recipe are never taken for these.
std::string recipe() {
    std::string text = "velnosta test disks 1:";
    for (const DiskFormat& disk : kDiskFormats) {
        text += " ";
        text += disk.geometry;
        for (const std::string& word : disk.words) text += "," + word;
        text += "," + std::to_string(disk.pattern_seed);
    }
    return text;
}

std::string image_name(const DiskFormat& disk) { return std::string(disk.geometry) + ".img"; }

// A FAT12 disk of `disk`'s geometry with two files on it, made by mformat
// and mcopy in `directory`; a pattern of the same size where mtools is missing.
Bytes make_disk(const std::string& directory, const DiskFormat& disk) {
    const imager::Geometry& geometry = imager::formats::geometry_named(disk.geometry);
    if (!mtools_installed()) return pattern(geometry.total_bytes(), disk.pattern_seed);
    const std::string image = directory + "/" + image_name(disk);
    std::vector<std::string> format = {"mformat", "-C", "-i", image};
    format.insert(format.end(), disk.words.begin(), disk.words.end());
    format.emplace_back("::");
    // Small enough for the 640 KB and 720 KB disks.
    write_bytes(directory + "/noise.bin", pattern(200000, 7));
    std::string text;
    for (int line = 1; line <= 30000; ++line) text += "line " + std::to_string(line) + "\r\n";
    write_bytes(directory + "/lines.txt", Bytes(text.begin(), text.end()));
    const std::string log = directory + "/mtools.log";
    if (run_program(format, log) != 0 ||
        run_program({"mcopy", "-i", image, directory + "/noise.bin", directory + "/lines.txt", "::"}, log) != 0)
        throw std::runtime_error("mtools failed to make the test disk " + image_name(disk) + ": " + [&] {
            const Bytes said = read_bytes(log);
            return std::string(said.begin(), said.end());
        }());
    return read_bytes(image);
}

// A directory that removes itself.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const std::string& pattern) : path_(pattern) {
        if (::mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TestDisks made_here() {
    const ScratchDirectory scratch((fs::temp_directory_path() / "velnosta-disks-XXXXXX").string());
    TestDisks made;
    for (const DiskFormat& disk : kDiskFormats) made.disks.push_back(make_disk(scratch.path(), disk));
    made.how = std::string(mtools_installed() ? kMadeByMtools : kMadeAsPatterns) + ", made by this test process";
    return made;
}

}  // namespace

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= directories.size();) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const fs::path candidate = fs::path(directories.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

int run_program(const std::vector<std::string>& arguments, const std::string& output_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (std::uint8_t& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::span<const DiskFormat> disk_formats() { return kDiskFormats; }

void make_test_disks(const std::string& directory) {
    fs::create_directories(directory);
    const std::string made = directory + "/made.txt";
    fs::remove(made);
    // Each disk is made aside and then renamed into place, made.txt last: a
    // reader finds the whole set or no made.txt.
    const ScratchDirectory scratch(directory + "/.making-XXXXXX");
    for (const DiskFormat& disk : kDiskFormats) {
        const Bytes bytes = make_disk(scratch.path(), disk);
        write_bytes(scratch.path() + "/" + image_name(disk), bytes);
        fs::rename(scratch.path() + "/" + image_name(disk), directory + "/" + image_name(disk));
    }
    {
        std::ofstream out(scratch.path() + "/made.txt");
        out << recipe() << "\n" << (mtools_installed() ? kMadeByMtools : kMadeAsPatterns) << "\n";
        if (!out.good()) throw std::runtime_error("cannot write " + made);
    }
    fs::rename(scratch.path() + "/made.txt", made);
}

TestDisks test_disks(const std::string& directory) {
    std::ifstream in(directory + "/made.txt");
    std::string made_by;
    std::string how;
    std::getline(in, made_by);
    std::getline(in, how);
    // Disks of an older recipe, or patterns made before mtools was installed, are made again here.
    if (made_by != recipe() || how != (mtools_installed() ? kMadeByMtools : kMadeAsPatterns)) return made_here();
    TestDisks found;
    found.how = how + ", by the fixture test imager_test_disks";
    for (const DiskFormat& disk : kDiskFormats) {
        Bytes bytes = read_bytes(directory + "/" + image_name(disk));
        if (bytes.size() != imager::formats::geometry_named(disk.geometry).total_bytes()) return made_here();
        found.disks.push_back(std::move(bytes));
    }
    return found;
}

}  // namespace velnosta::testing
