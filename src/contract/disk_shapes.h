#pragma once
// The disks an image may hold, by their shape: cylinders, heads, sectors a
// track and bytes a sector, one row each. The imaging program's geometries
// are made of these rows, and velnosta names a disk a drive shows by them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velnosta {

struct DiskShape {
    std::string_view name;  // "2HD", "2HC", "1.44MB", "2DD640", "2DD720", "2HD9", "2HS"
    int cylinders;
    int heads;
    int sectors;  // per track
    int sector_bytes;

    constexpr std::uint64_t sector_count() const { return std::uint64_t(cylinders) * heads * sectors; }
    constexpr std::uint64_t total_bytes() const { return sector_count() * std::uint64_t(sector_bytes); }
};

// 1.44MB stands before 2HS, which has its size: a file of that size alone is
// a 1.44 MB disk.
inline constexpr DiskShape kDiskShapes[] = {
    {"2HD", 77, 2, 8, 1024},   {"2HC", 80, 2, 15, 512},  {"1.44MB", 80, 2, 18, 512}, {"2DD640", 80, 2, 8, 512},
    {"2DD720", 80, 2, 9, 512}, {"2HD9", 77, 2, 9, 1024}, {"2HS", 80, 2, 9, 1024},
};

// The row of this name; nullptr where none has it.
constexpr const DiskShape* disk_shape(std::string_view name) {
    for (const DiskShape& shape : kDiskShapes)
        if (shape.name == name) return &shape;
    return nullptr;
}

// The first row of a disk this many bytes long; nullptr where none is.
constexpr const DiskShape* disk_shape_of_size(std::uint64_t bytes) {
    for (const DiskShape& shape : kDiskShapes)
        if (shape.total_bytes() == bytes) return &shape;
    return nullptr;
}

// The row of a disk of this many sectors of this size; nullptr where none is.
constexpr const DiskShape* disk_shape_of_sectors(std::uint64_t sectors, std::uint64_t sector_bytes) {
    for (const DiskShape& shape : kDiskShapes)
        if (shape.sector_count() == sectors && std::uint64_t(shape.sector_bytes) == sector_bytes) return &shape;
    return nullptr;
}

}  // namespace velnosta
