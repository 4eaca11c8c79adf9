#pragma once
// Disks laid out track by track: the N88-BASIC layout, the media such a disk
// is written on, the room a track has on its medium, the judgement of what
// gw writes right, and the layout told in a few words.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

// A track of sectors 1 to n of one size.
struct TrackShape {
    Recording recording;
    int sectors;
    std::uint8_t size_code;

    std::size_t bytes() const { return std::size_t(sectors) * (std::size_t{128} << size_code); }
};

// A layout known by the place of each track: the first track's shape, and
// the shape of every other.
struct TrackLayout {
    std::string_view name;
    int cylinders;
    TrackShape first_track;
    TrackShape other_tracks;

    int tracks() const { return cylinders * kTrackByTrackHeads; }
    const TrackShape& shape(int track) const { return track == 0 ? first_track : other_tracks; }
    std::size_t total_bytes() const { return first_track.bytes() + std::size_t(tracks() - 1) * other_tracks.bytes(); }
};

// The N88-BASIC 2HD disk: track 0 FM, 26 sectors of 128 bytes; every other
// track MFM, 26 sectors of 256 bytes; 77 cylinders.
inline constexpr TrackLayout kN88Basic = {"N88-BASIC", 77, {Recording::fm, 26, 0}, {Recording::mfm, 26, 1}};

// The tracks of `layout`, their sectors' data one after the other from offset 0.
std::vector<TrackSectors> tracks_of(const TrackLayout& layout);

// What a disk spins and records at: its rotation and its MFM data rate (FM
// has half of it), the cylinders a whole disk has at the least, and whether
// gw writes a disk of it laid out track by track right (it writes a D88 at
// 360 rpm).
struct Medium {
    std::string_view name;
    int rpm;
    int mfm_kilobits;
    int cylinders;
    bool gw_writes_by_track;
};
// The medium of this name: "2HD" (2HD, 2HC and N88-BASIC disks), "1.44MB", "2DD", "2D".
const Medium& medium_named(std::string_view name);

// The room of a track by the IBM System 34 (MFM) and 3740 (FM) layouts:
// what the rotation holds at the recording's rate, and what its sectors
// need, each its data and its ID, gaps, sync and CRC, the track its index gap.
std::size_t track_room(const Medium& medium, Recording recording);
std::size_t track_needs(Recording recording, std::span<const std::size_t> sector_bytes);
bool track_fits(const Medium& medium, Recording recording, std::span<const std::size_t> sector_bytes);

// The farthest cylinder gw's D88 (164 tracks) and a drive's head reach.
inline constexpr int kLastCylinder = 81;

// An image laid out track by track, on `medium`, judged for gw: refused
// unless gw writes such a medium track by track right, every track is one
// recording, fits its rotation, and the disk is whole (every cylinder a
// disk of the medium has) and within kLastCylinder. Accepted, its
// geometry is named (the layout's or the medium's name, its cylinders, and
// the sectors most of its tracks hold) and read_as is what `read_as` makes
// of its layout in a few words.
using ReadAs = std::function<Said(const Said& layout)>;
ReadResult accept_track_by_track(std::string_view format, DiskImage image, std::string_view medium,
                                 const ReadAs& read_as);

// The layout in a few words: "track 0 FM, 26 x 128; 153 tracks MFM, 26 x 256".
Said describe_tracks(const DiskImage& image);

}  // namespace velnosta::imager::formats
