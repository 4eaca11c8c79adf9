#include "imager/formats/raw.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "imager/formats/track_layout.h"

namespace velnosta::imager::formats {

namespace {

DiskImage raw_image(Bytes file, const Geometry& geometry) {
    DiskImage image = image_of_dump("raw", geometry, file);
    const std::string name(geometry.name);
    image.read_as = "read as a raw " + name + " dump: its size is exactly a " + name + " disk";
    return image;
}

// The fields of a FAT boot sector's BIOS parameter block that give the geometry.
struct BootSector {
    unsigned sector_bytes, sectors_per_track, heads;
    std::uint32_t total_sectors;
};

constexpr std::uint8_t kShortJump = 0xEB;
constexpr std::uint8_t kNearJump = 0xE9;
constexpr std::size_t kBootSectorFields = 0x24;

bool power_of_two_within(unsigned value, unsigned low, unsigned high) {
    return value >= low && value <= high && std::has_single_bit(value);
}

// A jump, then fields that only a parameter block has: a sector size, a
// cluster size, one or two FATs and a media byte of their ranges.
std::optional<BootSector> boot_sector_of(Bytes file) {
    if (file.size() < kBootSectorFields || (file[0] != kShortJump && file[0] != kNearJump)) return std::nullopt;
    const unsigned sector_bytes = u16_at(file, 0x0B);
    const unsigned cluster_sectors = file[0x0D];
    const unsigned fats = file[0x10];
    const unsigned media = file[0x15];
    if (!power_of_two_within(sector_bytes, 128, 4096) || !power_of_two_within(cluster_sectors, 1, 128) || fats < 1 ||
        fats > 2 || media < 0xF0)
        return std::nullopt;
    const std::uint32_t small_total = u16_at(file, 0x13);
    return BootSector{sector_bytes, u16_at(file, 0x18), u16_at(file, 0x1A),
                      small_total != 0 ? small_total : u32_at(file, 0x20)};
}

std::string described(const BootSector& b) {
    return std::to_string(b.sector_bytes) + "-byte sectors, " + std::to_string(b.sectors_per_track) + " per track, " +
           std::to_string(b.heads) + " heads, " + std::to_string(b.total_sectors) + " sectors";
}

struct ByteForByte {
    ByteForByteFamily family;
    std::string_view name;
};
constexpr ByteForByte kByteForByte[] = {{ByteForByteFamily::hdb, "HDB"}, {ByteForByteFamily::ddb, "DDB"}};
// Every layout of these families is a whole number of 256-byte units (an FM track of 26 x 128 bytes too).
constexpr std::size_t kByteForByteUnit = 256;

}  // namespace

ReadResult read_raw(Bytes file) {
    const Geometry* geometry = geometry_of_size(file.size());
    if (geometry == nullptr)
        return refuse(ImageFault::unknown_format,
                      "not a disk image of a known format or size (" + std::to_string(file.size()) + " bytes)");
    return accept(raw_image(file, *geometry));
}

ReadResult read_raw_checked(Bytes file, std::string_view program, const Geometry& geometry) {
    if (file.size() != geometry.total_bytes())
        return refuse(ImageFault::size_mismatch,
                      std::string(program) + ": the file is not the size of a " + std::string(geometry.name) + " disk");
    if (const std::optional<BootSector> boot = boot_sector_of(file)) {
        const BootSector expected{unsigned(geometry.sector_bytes), unsigned(geometry.sectors), unsigned(geometry.heads),
                                  std::uint32_t(geometry.tracks() * geometry.sectors)};
        if (boot->sector_bytes != expected.sector_bytes || boot->sectors_per_track != expected.sectors_per_track ||
            boot->heads != expected.heads || boot->total_sectors != expected.total_sectors)
            return refuse(ImageFault::unpublished_layout,
                          std::string(program) + ": its first sector holds a FAT boot sector of " + described(*boot) +
                              ", not the " + std::string(geometry.name) + " geometry of its size (" +
                              described(expected) + "), so it is laid out otherwise than a raw dump");
    }
    return accept(raw_image(file, geometry));
}

ReadResult read_byte_for_byte(Bytes file, ByteForByteFamily family) {
    const auto* entry = std::find_if(std::begin(kByteForByte), std::end(kByteForByte),
                                     [&](const ByteForByte& b) { return b.family == family; });
    const std::string name(entry->name);
    if (file.empty() || file.size() % kByteForByteUnit != 0)
        return refuse(ImageFault::size_mismatch,
                      name + ": " + std::to_string(file.size()) + " bytes is not a whole number of 256-byte sectors");
    // One track of the whole file: nothing of its layout is known but its bytes.
    const Geometry geometry{
        entry->name, 1, 1, int(file.size() / kByteForByteUnit), int(kByteForByteUnit), "its sector size is not known"};
    DiskImage image = image_of_dump(entry->name, geometry, file);
    image.read_as = "read by its name as an " + name + " file: written byte for byte, to drive files only";
    // An HDB file of the N88-BASIC layout's size is that layout's raw form:
    // byte for byte still to a drive file, track by track to gw.
    if (family == ByteForByteFamily::hdb && file.size() == kN88Basic.total_bytes()) {
        image.tracks = tracks_of(kN88Basic);
        image.stored_tracks.assign(image.tracks.size(), true);
        image.read_as = "read by its name as an HDB file of the " + std::string(kN88Basic.name) + " layout (" +
                        describe_tracks(image) + "): byte for byte to a drive file, track by track to gw";
    }
    return accept(std::move(image));
}

}  // namespace velnosta::imager::formats
