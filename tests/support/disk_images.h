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
#include <optional>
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

// ---- Disks laid out track by track (tests only) --------------------------------
// Each track its own sectors, written in the file forms below by code of the
// tests' own, and read back from a D88 by the same: what a test expects of a
// disk handed on is held in these, never in the imager's model.

struct TestSector {
    std::uint8_t cylinder, head, record, size_code;  // C, H, R, N
    bool fm;
    Bytes data;
    friend bool operator==(const TestSector&, const TestSector&) = default;
};
using TestTrack = std::vector<TestSector>;
using TestDisk = std::vector<TestTrack>;  // track = cylinder * 2 + head

// Track `track` of `count` sectors 1 to count of size code `n`, their bytes a
// pattern of `seed` and the track.
inline TestTrack test_track(int track, int count, std::uint8_t n, bool fm, std::uint32_t seed) {
    TestTrack sectors;
    for (int r = 1; r <= count; ++r)
        sectors.push_back({std::uint8_t(track / 2), std::uint8_t(track % 2), std::uint8_t(r), n, fm,
                           pattern(std::size_t{128} << n, seed * 1000003U + std::uint32_t(track * 64 + r))});
    return sectors;
}

// The N88-BASIC 2HD disk: track 0 FM, 26 x 128; the other 153 tracks MFM, 26 x 256.
inline TestDisk n88_basic_disk(std::uint32_t seed) {
    TestDisk disk;
    disk.push_back(test_track(0, 26, 0, true, seed));
    for (int track = 1; track < 154; ++track) disk.push_back(test_track(track, 26, 1, false, seed));
    return disk;
}

// A 2HD disk, 77 x 2 x 8 x 1024, MFM.
inline TestDisk two_hd_disk(std::uint32_t seed) {
    TestDisk disk;
    for (int track = 0; track < 154; ++track) disk.push_back(test_track(track, 8, 3, false, seed));
    return disk;
}

// The sectors' bytes one after the other, track after track: a raw dump of a
// uniform disk, the HDB form of the N88-BASIC one.
inline Bytes sector_bytes(const TestDisk& disk) {
    Bytes bytes;
    for (const TestTrack& track : disk)
        for (const TestSector& s : track) bytes.insert(bytes.end(), s.data.begin(), s.data.end());
    return bytes;
}

inline constexpr std::size_t kTestD88Header = 0x2B0;

// A D88 of the disk: header 0x2B0, `media` at 0x1B, each sector after its
// 16-byte ID (density 0x40 for FM); the sector `marks` names (its track, its
// place in the track) with its deleted and status bytes as given.
struct D88Marks {
    int track = -1;
    std::size_t index = 0;
    std::uint8_t deleted = 0;
    std::uint8_t status = 0;
};
inline Bytes d88_file(const TestDisk& disk, std::uint8_t media = 0x20, const D88Marks& marks = {}) {
    Bytes file(kTestD88Header, 0);
    const std::string_view name = "VELNOSTA TEST";
    std::copy(name.begin(), name.end(), file.begin());
    file[0x1B] = media;
    for (std::size_t track = 0; track < disk.size(); ++track) {
        put_u32(file, 0x20 + 4 * track, std::uint32_t(file.size()));
        for (std::size_t k = 0; k < disk[track].size(); ++k) {
            const TestSector& s = disk[track][k];
            Bytes id(16, 0);
            id[0] = s.cylinder;
            id[1] = s.head;
            id[2] = s.record;
            id[3] = s.size_code;
            put_u16(id, 4, unsigned(disk[track].size()));
            id[6] = s.fm ? 0x40 : 0x00;
            if (int(track) == marks.track && k == marks.index) {
                id[7] = marks.deleted;
                id[8] = marks.status;
            }
            put_u16(id, 14, unsigned(s.data.size()));
            file.insert(file.end(), id.begin(), id.end());
            file.insert(file.end(), s.data.begin(), s.data.end());
        }
    }
    put_u32(file, 0x1C, std::uint32_t(file.size()));
    return file;
}

// The disk a D88 holds, read by the tests' own reading of the layout: nullopt
// for a file that is not one D88 of whole tracks, or holds marks or statuses.
inline std::optional<TestDisk> disk_of_d88(const Bytes& file) {
    const auto u16 = [&](std::size_t at) { return unsigned(file[at] | file[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at) | u16(at + 2) << 16); };
    if (file.size() < kTestD88Header || u32(0x1C) != file.size()) return std::nullopt;
    TestDisk disk;
    for (std::size_t track = 0; track < 164; ++track) {
        std::size_t at = u32(0x20 + 4 * track);
        if (at == 0) break;
        TestTrack sectors;
        for (std::size_t count = 1, k = 0; k < count; ++k) {
            if (at + 16 > file.size()) return std::nullopt;
            count = u16(at + 4);
            const std::size_t length = u16(at + 14);
            if ((file[at + 6] != 0x00 && file[at + 6] != 0x40) || file[at + 7] != 0 || file[at + 8] != 0 ||
                at + 16 + length > file.size())
                return std::nullopt;
            const auto data = file.begin() + std::ptrdiff_t(at + 16);
            sectors.push_back({file[at], file[at + 1], file[at + 2], file[at + 3], file[at + 6] == 0x40,
                               Bytes(data, data + std::ptrdiff_t(length))});
            at += 16 + length;
        }
        disk.push_back(std::move(sectors));
    }
    return disk;
}

// NFD revision 1 of the disk: a block of IDs a track, every sector naming `pda`.
inline Bytes nfd_r1_file(const TestDisk& disk, std::uint8_t pda = 0x90) {
    constexpr std::size_t kBlocks = 0x3C0;
    std::size_t header_bytes = kBlocks;
    for (const TestTrack& track : disk) header_bytes += 16 + 16 * track.size();
    Bytes file(header_bytes, 0);
    const std::string_view signature("T98FDDIMAGE.R1\0", 15);
    std::copy(signature.begin(), signature.end(), file.begin());
    put_u32(file, 0x110, std::uint32_t(header_bytes));
    file[0x115] = 2;
    std::size_t block = kBlocks;
    for (std::size_t track = 0; track < disk.size(); ++track) {
        put_u32(file, 0x120 + 4 * track, std::uint32_t(block));
        put_u16(file, block, unsigned(disk[track].size()));
        for (std::size_t k = 0; k < disk[track].size(); ++k) {
            const TestSector& s = disk[track][k];
            const std::uint8_t fields[] = {
                s.cylinder, s.head, s.record, s.size_code, std::uint8_t(s.fm ? 0 : 1), 0, 0, 0, 0, 0, 0, pda};
            std::copy(std::begin(fields), std::end(fields), file.begin() + std::ptrdiff_t(block + 16 + 16 * k));
            file.insert(file.end(), s.data.begin(), s.data.end());
        }
        block += 16 + 16 * disk[track].size();
    }
    return file;
}

// DCP media 0x11 (N88-BASIC) of the disk, storing the tracks in `stored`.
inline Bytes dcp_n88_file(const TestDisk& disk, const std::vector<int>& stored) {
    Bytes file(0xA2, 0);
    file[0] = 0x11;
    for (int track : stored) file[1 + std::size_t(track)] = 1;
    file[0xA1] = stored.size() == disk.size() ? 1 : 0;
    for (int track : stored)
        for (const TestSector& s : disk[std::size_t(track)]) file.insert(file.end(), s.data.begin(), s.data.end());
    return file;
}

}  // namespace velnosta::testing
