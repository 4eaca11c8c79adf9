#pragma once
// A floppy image as the host imaging program writes it: a geometry and the
// raw sector dump in cylinder, head, sector order, with the tracks the image
// file actually stores. Every reader validates the whole file before it
// yields one, so nothing half-read ever reaches a disk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnosta::imager {

struct Geometry {
    std::string_view name;  // "2HD", "2HC", "1.44MB", "2DD640", "2DD720"
    int cylinders;
    int heads;
    int sectors;       // per track
    int sector_bytes;  // 512 or 1024

    std::size_t track_bytes() const { return std::size_t(sectors) * std::size_t(sector_bytes); }
    int tracks() const { return cylinders * heads; }
    std::size_t total_bytes() const { return track_bytes() * std::size_t(tracks()); }
    friend bool operator==(const Geometry& a, const Geometry& b) {
        return a.cylinders == b.cylinders && a.heads == b.heads && a.sectors == b.sectors &&
               a.sector_bytes == b.sector_bytes;
    }
};

// The geometries a raw dump may have, known by their size.
std::span<const Geometry> known_geometries();
const Geometry* geometry_of_size(std::uint64_t bytes);

// Filler of sectors the image does not store.
inline constexpr std::uint8_t kBlankSectorByte = 0xE5;

struct DiskImage {
    std::string_view format;  // "raw", "FDI", "DCP", "DIM", "D88", "NFD"
    Geometry geometry;
    std::vector<std::uint8_t> data;   // geometry.total_bytes(), tracks not stored filled blank
    std::vector<bool> stored_tracks;  // one per track (cylinder * heads + head)

    bool track_stored(int track) const { return stored_tracks[std::size_t(track)]; }
};

// Why an image file was refused: one cause for each way a file can fail.
enum class ImageFault {
    none,
    unknown_format,        // no header recognised, and no raw dump of a known size
    size_mismatch,         // the sizes a header gives do not add up to the file's size
    past_end,              // an offset or a length reaches past the end of the file
    unknown_media,         // a media code no reader here knows
    uncertain_media,       // a known media or layout that cannot be checked here
    unsupported_geometry,  // a geometry that is none of known_geometries()
    bad_header,            // a header field outside its range, or fields that contradict
    fm_track,              // a track recorded in FM (single density)
    bad_sector,            // a sector ID or length that does not fit its track
    duplicate_sector,      // a sector number twice in one track
    deleted_or_error,      // a deleted data mark or an error status
    not_uniform,           // tracks missing or laid out unlike the others
    several_disks,         // more than one disk in one file
};

struct ReadResult {
    std::optional<DiskImage> image;
    std::string error;  // set when image is empty: one line, the reason (without the file name)
    ImageFault fault = ImageFault::none;
};

// Recognises the format by content (headers first, then a raw dump by its
// size) and reads it whole. Never trusts a size from a header beyond the
// length of `file`.
ReadResult read_image(std::span<const std::uint8_t> file);

}  // namespace velnosta::imager
