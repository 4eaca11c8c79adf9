#include "imager/formats/track_layout.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace velnosta::imager::formats {

namespace {

// gw writes a D88 of every medium but 2DD at 360 rpm, the 2HD family's speed:
// right for that family alone (a 1.44 MB disk spins at 300); a 2DD disk laid
// out track by track is refused as well.
constexpr Medium kMedia[] = {
    {"2HD", 360, 500, 77, true},
    {"1.44MB", 300, 500, 80, false},
    {"2DD", 300, 250, 80, false},
    {"2D", 300, 250, 40, false},
};

// What each recording costs beyond the sectors' data: IBM System 34 for MFM,
// 3740 for FM, with no room between sectors counted beyond their gaps.
struct RecordingCost {
    Recording recording;
    std::string_view name;
    std::size_t per_sector;  // sync, address marks, ID, CRCs and the gap after the ID
    std::size_t per_track;   // the index gap and mark
    int rate_divisor;        // of the medium's MFM data rate
};
constexpr RecordingCost kRecordingCosts[] = {
    {Recording::mfm, "MFM", 62, 146, 1},
    {Recording::fm, "FM", 33, 73, 2},
};

const RecordingCost& cost_of(Recording recording) {
    return *std::find_if(std::begin(kRecordingCosts), std::end(kRecordingCosts),
                         [&](const RecordingCost& c) { return c.recording == recording; });
}

constexpr int kSecondsPerMinute = 60;
constexpr int kBitsPerByte = 8;
// The groups of like tracks a layout is told in; the rest are counted.
constexpr std::size_t kToldShapes = 4;

std::vector<std::size_t> sector_sizes(const TrackSectors& track) {
    std::vector<std::size_t> sizes;
    for (const Sector& s : track) sizes.push_back(s.bytes());
    return sizes;
}

// A track's shape, as it is told: its recording, its count, and its size
// where every sector has one.
struct ToldShape {
    Recording recording;
    std::size_t sectors;
    std::size_t smallest, largest;
    friend bool operator==(const ToldShape&, const ToldShape&) = default;
};

ToldShape told_shape(const TrackSectors& track) {
    const std::vector<std::size_t> sizes = sector_sizes(track);
    const auto [smallest, largest] = std::minmax_element(sizes.begin(), sizes.end());
    return {track.front().recording, track.size(), *smallest, *largest};
}

Said told(const ToldShape& shape) {
    const std::string recording(cost_of(shape.recording).name);
    if (shape.smallest == shape.largest)
        return recording + ", " + std::to_string(shape.sectors) + " x " + std::to_string(shape.largest);
    // TRANSLATORS: a track's recording ("MFM"), its sectors and their smallest and largest sizes.
    return say(
        N_("%1$s, %2$s sectors of %3$s to %4$s bytes"),
        {recording, std::to_string(shape.sectors), std::to_string(shape.smallest), std::to_string(shape.largest)});
}

bool has_shape(const TrackSectors& track, const TrackShape& shape) {
    if (track.size() != std::size_t(shape.sectors)) return false;
    return std::all_of(track.begin(), track.end(), [&](const Sector& s) {
        return s.recording == shape.recording && s.size_code == shape.size_code;
    });
}

bool has_layout(const DiskImage& image, const TrackLayout& layout) {
    if (image.tracks.size() != std::size_t(layout.tracks())) return false;
    for (std::size_t track = 0; track < image.tracks.size(); ++track)
        if (!has_shape(image.tracks[track], layout.shape(int(track)))) return false;
    return true;
}

// The track's place, after the format: "D88: track 3 (cylinder 1 head 1)".
Said where(std::string_view format, std::size_t track) {
    return say(N_("%1$s: track %2$s (cylinder %3$s head %4$s)"),
               {std::string(format), std::to_string(track), std::to_string(track / kTrackByTrackHeads),
                std::to_string(track % kTrackByTrackHeads)});
}

// The shape most tracks have: the geometry's sectors.
const TrackSectors& most_common_track(const DiskImage& image) {
    std::size_t best = 0;
    std::size_t best_count = 0;
    for (std::size_t k = 0; k < image.tracks.size(); ++k) {
        const ToldShape shape = told_shape(image.tracks[k]);
        const auto count = std::size_t(std::count_if(image.tracks.begin(), image.tracks.end(),
                                                     [&](const TrackSectors& t) { return told_shape(t) == shape; }));
        if (count > best_count) {
            best = k;
            best_count = count;
        }
    }
    return image.tracks[best];
}

}  // namespace

std::vector<TrackSectors> tracks_of(const TrackLayout& layout) {
    std::vector<TrackSectors> tracks;
    std::size_t offset = 0;
    for (int track = 0; track < layout.tracks(); ++track) {
        const TrackShape& shape = layout.shape(track);
        TrackSectors sectors;
        for (int r = 1; r <= shape.sectors; ++r) {
            const Sector sector{std::uint8_t(track / kTrackByTrackHeads),
                                std::uint8_t(track % kTrackByTrackHeads),
                                std::uint8_t(r),
                                shape.size_code,
                                shape.recording,
                                offset};
            sectors.push_back(sector);
            offset += sector.bytes();
        }
        tracks.push_back(std::move(sectors));
    }
    return tracks;
}

const Medium& medium_named(std::string_view name) {
    const auto* found =
        std::find_if(std::begin(kMedia), std::end(kMedia), [&](const Medium& m) { return m.name == name; });
    // Every caller names a row: another name is a fault of the program.
    if (found == std::end(kMedia)) throw std::logic_error("no medium named " + std::string(name));
    return *found;
}

