/*
 * Checks that a list of sector records forms a uniform disk, then copies their data into a blank
 * image. The first loop judges each record by itself, in file order, and groups pointers to the
 * good ones by track. The second walks the tracks in ascending order and compares them with the
 * first track and the first record. The copy at the end does no checks of its own: its offsets
 * stay in range only because both loops and the geometry lookup passed.
 */
#include "imager/formats/sector_dump.h"

#include <algorithm>
#include <map>

namespace velnosta::imager::formats {

namespace {

constexpr std::uint8_t kLargestSizeCode = 3;  // 1024 bytes

std::string where(const SectorRecord& s) {
    return "track " + std::to_string(s.track) + " sector " + std::to_string(s.record);
}

}  // namespace

// `heads` is a divisor here, so it must be above zero. The grouped pointers refer into `sectors`,
// which must stay unchanged during the call.
ReadResult assemble_sector_dump(std::string_view format, int heads, const std::vector<SectorRecord>& sectors) {
    const std::string prefix = std::string(format) + ": ";
    if (sectors.empty()) return refuse(ImageFault::not_uniform, prefix + "the disk holds no sectors");

    // Sector faults first, in file order, so the message names the first bad sector.
    std::map<int, std::vector<const SectorRecord*>> tracks;
    for (const SectorRecord& s : sectors) {
        if (!s.mfm) return refuse(ImageFault::fm_track, prefix + "track " + std::to_string(s.track) + " is FM");
        if (s.deleted) return refuse(ImageFault::deleted_or_error, prefix + where(s) + " has a deleted data mark");
        if (s.error) return refuse(ImageFault::deleted_or_error, prefix + where(s) + " has an error status");
        // With two heads, track 5 must carry the ID of cylinder 2 (5 / 2), head 1 (5 % 2).
        if (s.cylinder != s.track / heads || s.head != s.track % heads)
            return refuse(ImageFault::bad_sector, prefix + where(s) + " has the ID of cylinder " +
                                                      std::to_string(s.cylinder) + " head " + std::to_string(s.head));
        // The code is bounded before it is used as a shift count. Code 2 calls for 128 << 2 = 512
        // bytes of data.
        if (s.size_code > kLargestSizeCode || s.data.size() != std::size_t{128} << s.size_code)
            return refuse(ImageFault::bad_sector, prefix + where(s) + " has size code " + std::to_string(s.size_code) +
                                                      " and " + std::to_string(s.data.size()) + " bytes of data");
        tracks[s.track].push_back(&s);
    }

    const SectorRecord& first = sectors.front();
    const std::size_t per_track = tracks.begin()->second.size();
    int expected_track = 0;
    for (auto& [track, in_track] : tracks) {
        // The map yields tracks in ascending order, so a gap shows at once: tracks 0, 1, 3 stop
        // here with track 2 missing.
        if (track != expected_track)
            return refuse(ImageFault::not_uniform, prefix + "track " + std::to_string(expected_track) + " is missing");
        ++expected_track;
        if (in_track.size() != per_track)
            return refuse(ImageFault::not_uniform, prefix + "track " + std::to_string(track) + " holds " +
                                                       std::to_string(in_track.size()) + " sectors, track " +
                                                       std::to_string(tracks.begin()->first) + " " +
                                                       std::to_string(per_track));
        // Slot 0 stays unused, as sector numbers start at 1. A track holds exactly per_track
        // records, so numbers within 1 to per_track and without a repeat mean that none is
        // missing.
        std::vector<bool> seen(per_track + 1, false);
        for (const SectorRecord* s : in_track) {
            if (s->size_code != first.size_code)
                return refuse(ImageFault::not_uniform, prefix + where(*s) + " differs in size from the first sector");
            if (s->record == 0 || s->record > per_track)
                return refuse(ImageFault::bad_sector, prefix + "track " + std::to_string(track) +
                                                          " holds sector number " + std::to_string(s->record) +
                                                          " among " + std::to_string(per_track) + " sectors");
            if (seen[s->record]) return refuse(ImageFault::duplicate_sector, prefix + where(*s) + " is there twice");
            seen[s->record] = true;
        }
    }

    const int track_count = expected_track;
    const int sector_bytes = 128 << first.size_code;
    // An uneven track count, such as 153 with two heads, would lose a track in the division, so it
    // counts as no geometry.
    const Geometry* geometry =
        track_count % heads == 0 ? find_geometry(track_count / heads, heads, int(per_track), sector_bytes) : nullptr;
    if (geometry == nullptr)
        return refuse(ImageFault::unsupported_geometry,
                      prefix + "track count " + std::to_string(track_count) + ", " + std::to_string(per_track) +
                          " sectors of " + std::to_string(sector_bytes) + " bytes, " + std::to_string(heads) +
                          " heads: not a geometry that can be written");

    DiskImage image = blank_image(format, *geometry);
    for (const auto& [track, in_track] : tracks) {
        // With 8192-byte tracks and 1024-byte sectors, sector 2 of track 3 lands at 3 * 8192 + 1 *
        // 1024 = 25600, wherever the file held it.
        const std::size_t track_start = std::size_t(track) * geometry->track_bytes();
        for (const SectorRecord* s : in_track)
            std::copy(s->data.begin(), s->data.end(),
                      image.data.begin() + std::ptrdiff_t(track_start + std::size_t(s->record - 1) * s->data.size()));
        image.stored_tracks[std::size_t(track)] = true;
    }
    return accept(std::move(image));
}

}  // namespace velnosta::imager::formats
