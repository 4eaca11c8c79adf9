#include "support/test_disks.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "imager/formats/image_bytes.h"

namespace velnosta::testing {

namespace fs = std::filesystem;

namespace {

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

// A directory in `parent` that removes itself, so that what is made in it
// can be renamed into `parent` whole.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const std::string& parent) : path_(parent + "/.making-XXXXXX") {
        if (::mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent);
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
    const TempDir scratch;
    TestDisks made;
    for (const DiskFormat& disk : kDiskFormats) made.disks.push_back(make_disk(scratch, disk, &made.how));
    made.how += ", made by this test process";
    return made;
}

}  // namespace

void make_test_disks(const std::string& directory) {
    fs::create_directories(directory);
    const std::string made = directory + "/made.txt";
    fs::remove(made);
    // Each disk is made aside and then renamed into place, made.txt last: a
    // reader finds the whole set or no made.txt.
    const ScratchDirectory scratch(directory);
    const TempDir work;
    std::string how;
    for (const DiskFormat& disk : kDiskFormats) {
        const Bytes bytes = make_disk(work, disk, &how);
        write_bytes(scratch.path() + "/" + image_name(disk), bytes);
        fs::rename(scratch.path() + "/" + image_name(disk), directory + "/" + image_name(disk));
    }
    {
        std::ofstream out(scratch.path() + "/made.txt");
        out << recipe() << "\n" << how << "\n";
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
