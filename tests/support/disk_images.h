#pragma once
// Disks for the tests of the imaging program: real FAT12 disks made by
// mtools (a byte pattern where mtools is missing), the FDI header around a
// raw dump, and the small file and process helpers they are made with.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imager/formats/disk_image.h"
#include "imager/formats/image_bytes.h"
#include "test_support.h"

extern char** environ;

namespace velnosta::testing {

using Bytes = std::vector<std::uint8_t>;

inline bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= directories.size();) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const std::filesystem::path candidate = std::filesystem::path(directories.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Runs a program with its output in `output_file`; its exit status, or -1.
inline int run_program(const std::vector<std::string>& arguments, const std::string& output_file) {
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

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Bytes that differ from sector to sector and do not repeat soon.
inline Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (std::uint8_t& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// mformat's words for each geometry under test.
struct DiskFormat {
    std::string_view geometry;
    std::vector<std::string> words;
    std::uint32_t pattern_seed;
};
inline const DiskFormat kDiskFormats[] = {
    {"2HD", {"-t", "77", "-h", "2", "-s", "8", "-S", "3", "-c", "1", "-m", "0xfe", "-r", "6"}, 2},
    {"2HC", {"-t", "80", "-h", "2", "-s", "15"}, 3},
    {"1.44MB", {"-f", "1440"}, 4},
    {"2HD9", {"-t", "77", "-h", "2", "-s", "9", "-S", "3", "-c", "1", "-m", "0xfe", "-r", "6"}, 5},
    {"2HS", {"-t", "80", "-h", "2", "-s", "9", "-S", "3", "-c", "1", "-m", "0xfe", "-r", "6"}, 6},
    {"2DD640", {"-t", "80", "-h", "2", "-s", "8"}, 7},
    {"2DD720", {"-f", "720"}, 8},
};

// The row of kDiskFormats for a geometry's name ("2HD", "1.44MB").
inline const DiskFormat& disk_format(std::string_view geometry) {
    for (const DiskFormat& format : kDiskFormats)
        if (format.geometry == geometry) return format;
    throw std::invalid_argument("no disk format " + std::string(geometry));
}

// A FAT12 disk of `geometry` with two files on it, made by mformat and
// mcopy; a pattern of the same size where mtools is missing.
inline Bytes make_disk(const TempDir& dir, const DiskFormat& disk, std::string* how) {
    const imager::Geometry& geometry = imager::formats::geometry_named(disk.geometry);
    const std::string image = dir / (std::string(geometry.name) + ".img");
    if (!on_path("mformat") || !on_path("mcopy")) {
        *how = "a byte pattern (mtools is not installed)";
        return pattern(geometry.total_bytes(), disk.pattern_seed);
    }
    std::vector<std::string> format = {"mformat", "-C", "-i", image};
    format.insert(format.end(), disk.words.begin(), disk.words.end());
    format.emplace_back("::");
    // Small enough for the 640 KB and 720 KB disks.
    write_bytes(dir / "noise.bin", pattern(200000, 7));
    std::string text;
    for (int line = 1; line <= 30000; ++line) text += "line " + std::to_string(line) + "\r\n";
    write_bytes(dir / "lines.txt", Bytes(text.begin(), text.end()));
    const std::string log = dir / "mtools.log";
    if (run_program(format, log) != 0 ||
        run_program({"mcopy", "-i", image, dir / "noise.bin", dir / "lines.txt", "::"}, log) != 0)
        throw std::runtime_error("mtools failed to make the test disk");
    *how = "a FAT12 disk made by mtools";
    return read_bytes(image);
}

// ---- Writers of the header formats (tests only) --------------------------------

inline void put_u16(Bytes& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + std::size_t(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}

inline Bytes fdi(const Bytes& dump, const imager::Geometry& g, std::uint32_t media, std::uint32_t header_bytes = 4096) {
    // One allocation, the dump copied in after the header (GCC 12 takes an
    // insert at the end for a write past the header's bounds in Release).
    Bytes file(std::size_t(header_bytes) + dump.size(), 0);
    const std::uint32_t fields[] = {0,
                                    media,
                                    header_bytes,
                                    std::uint32_t(dump.size()),
                                    std::uint32_t(g.sector_bytes),
                                    std::uint32_t(g.sectors),
                                    std::uint32_t(g.heads),
                                    std::uint32_t(g.cylinders)};
    for (std::size_t k = 0; k < std::size(fields); ++k) put_u32(file, 4 * k, fields[k]);
    std::copy(dump.begin(), dump.end(), file.begin() + std::ptrdiff_t(header_bytes));
    return file;
}

}  // namespace velnosta::testing
