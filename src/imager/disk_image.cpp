/*
 * Picks the reader for an image file: header formats are tried in table order, and a file none of
 * them recognises is read as raw. A separate lookup finds a geometry by its total size.
 */
#include "imager/disk_image.h"

#include <array>

#include "imager/formats/d88.h"
#include "imager/formats/dcp.h"
#include "imager/formats/dim.h"
#include "imager/formats/fdi.h"
#include "imager/formats/nfd.h"
#include "imager/formats/raw.h"

namespace velnosta::imager {

namespace {
constexpr std::array<Geometry, 5> kKnownGeometries = {{
    {"2HD", 77, 2, 8, 1024},
    {"2HC", 80, 2, 15, 512},
    {"1.44MB", 80, 2, 18, 512},
    {"2DD640", 80, 2, 8, 512},
    {"2DD720", 80, 2, 9, 512},
}};

// The header formats, the strongest signatures first: a file whose header
// one of them recognises is that format's to accept or refuse.
struct HeaderFormat {
    bool (*recognises)(formats::Bytes file);
    ReadResult (*read)(formats::Bytes file);
};
constexpr HeaderFormat kHeaderFormats[] = {
    {formats::has_nfd_header, formats::read_nfd}, {formats::has_dim_header, formats::read_dim},
    {formats::has_fdi_header, formats::read_fdi}, {formats::has_d88_header, formats::read_d88},
    {formats::has_dcp_header, formats::read_dcp},
};

}  // namespace

std::span<const Geometry> known_geometries() { return kKnownGeometries; }

// The lookup works because the sizes all differ: 77 x 2 x 8 x 1024 is 1261568, for example, and 80
// x 2 x 9 x 512 is 737280. A new entry with an existing size would never be found.
const Geometry* geometry_of_size(std::uint64_t bytes) {
    for (const Geometry& geometry : kKnownGeometries)
        if (geometry.total_bytes() == bytes) return &geometry;
    return nullptr;
}

ReadResult read_image(std::span<const std::uint8_t> file) {
    // The first match is final: if its reader refuses the file, no later format is tried.
    for (const HeaderFormat& format : kHeaderFormats)
        if (format.recognises(file)) return format.read(file);
    return formats::read_raw(file);
}

}  // namespace velnosta::imager
