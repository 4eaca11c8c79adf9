#include "imager/formats/dcp.h"

#include <algorithm>

namespace velnosta::imager::formats {

namespace {

constexpr std::size_t kMapOffset = 1;
constexpr std::size_t kMapEntries = 160;
constexpr std::size_t kAllCylindersFlag = kMapOffset + kMapEntries;  // 0xA1
// Every reader takes the tracks from here; a file that fits one byte later is
// a file with a stray byte at its end (padding, a DOS end-of-file mark).
constexpr std::size_t kDataOffset = 0xA2;

// Media codes: those with a geometry that can be checked against the size,
// and those known but refused with the reason.
constexpr MediaCode kDcpMedia[] = {
    {0x01, "2HD", ImageFault::none, {}},
    {0x02, "2HC", ImageFault::none, {}},
    {0x03, "1.44MB", ImageFault::none, {}},
    {0x04, "2DD640", ImageFault::none, {}},
    {0x05, "2DD720", ImageFault::none, {}},
    {0x08, {}, ImageFault::uncertain_media, "2HD with 9 sectors of 1024 bytes, has no certain cylinder count"},
    {0x11, {}, ImageFault::fm_track, "an N88-BASIC disk, has an FM first track"},
};

}  // namespace

bool has_dcp_header(Bytes file) {
    if (file.size() <= kAllCylindersFlag) return false;
    const auto header = file.subspan(kMapOffset, kMapEntries + 1);
    return std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b <= 1; }) &&
           std::any_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 1; });
}

ReadResult read_dcp(Bytes file) {
    if (!has_dcp_header(file)) return refuse(ImageFault::bad_header, "DCP: no DCP header");
    ReadResult refusal;
    const Geometry* media = geometry_of_media("DCP", kDcpMedia, file[0], refusal);
    if (media == nullptr) return refusal;
    const Geometry& geometry = *media;

    std::vector<bool> stored;
    if (std::string map_fault = read_track_map(file, kMapOffset, kMapEntries, geometry, stored); !map_fault.empty())
        return refuse(ImageFault::bad_header, "DCP: " + map_fault);
    const auto stored_count = std::size_t(std::count(stored.begin(), stored.end(), true));
    if (file[kAllCylindersFlag] == 1 && stored_count != stored.size())
        return refuse(ImageFault::bad_header, "DCP: the header says all cylinders are stored, its track map leaves " +
                                                  std::to_string(stored.size() - stored_count) + " tracks out");

    // At most 160 tracks of at most 9216 bytes: no overflow.
    const std::size_t expected = kDataOffset + stored_count * geometry.track_bytes();
    if (expected != file.size()) {
        const bool over = file.size() > expected;
        const std::size_t off_by = over ? file.size() - expected : expected - file.size();
        return refuse(ImageFault::size_mismatch,
                      "DCP: " + std::to_string(stored_count) + " stored tracks of " +
                          std::to_string(geometry.track_bytes()) + " bytes after the header of 0xA2 bytes make " +
                          std::to_string(expected) + " bytes; the file has " + std::to_string(file.size()) + ", " +
                          std::to_string(off_by) + (off_by == 1 ? " byte " : " bytes ") + (over ? "over" : "under"));
    }

    DiskImage image = blank_image("DCP", geometry);
    std::size_t at = kDataOffset;
    for (int track = 0; track < geometry.tracks(); ++track) {
        if (!stored[std::size_t(track)]) continue;
        store_track(image, track, file.subspan(at));
        at += geometry.track_bytes();
    }
    image.read_as = "read as DCP: " + std::to_string(stored_count) + " of " + std::to_string(geometry.tracks()) +
                    " tracks stored from 0xA2";
    return accept(std::move(image));
}

}  // namespace velnosta::imager::formats
