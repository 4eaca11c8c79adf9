#include "imager/disk_image.h"

#include <array>

namespace velnosta::imager {

namespace {
constexpr std::array<Geometry, 5> kKnownGeometries = {{
    {"2HD", 77, 2, 8, 1024},
    {"2HC", 80, 2, 15, 512},
    {"1.44MB", 80, 2, 18, 512},
    {"2DD640", 80, 2, 8, 512},
    {"2DD720", 80, 2, 9, 512},
}};
}  // namespace

std::span<const Geometry> known_geometries() { return kKnownGeometries; }

const Geometry* geometry_of_size(std::uint64_t bytes) {
    for (const Geometry& geometry : kKnownGeometries)
        if (geometry.total_bytes() == bytes) return &geometry;
    return nullptr;
}

ReadResult read_image(std::span<const std::uint8_t> file) {
    // Raw sector dumps, known by their size; the header formats come first once they exist.
    const Geometry* geometry = geometry_of_size(file.size());
    if (geometry == nullptr) return {std::nullopt, "not a disk image of a known format or size"};
    DiskImage image{"raw", *geometry, std::vector<std::uint8_t>(file.begin(), file.end()),
                    std::vector<bool>(std::size_t(geometry->tracks()), true)};
    return {std::move(image), {}};
}

}  // namespace velnosta::imager
