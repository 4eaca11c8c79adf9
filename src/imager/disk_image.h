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

struct ReadResult {
    std::optional<DiskImage> image;
    std::string error;  // set when image is empty: one line, the reason (without the file name)
};

// Recognises the format by content (headers first, then a raw dump by its
// size) and reads it whole. Never trusts a size from a header beyond the
// length of `file`.
ReadResult read_image(std::span<const std::uint8_t> file);

}  // namespace velnosta::imager
