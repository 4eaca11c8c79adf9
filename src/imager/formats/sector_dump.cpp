/*
 * Checks the sector records of a disk and joins them into one image. Each record is judged alone
 * first and filed under its track; then the tracks are checked for gaps and their sector numbers
 * for strays and repeats. Only a disk that passes both rounds is laid out, as a dump of a known
 * geometry if one matches, else track by track. The layout helpers repeat none of these checks, so
 * they must run after them. The track map holds pointers into the caller's records, and the sector
 * bytes are copied only when an image is built.
 */
#include "imager/formats/sector_dump.h"

#include <algorithm>
#include <map>

namespace velnosta::imager::formats {

namespace {

constexpr std::uint8_t kLargestUniformSizeCode = 3;  // 1024 bytes: the largest of the known geometries
// Sectors of 16384 bytes and more fit no track of a floppy disk.
constexpr std::uint8_t kFirstSizeCodeNotWritten = 7;

// The sector's place, after the format: "D88: track 3 sector 2".
Said where(std::string_view format, const SectorRecord& s) {
    return say(N_("%1$s: track %2$s sector %3$s"),
               {std::string(format), std::to_string(s.track), std::to_string(s.record)});
}

using Tracks = std::map<int, std::vector<const SectorRecord*>>;

// Every track MFM, each of as many sectors of one size as the first: the
// geometry they make, or nullptr.
const Geometry* uniform_geometry(const Tracks& tracks, int heads) {
    // Needs at least one track with one sector: the empty list is refused beforehand, and a map
    // entry exists only once a sector is pushed into it.
    const SectorRecord& first = *tracks.begin()->second.front();
    const std::size_t per_track = tracks.begin()->second.size();
    if (first.size_code > kLargestUniformSizeCode) return nullptr;
    for (const auto& [track, in_track] : tracks) {
        if (in_track.size() != per_track) return nullptr;
        for (const SectorRecord* s : in_track)
            if (!s->mfm || s->size_code != first.size_code) return nullptr;
    }
    // The division is exact, as an incomplete last cylinder has been refused. Size code 3 gives
    // 128 << 3 = 1024 bytes.
    return find_geometry(int(tracks.size()) / heads, heads, int(per_track), 128 << first.size_code);
}

DiskImage uniform_image(std::string_view format, const Geometry& geometry, const Tracks& tracks) {
    DiskImage image = blank_image(format, geometry);
    for (const auto& [track, in_track] : tracks) {
        // The place comes from the sector's number, so the file's order doesn't matter. With 8
        // sectors of 1024 bytes, track 3 sector 2 starts at 3 * 8192 + 1 * 1024 = 25600.
        const std::size_t track_start = std::size_t(track) * geometry.track_bytes();
        for (const SectorRecord* s : in_track)
            std::copy(s->data.begin(), s->data.end(),
                      image.data.begin() + std::ptrdiff_t(track_start + std::size_t(s->record - 1) * s->data.size()));
        image.stored_tracks[std::size_t(track)] = true;
    }
    return image;
}

// Each track's sectors in the file's order, their data one after the other.
DiskImage track_by_track_image(std::string_view format, const Tracks& tracks) {
    // The zero sector count and size stand until the reader gives the geometry, since tracks may
    // differ here.
    DiskImage image{format,
                    Geometry{format, int(tracks.size()) / kTrackByTrackHeads, kTrackByTrackHeads, 0, 0},
                    {},
                    std::vector<bool>(tracks.size(), true)};
    for (const auto& [track, in_track] : tracks) {
        TrackSectors sectors;
        for (const SectorRecord* s : in_track) {
            // The data's size before the insert below is this sector's offset, so the two steps
            // must keep their order.
            sectors.push_back({s->cylinder, s->head, s->record, s->size_code, s->mfm ? Recording::mfm : Recording::fm,
                               image.data.size()});
            image.data.insert(image.data.end(), s->data.begin(), s->data.end());
        }
        // Tracks come in ascending order with no gaps, so the index in image.tracks is the track
        // number.
        image.tracks.push_back(std::move(sectors));
    }
    return image;
}

}  // namespace

ReadResult assemble_sectors(std::string_view format, int heads, const std::vector<SectorRecord>& sectors) {
    const std::string name(format);
    if (sectors.empty()) return refuse(ImageFault::not_uniform, say(N_("%1$s: the disk holds no sectors"), {name}));
    // Sector faults first, in file order, so the message names the first bad sector.
    Tracks tracks;
    for (const SectorRecord& s : sectors) {
        if (s.deleted)
            return refuse(ImageFault::deleted_or_error, say(N_("%1$s has a deleted data mark"), {where(format, s)}));
        if (s.error)
            return refuse(ImageFault::deleted_or_error, say(N_("%1$s has an error status"), {where(format, s)}));
        // With two heads, track 5 must carry cylinder 2 head 1.
        if (s.cylinder != s.track / heads || s.head != s.track % heads)
            return refuse(ImageFault::bad_sector,
                          say(N_("%1$s has the ID of cylinder %2$s head %3$s"),
                              {where(format, s), std::to_string(s.cylinder), std::to_string(s.head)}));
        // Must precede the size comparison: a size code is a whole byte, and a large one would
        // shift past the width of std::size_t.
        if (s.size_code >= kFirstSizeCodeNotWritten)
            return refuse(ImageFault::bad_sector,
                          say(N_("%1$s has size code %2$s: sectors of 16384 bytes or more fit no track"),
                              {where(format, s), std::to_string(s.size_code)}));
        if (s.data.size() != std::size_t{128} << s.size_code)
            return refuse(ImageFault::bad_sector,
                          say(N_("%1$s has size code %2$s and %3$s bytes of data"),
                              {where(format, s), std::to_string(s.size_code), std::to_string(s.data.size())}));
        tracks[s.track].push_back(&s);
    }
    // Whole cylinders from the first on.
    const auto missing = [&](int track) {
        return refuse(ImageFault::not_uniform, say(N_("%1$s: track %2$s is missing"), {name, std::to_string(track)}));
    };
    // The map ascends by track, so the first mismatch is the first gap: tracks 0, 1, 3 report
    // track 2.
    int expected_track = 0;
    for (const auto& [track, in_track] : tracks) {
        if (track != expected_track) return missing(expected_track);
        ++expected_track;
        // One slot more than the sectors, so that numbers from 1 index it directly.
        std::vector<bool> seen(in_track.size() + 1, false);
        for (const SectorRecord* s : in_track) {
            // Within 1 to n and without repeats, n sectors must be exactly 1 to n, so no search
            // for a missing number is needed.
            if (s->record == 0 || s->record > in_track.size())
                return refuse(
                    ImageFault::bad_sector,
                    say(N_("%1$s: track %2$s holds sector number %3$s among %4$s sectors"),
                        {name, std::to_string(track), std::to_string(s->record), std::to_string(in_track.size())}));
            if (seen[s->record])
                return refuse(ImageFault::duplicate_sector, say(N_("%1$s is there twice"), {where(format, *s)}));
            seen[s->record] = true;
        }
    }
    // Three tracks on two heads leave a remainder, and track 3 is reported missing.
    if (expected_track % heads != 0) return missing(expected_track);
    if (const Geometry* geometry = uniform_geometry(tracks, heads))
        return accept(uniform_image(format, *geometry, tracks));
    return accept(track_by_track_image(format, tracks));
}

}  // namespace velnosta::imager::formats
