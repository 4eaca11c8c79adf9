// Makes the demonstration's disks, so that none of their megabytes is kept
// in the source tree: one PC-98 2HD disk (77 cylinders, 2 heads, 8 sectors of
// 1024 bytes) with a FAT12 file system and one file on it, as a raw dump
// (GAME1.HDM), as FDI (GAME2.FDI) and as DCP (GAME3.DCP), and two empty drive
// files, which take an image as a blank disk does.
//
//   velnosta_demo_disks DIRECTORY

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kSectorBytes = 1024;
constexpr std::size_t kSectorsPerTrack = 8;
constexpr std::size_t kHeads = 2;
constexpr std::size_t kCylinders = 77;
constexpr std::size_t kTracks = kCylinders * kHeads;
constexpr std::size_t kTrackBytes = kSectorsPerTrack * kSectorBytes;
constexpr std::size_t kSectors = kTracks * kSectorsPerTrack;  // 1232
constexpr std::size_t kDiskBytes = kSectors * kSectorBytes;   // 1,261,568

// The FAT12 layout mformat gives a 2HD disk: one boot sector, two FATs of two
// sectors, six sectors of root directory (192 entries), then the clusters.
constexpr std::size_t kFatSectors = 2;
constexpr std::size_t kFirstFat = 1;
constexpr std::size_t kRootSector = kFirstFat + 2 * kFatSectors;
constexpr std::size_t kRootEntries = 192;
constexpr std::size_t kFirstDataSector = kRootSector + kRootEntries * 32 / kSectorBytes;
constexpr std::uint8_t kMedia = 0xFE;

constexpr std::string_view kFileText =
    "This disk was written by velnosta's host imaging program.\r\n"
    "The same disk is GAME1.HDM (raw), GAME2.FDI and GAME3.DCP.\r\n";

void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = std::uint8_t(value & 0xFF);
    bytes[at + 1] = std::uint8_t((value >> 8) & 0xFF);
}

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

void put_text(std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) bytes[at + i] = std::uint8_t(text[i]);
}

// A directory entry: name and extension blank-padded, a fixed time.
void put_entry(std::vector<std::uint8_t>& disk, std::size_t at, std::string_view name_and_extension,
               std::uint8_t attribute, std::uint16_t cluster, std::uint32_t size) {
    constexpr std::uint16_t kDate = ((2026 - 1980) << 9) | (12 << 5) | 20;
    constexpr std::uint16_t kTime = 12 << 11;
    put_text(disk, at, name_and_extension);
    disk[at + 11] = attribute;
    put16(disk, at + 22, kTime);
    put16(disk, at + 24, kDate);
    put16(disk, at + 26, cluster);
    put32(disk, at + 28, size);
}

std::vector<std::uint8_t> fat12_disk() {
    std::vector<std::uint8_t> disk(kDiskBytes, 0);
    // The boot sector's BIOS parameter block.
    put_text(disk, 0, "\xEB\x3C\x90VELNOSTA");
    put16(disk, 11, kSectorBytes);
    disk[13] = 1;  // sectors per cluster
    put16(disk, 14, kFirstFat);
    disk[16] = 2;  // FATs
    put16(disk, 17, kRootEntries);
    put16(disk, 19, kSectors);
    disk[21] = kMedia;
    put16(disk, 22, kFatSectors);
    put16(disk, 24, kSectorsPerTrack);
    put16(disk, 26, kHeads);
    disk[38] = 0x29;  // the extended fields follow
    put32(disk, 39, 0x20261220);
    put_text(disk, 43, "DEMO DISK  FAT12   ");
    disk[510] = 0x55;
    disk[511] = 0xAA;
    // Cluster 2 holds the one file: FAT entries 0 (media), 1 and 2 (end of chain).
    constexpr std::array<std::uint8_t, 5> kFatStart = {kMedia, 0xFF, 0xFF, 0xFF, 0x0F};
    for (std::size_t fat = 0; fat < 2; ++fat)
        for (std::size_t i = 0; i < kFatStart.size(); ++i)
            disk[(kFirstFat + fat * kFatSectors) * kSectorBytes + i] = kFatStart[i];
    const std::size_t root = kRootSector * kSectorBytes;
    put_entry(disk, root, "DEMO DISK  ", 0x08, 0, 0);
    put_entry(disk, root + 32, "README  TXT", 0x20, 2, std::uint32_t(kFileText.size()));
    put_text(disk, kFirstDataSector * kSectorBytes, kFileText);
    return disk;
}

// The Anex86 FDI form: a 32-byte header in a 4096-byte block, then the dump.
std::vector<std::uint8_t> fdi_of(const std::vector<std::uint8_t>& disk) {
    constexpr std::size_t kHeaderBytes = 4096;
    std::vector<std::uint8_t> file(kHeaderBytes, 0);
    const std::uint32_t fields[] = {0,      0x90,      kHeaderBytes, kDiskBytes, kSectorBytes, kSectorsPerTrack,
                                    kHeads, kCylinders};
    for (std::size_t i = 0; i < std::size(fields); ++i) put32(file, i * 4, fields[i]);
    file.insert(file.end(), disk.begin(), disk.end());
    return file;
}

// The DCP form: the media (0x01, 2HD), a map of 160 tracks (each of the 154
// stored), the all-cylinders flag, then the tracks from 0xA2.
std::vector<std::uint8_t> dcp_of(const std::vector<std::uint8_t>& disk) {
    constexpr std::size_t kDataOffset = 0xA2;
    std::vector<std::uint8_t> file(kDataOffset, 0);
    file[0] = 0x01;
    for (std::size_t track = 0; track < kTracks; ++track) file[1 + track] = 1;
    file[1 + 160] = 1;
    file.insert(file.end(), disk.begin(), disk.begin() + long(kTracks * kTrackBytes));
    return file;
}

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (out.good()) return true;
    std::fprintf(stderr, "velnosta_demo_disks: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "use: velnosta_demo_disks DIRECTORY\n");
        return 2;
    }
    const std::string directory = argv[1];
    const std::vector<std::uint8_t> disk = fat12_disk();
    const bool written = write(directory + "/GAME1.HDM", disk) && write(directory + "/GAME2.FDI", fdi_of(disk)) &&
                         write(directory + "/GAME3.DCP", dcp_of(disk)) && write(directory + "/drives/a.img", {}) &&
                         write(directory + "/drives/b.img", {});
    return written ? 0 : 1;
}
