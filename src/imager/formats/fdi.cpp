/*
 * Turns an FDI file into a disk image or a refusal with one cause. A shape test on the first 32
 * bytes opens the full read, which then narrows down in steps: media code, known geometry, whether
 * the two go together, data size and, last, the file's length. The dump is copied only once all of
 * these hold, so the copy needs no bounds checks of its own.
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

// Takes eight little-endian words in file order, so the file must hold at least 32 bytes;
// has_fdi_header makes sure of that before either caller uses the fields.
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
constexpr FdiMedia kFdiMedia[] = {
    {0x90, "2HD"},    {0x90, "2HC"},    {0x30, "1.44MB"}, {0xB0, "1.44MB"},
    {0x10, "2DD640"}, {0x70, "2DD640"}, {0xF0, "2DD640"},
};

bool within(std::uint32_t value, std::uint32_t low, std::uint32_t high) { return value >= low && value <= high; }

}  // namespace

bool has_fdi_header(Bytes file) {
    if (file.size() < kHeaderFields) return false;
    const FdiHeader h = header_of(file);
    // A power of two shares no bit with the number below it: 1024 & 1023 is 0, 1000 & 999 is not.
    // The lower bound matters too, since 0 would pass the bit test.
    const bool sector_size_plausible =
        within(h.sector_bytes, 128, 8192) && (h.sector_bytes & (h.sector_bytes - 1)) == 0;
    return h.zero == 0 && within(h.media, 0x10, 0xF0) && (h.media & 0x0F) == 0 && h.header_bytes >= kHeaderFields &&
           sector_size_plausible && within(h.sectors, 1, 64) && within(h.surfaces, 1, 2) && within(h.cylinders, 1, 100);
}

ReadResult read_fdi(Bytes file) {
    if (!has_fdi_header(file)) return refuse(ImageFault::bad_header, say(N_("FDI: no FDI header")));
    const FdiHeader h = header_of(file);
    const bool media_known =
        std::any_of(std::begin(kFdiMedia), std::end(kFdiMedia), [&](const FdiMedia& m) { return m.code == h.media; });
    if (!media_known)
        return refuse(ImageFault::unknown_media,
                      say(N_("%1$s: unknown media type %2$s"), {std::string("FDI"), hex(h.media)}));

    const Geometry* geometry = find_geometry(int(h.cylinders), int(h.surfaces), int(h.sectors), int(h.sector_bytes));
    const std::string layout = describe(int(h.cylinders), int(h.surfaces), int(h.sectors), int(h.sector_bytes));
    if (geometry == nullptr)
        return refuse(ImageFault::unsupported_geometry,
                      say(N_("FDI: the geometry %1$s is not one that can be written"), {layout}));
    // Code and geometry must meet in one row, since a code may have several: 0x90 passes with 2HD
    // or 2HC, but with 1.44MB it is refused although both are in the table.
    const bool media_fits = std::any_of(std::begin(kFdiMedia), std::end(kFdiMedia), [&](const FdiMedia& m) {
        return m.code == h.media && m.geometry == geometry->name;
    });
    if (!media_fits)
        return refuse(ImageFault::bad_header,
                      say(N_("FDI: media type %1$s does not go with the geometry %2$s"), {hex(h.media), layout}));

    if (h.data_bytes != geometry->total_bytes())
        return refuse(ImageFault::size_mismatch,
                      say(N_("FDI: the header's data size %1$s differs from the geometry's %2$s bytes"),
                          {std::to_string(h.data_bytes), std::to_string(geometry->total_bytes())}));
    // Summed in 64 bits because header_bytes has no upper limit so far and a 32-bit sum could
    // wrap. A 77 x 2 x 8 x 1024 disk after a 4096-byte header needs 4096 + 1261568 = 1265664
    // bytes.
    const std::uint64_t end = std::uint64_t{h.header_bytes} + h.data_bytes;
    if (end != file.size())
        return refuse(end > file.size() ? ImageFault::past_end : ImageFault::size_mismatch,
                      say(N_("FDI: header size %1$s and data size %2$s make %3$s bytes, the file has %4$s"),
                          {std::to_string(h.header_bytes), std::to_string(h.data_bytes), std::to_string(end),
                           std::to_string(file.size())}));

    return accept(image_of_dump("FDI", *geometry, file.subspan(h.header_bytes)));
}

}  // namespace velnosta::imager::formats