std::size_t track_room(const Medium& medium, Recording recording) {
    const std::size_t bits_per_second =
        std::size_t(medium.mfm_kilobits) * 1000 / std::size_t(cost_of(recording).rate_divisor);
    return bits_per_second * kSecondsPerMinute / kBitsPerByte / std::size_t(medium.rpm);
}

std::size_t track_needs(Recording recording, std::span<const std::size_t> sector_bytes) {
    const RecordingCost& cost = cost_of(recording);
    return std::accumulate(sector_bytes.begin(), sector_bytes.end(), cost.per_track,
                           [&](std::size_t sum, std::size_t bytes) { return sum + cost.per_sector + bytes; });
}

bool track_fits(const Medium& medium, Recording recording, std::span<const std::size_t> sector_bytes) {
    return track_needs(recording, sector_bytes) <= track_room(medium, recording);
}

ReadResult accept_track_by_track(std::string_view format, DiskImage image, std::string_view medium_name,
                                 const ReadAs& read_as) {
    const std::string name(format);
    const Medium& medium = medium_named(medium_name);
    if (!medium.gw_writes_by_track)
        // TRANSLATORS: the format ("D88"), then the medium ("1.44MB").
        return refuse(ImageFault::not_written_by_track,
                      say(N_("%1$s: a %2$s disk whose tracks are not all alike: such a disk goes to gw as a D88, which "
                             "gw writes right only for the 360-rpm 2HD family (2HD, 2HC, N88-BASIC)"),
                          {name, std::string(medium.name)}));
    const int cylinders = int(image.tracks.size()) / kTrackByTrackHeads;
    if (cylinders < medium.cylinders)
        // TRANSLATORS: the format, the cylinders the disk holds, the medium and the cylinders of a whole one.
        return refuse(
            ImageFault::not_uniform,
            say(cylinders == 1 ? N_("%1$s: the disk holds %2$s cylinder, and a whole %3$s disk %4$s: a disk "
                                    "whose tracks are not all alike is written whole")
                               : N_("%1$s: the disk holds %2$s cylinders, and a whole %3$s disk %4$s: a disk "
                                    "whose tracks are not all alike is written whole"),
                {name, std::to_string(cylinders), std::string(medium.name), std::to_string(medium.cylinders)}));
    const std::size_t last_track = image.tracks.size() - 1;
    if (int(last_track) / kTrackByTrackHeads > kLastCylinder)
        return refuse(ImageFault::unsupported_geometry,
                      say(N_("%1$s: the disk reaches cylinder %2$s, past cylinder %3$s, the last a drive and gw's D88 "
                             "reach"),
                          {name, std::to_string(last_track / kTrackByTrackHeads), std::to_string(kLastCylinder)}));
    for (std::size_t track = 0; track < image.tracks.size(); ++track) {
        const TrackSectors& sectors = image.tracks[track];
        const Recording recording = sectors.front().recording;
        if (std::any_of(sectors.begin(), sectors.end(), [&](const Sector& s) { return s.recording != recording; }))
            return refuse(ImageFault::mixed_recording,
                          say(N_("%1$s holds FM and MFM sectors"), {where(format, track)}));
        const std::vector<std::size_t> sizes = sector_sizes(sectors);
        if (!track_fits(medium, recording, sizes))
            // TRANSLATORS: the track, its sectors, the bytes they need, the room of a track, its speed.
            return refuse(
                ImageFault::track_too_full,
                say(N_("%1$s holds %2$s: it needs %3$s bytes, more than the %4$s a %5$s-rpm track has room "
                       "for"),
                    {where(format, track), told(told_shape(sectors)), std::to_string(track_needs(recording, sizes)),
                     std::to_string(track_room(medium, recording)), std::to_string(medium.rpm)}));
    }

    const TrackSectors& common = most_common_track(image);
    image.geometry = Geometry{has_layout(image, kN88Basic) ? kN88Basic.name : medium.name,
                              int(image.tracks.size()) / kTrackByTrackHeads, kTrackByTrackHeads, int(common.size()),
                              int(common.front().bytes())};
    image.read_as = read_as(describe_tracks(image));
    return accept(std::move(image));
}

Said describe_tracks(const DiskImage& image) {
    // Like tracks together, in the order each shape first comes.
    std::vector<std::pair<ToldShape, std::vector<std::size_t>>> shapes;
    for (std::size_t track = 0; track < image.tracks.size(); ++track) {
        const ToldShape shape = told_shape(image.tracks[track]);
        const auto found = std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.first == shape; });
        if (found == shapes.end())
            shapes.push_back({shape, {track}});
        else
            found->second.push_back(track);
    }
    Said text;
    std::size_t others = 0;
    // TRANSLATORS: a group of like tracks and their shape: "track 0 FM, 26 x 128", "153 tracks MFM, 26 x 256".
    constexpr const char* kOneTrack = N_("track %1$s %2$s");
    constexpr const char* kTracks = N_("%1$s tracks %2$s");
    // TRANSLATORS: one group of tracks after another, in the order they come.
    constexpr const char* kThenTracks = N_("%1$s; %2$s");
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        const auto& [shape, tracks] = shapes[k];
        if (k >= kToldShapes) {
            others += tracks.size();
            continue;
        }
        const Said group = tracks.size() == 1 ? say(kOneTrack, {std::to_string(tracks.front()), told(shape)})
                                              : say(kTracks, {std::to_string(tracks.size()), told(shape)});
        text = text.empty() ? group : say(kThenTracks, {text, group});
    }
    if (others > 0)
        text = say(kThenTracks, {text, say(N_("%1$s tracks of %2$s other layouts"),
                                           {std::to_string(others), std::to_string(shapes.size() - kToldShapes)})});
    return text;
}

}  // namespace velnosta::imager::formats
