#include "imager/formats/dcp.h"

#include <algorithm>

#include "imager/formats/track_layout.h"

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
    {0x08, {}, ImageFault::uncertain_media, N_("2HD with 9 sectors of 1024 bytes, has no certain cylinder count")},
};

// Media whose tracks are not all alike: the place of a track gives its sectors.
struct DcpLayout {
    std::uint8_t code;
    const TrackLayout* layout;
};
constexpr DcpLayout kDcpLayouts[] = {{0x11, &kN88Basic}};

// The size the header and the stored tracks make, against the file's.
ReadResult size_refusal(std::size_t file_size, std::size_t expected, std::size_t stored_count, const Said& tracks) {
    const bool over = file_size > expected;
    const std::size_t off_by = over ? file_size - expected : expected - file_size;
    // TRANSLATORS: how far the file's size is off: "1 byte over", "37 bytes under".
    const Said off = say(off_by == 1 ? (over ? N_("%1$s byte over") : N_("%1$s byte under"))
                                     : (over ? N_("%1$s bytes over") : N_("%1$s bytes under")),
                         {std::to_string(off_by)});
    // TRANSLATORS: the stored tracks, of what size ("1024 bytes", "the N88-BASIC layout (...)"), the size they make,
    // the file's, how far off.
    return refuse(
        ImageFault::size_mismatch,
        say(N_("DCP: %1$s stored tracks of %2$s after the header of 0xA2 bytes make %3$s bytes; the file has "
               "%4$s, %5$s"),
            {std::to_string(stored_count), tracks, std::to_string(expected), std::to_string(file_size), off}));
}

// The track map read against `geometry`, and the all-cylinders flag held to it.
ReadResult read_map(Bytes file, const Geometry& geometry, std::vector<bool>& stored) {
    if (Said map_fault = read_track_map(file, kMapOffset, kMapEntries, geometry, stored); !map_fault.empty())
        return refuse(ImageFault::bad_header, say(N_("%1$s: %2$s"), {std::string("DCP"), map_fault}));
    const auto stored_count = std::size_t(std::count(stored.begin(), stored.end(), true));
    if (file[kAllCylindersFlag] == 1 && stored_count != stored.size())
        return refuse(ImageFault::bad_header,
                      say(N_("DCP: the header says all cylinders are stored, its track map leaves %1$s tracks out"),
                          {std::to_string(stored.size() - stored_count)}));
    return {};
}

Said stored_from_header(std::size_t stored_count, int tracks) {
    return say(N_("read as DCP: %1$s of %2$s tracks stored from 0xA2"),
               {std::to_string(stored_count), std::to_string(tracks)});
}

// A disk of `layout`: its tracks not stored are blank sectors of the layout.
ReadResult read_dcp_by_track(Bytes file, const TrackLayout& layout) {
    const TrackShape& most = layout.other_tracks;
    const Geometry shape{layout.name, layout.cylinders, kTrackByTrackHeads, most.sectors,
                         int(std::size_t{128} << most.size_code)};
    std::vector<bool> stored;
    if (ReadResult fault = read_map(file, shape, stored); fault.fault != ImageFault::none) return fault;
    const auto stored_count = std::size_t(std::count(stored.begin(), stored.end(), true));
    std::size_t expected = kDataOffset;
    for (int track = 0; track < layout.tracks(); ++track)
        if (stored[std::size_t(track)]) expected += layout.shape(track).bytes();
    if (expected != file.size())
        return size_refusal(
            file.size(), expected, stored_count,
            say(N_("the %1$s layout (track 0 of %2$s bytes, the others of %3$s)"),
                {std::string(layout.name), std::to_string(layout.first_track.bytes()), std::to_string(most.bytes())}));

    DiskImage image{"DCP", shape, std::vector<std::uint8_t>(layout.total_bytes(), kBlankSectorByte), stored};
    image.tracks = tracks_of(layout);
    std::size_t at = kDataOffset;
    for (int track = 0; track < layout.tracks(); ++track) {
        const std::size_t bytes = layout.shape(track).bytes();
        if (!stored[std::size_t(track)]) continue;
        const auto from = file.begin() + std::ptrdiff_t(at);
        std::copy(from, from + std::ptrdiff_t(bytes),
                  image.data.begin() + std::ptrdiff_t(image.tracks[std::size_t(track)].front().offset));
        at += bytes;
    }
    const Said stored_words = stored_from_header(stored_count, layout.tracks());
    // TRANSLATORS: how the file was read, then its layout in a few words.
    return accept_track_by_track("DCP", std::move(image), "2HD", [&](const Said& tracks) {
        return say(N_("%1$s; %2$s"), {stored_words, tracks});
    });
}

}  // namespace

// Byte 0 is not examined, so an unknown media code still passes here and gets its own fault from
// read_dcp.
bool has_dcp_header(Bytes file) {
    if (file.size() <= kAllCylindersFlag) return false;
    // The + 1 takes in the flag after the map. An empty map with the flag at 1 therefore passes,
    // and read_dcp refuses it later because the flag and the map contradict each other.
    const auto header = file.subspan(kMapOffset, kMapEntries + 1);
    return std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b <= 1; }) &&
           std::any_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 1; });
}

ReadResult read_dcp(Bytes file) {
    if (!has_dcp_header(file)) return refuse(ImageFault::bad_header, say(N_("DCP: no DCP header")));
    for (const DcpLayout& by_track : kDcpLayouts)
        if (by_track.code == file[0]) return read_dcp_by_track(file, *by_track.layout);
    ReadResult refusal;
    const Geometry* media = geometry_of_media("DCP", kDcpMedia, file[0], refusal);
    if (media == nullptr) return refusal;
    const Geometry& geometry = *media;

    std::vector<bool> stored;
    if (ReadResult fault = read_map(file, geometry, stored); fault.fault != ImageFault::none) return fault;
    const auto stored_count = std::size_t(std::count(stored.begin(), stored.end(), true));

    // At most 160 tracks of at most 9216 bytes: no overflow.
    const std::size_t expected = kDataOffset + stored_count * geometry.track_bytes();
    if (expected != file.size())
        return size_refusal(file.size(), expected, stored_count,
                            say(N_("%1$s bytes"), {std::to_string(geometry.track_bytes())}));

    DiskImage image = blank_image("DCP", geometry);
    std::size_t at = kDataOffset;
    for (int track = 0; track < geometry.tracks(); ++track) {
        if (!stored[std::size_t(track)]) continue;
        store_track(image, track, file.subspan(at));
        at += geometry.track_bytes();
    }
    image.read_as = stored_from_header(stored_count, geometry.tracks());
    return accept(std::move(image));
}

}  // namespace velnosta::imager::formats
