#pragma once
// The disks the image tests start from: real FAT12 disks made by mtools
// (mformat, mcopy), one for each geometry under test, or byte patterns of the
// same sizes where mtools is missing. They are made once for a test run by
// the CTest fixture test imager_test_disks (velnosta_make_test_disks) into a
// directory of the build tree; a test binary run by hand, where that
// directory holds none made by the same recipe, makes its own.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnosta::testing {

using Bytes = std::vector<std::uint8_t>;

// Whether `program` is an executable file in a directory of PATH.
bool on_path(const std::string& program);

// Runs a program without a shell, its output in `output_file`, its input
// from /dev/null; its exit status, or -1.
int run_program(const std::vector<std::string>& arguments, const std::string& output_file);

Bytes read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

// Bytes that differ from sector to sector and do not repeat soon.
Bytes pattern(std::size_t size, std::uint32_t seed);

// mformat's words for each geometry under test.
struct DiskFormat {
    std::string_view geometry;  // a name of the imager's known geometries
    std::vector<std::string> words;
    std::uint32_t pattern_seed;
};
std::span<const DiskFormat> disk_formats();

struct TestDisks {
    std::vector<Bytes> disks;  // one per disk_formats(), in its order
    std::string how;           // how they were made
};

// Makes the disks in `directory` (GEOMETRY.img each, then made.txt, which
// names the recipe and how they were made). Throws when mtools fails.
void make_test_disks(const std::string& directory);

// The disks made in `directory` by this recipe; where it holds none, or
// others, the disks made here in a directory of their own.
TestDisks test_disks(const std::string& directory);

}  // namespace velnosta::testing
