#include "imager/formats/raw.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "imager/formats/track_layout.h"

namespace velnosta::imager::formats {

namespace {

DiskImage raw_image(Bytes file, const Geometry& geometry) {
    DiskImage image = image_of_dump("raw", geometry, file);
    // TRANSLATORS: the geometry ("2HD") twice.
    image.read_as = say(N_("read as a raw %1$s dump: its size is exactly a %1$s disk"), {std::string(geometry.name)});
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

Said described(const BootSector& b) {
    // TRANSLATORS: a FAT boot sector's geometry: "1024-byte sectors, 8 per track, 2 heads, 1232 sectors".
    return say(N_("%1$s-byte sectors, %2$s per track, %3$s heads, %4$s sectors"),
               {std::to_string(b.sector_bytes), std::to_string(b.sectors_per_track), std::to_string(b.heads),
                std::to_string(b.total_sectors)});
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
    if (geometry == nullptr) return refuse(ImageFault::unknown_format, unknown_format(file.size()));
    return accept(raw_image(file, *geometry));
}

ReadResult read_raw_checked(Bytes file, std::string_view program, const Geometry& geometry) {
    if (file.size() != geometry.total_bytes())
        // TRANSLATORS: the program ("DK"), then the geometry ("2HD").
        return refuse(ImageFault::size_mismatch, say(N_("%1$s: the file is not the size of a %2$s disk"),
                                                     {std::string(program), std::string(geometry.name)}));
    if (const std::optional<BootSector> boot = boot_sector_of(file)) {
        const BootSector expected{unsigned(geometry.sector_bytes), unsigned(geometry.sectors), unsigned(geometry.heads),
                                  std::uint32_t(geometry.tracks() * geometry.sectors)};
        if (boot->sector_bytes != expected.sector_bytes || boot->sectors_per_track != expected.sectors_per_track ||
            boot->heads != expected.heads || boot->total_sectors != expected.total_sectors)
            // TRANSLATORS: the program, the boot sector's geometry, the geometry of the file's size and its own.
            return refuse(
                ImageFault::unpublished_layout,
                say(N_("%1$s: its first sector holds a FAT boot sector of %2$s, not the %3$s geometry of its "
                       "size (%4$s), so it is laid out otherwise than a raw dump"),
                    {std::string(program), described(*boot), std::string(geometry.name), described(expected)}));
    }
    return accept(raw_image(file, geometry));
}

ReadResult read_byte_for_byte(Bytes file, ByteForByteFamily family) {
    const auto* entry = std::find_if(std::begin(kByteForByte), std::end(kByteForByte),
                                     [&](const ByteForByte& b) { return b.family == family; });
    const std::string name(entry->name);
    if (file.empty() || file.size() % kByteForByteUnit != 0)
        // TRANSLATORS: the family ("HDB"), then the file's size.
        return refuse(ImageFault::size_mismatch, say(N_("%1$s: %2$s bytes is not a whole number of 256-byte sectors"),
                                                     {name, std::to_string(file.size())}));
    // One track of the whole file: nothing of its layout is known but its bytes.
    const Geometry geometry{entry->name,
                            1,
                            1,
                            int(file.size() / kByteForByteUnit),
                            int(kByteForByteUnit),
                            N_("its sector size is not known")};
    DiskImage image = image_of_dump(entry->name, geometry, file);
    image.read_as = say(N_("read by its name (%1$s): written byte for byte, to drive files only"), {name});
    // An HDB file of the N88-BASIC layout's size is that layout's raw form:
    // byte for byte still to a drive file, track by track to gw.
    if (family == ByteForByteFamily::hdb && file.size() == kN88Basic.total_bytes()) {
        image.tracks = tracks_of(kN88Basic);
        image.stored_tracks.assign(image.tracks.size(), true);
        // TRANSLATORS: the layout ("N88-BASIC"), then its tracks in a few words.
        image.read_as = say(N_("read by its name as an HDB file of the %1$s layout (%2$s): byte for byte to a drive "
                               "file, track by track to gw"),
                            {std::string(kN88Basic.name), describe_tracks(image)});
    }
    return accept(std::move(image));
}

}  // namespace velnosta::imager::formats
