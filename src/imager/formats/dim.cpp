#include "imager/formats/dim.h"

#include <algorithm>

namespace velnosta::imager::formats {

namespace {

constexpr std::size_t kHeaderBytes = 0x100;
constexpr std::size_t kMapOffset = 0x01;
constexpr std::size_t kMapEntries = 160;
constexpr std::size_t kSignatureOffset = 0xAB;
constexpr std::string_view kSignature = "DIFC HEADER  ";

// Sources agree only on media 0; the others are known by name but their
// layout cannot be checked, so they are refused.
constexpr MediaCode kDimMedia[] = {
    {0, "2HD", ImageFault::none, {}},
    {1, {}, ImageFault::uncertain_media, "2HS (9 sectors of 1024 bytes), has no layout that can be checked"},
    {2, {}, ImageFault::uncertain_media, "2HC (15 sectors of 512 bytes), has no layout that can be checked"},
    {3, {}, ImageFault::uncertain_media, "18 sectors of 512 bytes, has no layout that can be checked"},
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
    return accept(image_of_dump("DIM", geometry, file.subspan(kHeaderBytes)));
}

}  // namespace velnosta::imager::formats
