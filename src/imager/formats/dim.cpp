#include "imager/formats/dim.h"

#include <algorithm>

namespace velnosta::imager::formats {

namespace {

constexpr std::size_t kHeaderBytes = 0x100;
constexpr std::size_t kMapOffset = 0x01;
constexpr std::size_t kMapEntries = 160;
constexpr std::size_t kSignatureOffset = 0xAB;
constexpr std::string_view kSignature = "DIFC HEADER  ";

// Sources agree on media 0, 1 and 2. Media 3 is 9 x 1024 sectors to some
// and 1.44 MB to others: refused.
constexpr MediaCode kDimMedia[] = {
    {0, "2HD", ImageFault::none, {}},
    {1, "2HS", ImageFault::none, {}},
    {2, "2HC", ImageFault::none, {}},
    {3,
     {},
     ImageFault::uncertain_media,
     "which is 2HDE (9 sectors of 1024 bytes) to some readers and 1.44 MB (18 of 512) to others"},
};

}  // namespace

bool has_dim_header(Bytes file) {
    if (file.size() < kHeaderBytes) return false;
    const auto text = file.subspan(kSignatureOffset, kSignature.size());
    return std::equal(text.begin(), text.end(), kSignature.begin());
}

ReadResult read_dim(Bytes file) {
    if (!has_dim_header(file)) return refuse(ImageFault::bad_header, "DIM: no DIM header");
    ReadResult refusal;
    const Geometry* media = geometry_of_media("DIM", kDimMedia, file[0], refusal);
    if (media == nullptr) return refusal;
    const Geometry& geometry = *media;

    std::vector<bool> stored;
    if (std::string map_fault = read_track_map(file, kMapOffset, kMapEntries, geometry, stored); !map_fault.empty())
        return refuse(ImageFault::bad_header, "DIM: " + map_fault);
    // Whether a track the map leaves out is missing from the file or stored
    // all the same, sources disagree: only a map of every track is certain.
    const auto left_out = std::count(stored.begin(), stored.end(), false);
    if (left_out != 0)
        return refuse(ImageFault::uncertain_media, "DIM: the track map leaves out " + std::to_string(left_out) +
                                                       " of " + std::to_string(stored.size()) +
                                                       " tracks, and where the others lie is not certain");
    if (kHeaderBytes + geometry.total_bytes() != file.size())
        return refuse(ImageFault::size_mismatch,
                      "DIM: a header of 256 bytes and " + std::to_string(geometry.total_bytes()) +
                          " bytes of tracks do not make the file's " + std::to_string(file.size()) + " bytes");
    DiskImage image = image_of_dump("DIM", geometry, file.subspan(kHeaderBytes));
    image.read_as = "read as DIM: media " + std::to_string(file[0]) + ", " + std::string(geometry.name);
    return accept(std::move(image));
}

}  // namespace velnosta::imager::formats
