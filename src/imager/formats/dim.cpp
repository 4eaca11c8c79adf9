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
     N_("which is 2HDE (9 sectors of 1024 bytes) to some readers and 1.44 MB (18 of 512) to others")},
};

}  // namespace

bool has_dim_header(Bytes file) {
    if (file.size() < kHeaderBytes) return false;
    const auto text = file.subspan(kSignatureOffset, kSignature.size());
    return std::equal(text.begin(), text.end(), kSignature.begin());
}

ReadResult read_dim(Bytes file) {
    if (!has_dim_header(file)) return refuse(ImageFault::bad_header, say(N_("DIM: no DIM header")));
    ReadResult refusal;
    const Geometry* media = geometry_of_media("DIM", kDimMedia, file[0], refusal);
    if (media == nullptr) return refusal;
    const Geometry& geometry = *media;

    std::vector<bool> stored;
    if (Said map_fault = read_track_map(file, kMapOffset, kMapEntries, geometry, stored); !map_fault.empty())
        return refuse(ImageFault::bad_header, say(N_("%1$s: %2$s"), {std::string("DIM"), map_fault}));
    // Whether a track the map leaves out is missing from the file or stored
    // all the same, sources disagree: only a map of every track is certain.
    const auto left_out = std::count(stored.begin(), stored.end(), false);
    if (left_out != 0)
        return refuse(ImageFault::uncertain_media,
                      say(N_("DIM: the track map leaves out %1$s of %2$s tracks, and where the others lie is not "
                             "certain"),
                          {std::to_string(left_out), std::to_string(stored.size())}));
    if (kHeaderBytes + geometry.total_bytes() != file.size())
        return refuse(ImageFault::size_mismatch,
                      say(N_("DIM: a header of 256 bytes and %1$s bytes of tracks do not make the file's %2$s bytes"),
                          {std::to_string(geometry.total_bytes()), std::to_string(file.size())}));
    DiskImage image = image_of_dump("DIM", geometry, file.subspan(kHeaderBytes));
    // TRANSLATORS: the media byte, then the geometry ("2HD").
    image.read_as = say(N_("read as DIM: media %1$s, %2$s"), {std::to_string(file[0]), std::string(geometry.name)});
    return accept(std::move(image));
}

}  // namespace velnosta::imager::formats
