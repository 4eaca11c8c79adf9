#pragma once
// What the image readers share: bounded little-endian fields, the refusal,
// and an image that is filled track by track.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imager/formats/disk_image.h"

namespace velnosta::imager::formats {

using Bytes = std::span<const std::uint8_t>;

// Fields at `offset`; the caller has checked that the file holds them.
inline std::uint16_t u16_at(Bytes file, std::size_t offset) {
    return static_cast<std::uint16_t>(file[offset] | file[offset + 1] << 8);
}
inline std::uint32_t u32_at(Bytes file, std::size_t offset) {
    return std::uint32_t{file[offset]} | std::uint32_t{file[offset + 1]} << 8 | std::uint32_t{file[offset + 2]} << 16 |
           std::uint32_t{file[offset + 3]} << 24;
}

// Whether `length` bytes from `offset` lie inside a file of `size` bytes,
// without the sum overflowing.
inline bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

ReadResult refuse(ImageFault fault, Said reason);
// Why a file of `bytes` is no image: no header known, no raw dump's size.
Said unknown_format(std::size_t bytes);
ReadResult accept(DiskImage image);

// "0x1F": a code as a header holds it.
std::string hex(unsigned value);
// "77 x 2 x 8 x 1024"
std::string describe(int cylinders, int heads, int sectors, int sector_bytes);
std::string describe(const Geometry& geometry);

// The known geometry with this layout that a device here can hold, or
// nullptr. The 9 x 1024 geometries come only from a raw dump's size or a DIM
// media byte, where the sources agree on them; FDI, D88 and NFD, which give
// a layout field by field, yield none of them.
const Geometry* find_geometry(int cylinders, int heads, int sectors, int sector_bytes);
// The known geometry of this name; the name is one of known_geometries().
const Geometry& geometry_named(std::string_view name);

// A header's media code and what it stands for: a known geometry, or (with
// the geometry empty) the cause and reason such a disk is refused.
struct MediaCode {
    std::uint8_t code;
    std::string_view geometry;
    ImageFault fault;
    std::string_view reason;  // marked N_
};
// The geometry `code` stands for in `table`; nullptr with the refusal in
// `refusal` for a code refused or not in the table.
const Geometry* geometry_of_media(std::string_view format, std::span<const MediaCode> table, std::uint8_t code,
                                  ReadResult& refusal);

// An image of `geometry` with every track blank and marked not stored, read
// as `format`, going to drive files only when the geometry does.
DiskImage blank_image(std::string_view format, const Geometry& geometry);
// Copies one track's sectors (geometry.track_bytes() of them) in and marks it stored.
void store_track(DiskImage& image, int track, Bytes sectors);
// An image of `geometry` whose every track is stored in `dump`, in order.
DiskImage image_of_dump(std::string_view format, const Geometry& geometry, Bytes dump);

// The track map of DCP and DIM headers: `entries` bytes from `offset`, one a
// track (cylinder * 2 + head), 1 stored and 0 not. Gives the stored tracks of
// `geometry` in `stored`, or the reason the map is refused: a byte that is
// neither, or a track marked past the geometry's last cylinder.
Said read_track_map(Bytes file, std::size_t offset, std::size_t entries, const Geometry& geometry,
                    std::vector<bool>& stored);

}  // namespace velnosta::imager::formats
