/*
 * Accepts an FDI image when its media code, geometry, data size and file size all agree, then
 * copies the dump that follows the header. has_fdi_header only tests for plausible values, but
 * read_fdi builds on it: those ranges keep the geometry fields small enough to convert to int. The
 * later checks narrow the header down until the header block and the data are known to fill the
 * file exactly.
 */
#include "imager/formats/fdi.h"

#include <algorithm>
#include <array>

namespace velnosta::imager::formats {

namespace {

constexpr std::size_t kHeaderFields = 32;

struct FdiHeader {
    std::uint32_t zero, media, header_bytes, data_bytes, sector_bytes, sectors, surfaces, cylinders;
};

// The words are taken in the order of FdiHeader's fields, so the two must change together. The
// file must already be known to hold 32 bytes.
FdiHeader header_of(Bytes file) {
    std::array<std::uint32_t, 8> words{};
    for (std::size_t k = 0; k < words.size(); ++k) words[k] = u32_at(file, 4 * k);
    return {words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
}

// Media codes and the geometry each stands for. 0x90 is the 1 MB (360 rpm)
// mode, which holds both the 8 x 1024 and the 15 x 512 layout.
struct FdiMedia {
    std::uint32_t code;
    std::string_view geometry;
};
// A code can have several rows, so a lookup must match code and geometry as a pair: 0x90 with
// "2HC" is found only in the second row.
constexpr FdiMedia kFdiMedia[] = {
    {0x90, "2HD"},    {0x90, "2HC"},    {0x30, "1.44MB"}, {0xB0, "1.44MB"},
    {0x10, "2DD640"}, {0x70, "2DD640"}, {0xF0, "2DD640"},
};

bool within(std::uint32_t value, std::uint32_t low, std::uint32_t high) { return value >= low && value <= high; }

}  // namespace

bool has_fdi_header(Bytes file) {
    if (file.size() < kHeaderFields) return false;
    const FdiHeader h = header_of(file);
    // A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 1000 & 999 is
    // 992 and fails.
    const bool sector_size_plausible =
        within(h.sector_bytes, 128, 8192) && (h.sector_bytes & (h.sector_bytes - 1)) == 0;
    // Plausible is not yet known: media 0x20 passes here and is refused by read_fdi, as it has no
    // row in the table.
    return h.zero == 0 && within(h.media, 0x10, 0xF0) && (h.media & 0x0F) == 0 && h.header_bytes >= kHeaderFields &&
           sector_size_plausible && within(h.sectors, 1, 64) && within(h.surfaces, 1, 2) && within(h.cylinders, 1, 100);
}

ReadResult read_fdi(Bytes file) {
    if (!has_fdi_header(file)) return refuse(ImageFault::bad_header, "FDI: no FDI header");
    const FdiHeader h = header_of(file);
    const bool media_known =
        std::any_of(std::begin(kFdiMedia), std::end(kFdiMedia), [&](const FdiMedia& m) { return m.code == h.media; });
    if (!media_known) return refuse(ImageFault::unknown_media, "FDI: unknown media type " + hex(h.media));

    const Geometry* geometry = find_geometry(int(h.cylinders), int(h.surfaces), int(h.sectors), int(h.sector_bytes));
    const std::string layout = describe(int(h.cylinders), int(h.surfaces), int(h.sectors), int(h.sector_bytes));
    if (geometry == nullptr)
        return refuse(ImageFault::unsupported_geometry,
                      "FDI: the geometry " + layout + " is not one that can be written");
    const bool media_fits = std::any_of(std::begin(kFdiMedia), std::end(kFdiMedia), [&](const FdiMedia& m) {
        return m.code == h.media && m.geometry == geometry->name;
    });
    if (!media_fits)
        return refuse(ImageFault::bad_header,
                      "FDI: media type " + hex(h.media) + " does not go with the geometry " + layout);

    if (h.data_bytes != geometry->total_bytes())
        return refuse(ImageFault::size_mismatch, "FDI: the header's data size " + std::to_string(h.data_bytes) +
                                                     " differs from the geometry's " +
                                                     std::to_string(geometry->total_bytes()) + " bytes");
    // Summed in 64 bits because header_bytes has no upper limit. In 32 bits, 0xFFFFFFFF + 1261568
    // would wrap round to 1261567 and look like a possible file size.
    const std::uint64_t end = std::uint64_t{h.header_bytes} + h.data_bytes;
    if (end != file.size())
        return refuse(end > file.size() ? ImageFault::past_end : ImageFault::size_mismatch,
                      "FDI: header size " + std::to_string(h.header_bytes) + " and data size " +
                          std::to_string(h.data_bytes) + " make " + std::to_string(end) + " bytes, the file has " +
                          std::to_string(file.size()));

    // The dump starts after header_bytes, which may be more than the 32 bytes of fields. With a
    // header of 4096 bytes and 1261568 bytes of data, the file must have 1265664.
    return accept(image_of_dump("FDI", *geometry, file.subspan(h.header_bytes)));
}

}  // namespace velnosta::imager::formats
