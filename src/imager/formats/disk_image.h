#pragma once
// A floppy image as the host imaging program writes it: a geometry and the
// raw sector dump in cylinder, head, sector order, with the tracks the image
// file actually stores and how the file was read; or, for a disk whose tracks
// are not all alike (an N88-BASIC disk, a track of other sectors), each
// track's own sectors. Every reader validates the whole file before it
// yields one, so nothing half-read ever reaches a disk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/host_words.h"
#include "contract/imaging_commands.h"

namespace velnosta::imager {

struct Geometry {
    std::string_view name;  // "2HD", "2HC", "1.44MB", "2DD640", "2DD720", "2HD9", "2HS"
    int cylinders;
    int heads;
    int sectors;       // per track
    int sector_bytes;  // 512 or 1024
    // Why no device here can hold a disk of this geometry, so that only a
    // drive file takes it (marked N_, looked up where said); empty when a disk
    // can be formatted for it.
    std::string_view drive_files_only = {};
    // How the tools here format and write a disk of it; 0 and empty where none does.
    int ufiformat_kilobytes = 0;             // ufiformat's -f
    std::string_view setfdprm_density = {};  // setfdprm's density ("hd", "dd"), before its sectors and cylinders
    std::string_view gw_format = {};         // gw's --format, for a geometry whose writes can be checked here
    std::string_view gw_since = {};          // the gw release that first knew that format; empty when any does

    std::size_t track_bytes() const { return std::size_t(sectors) * std::size_t(sector_bytes); }
    int tracks() const { return cylinders * heads; }
    std::size_t total_bytes() const { return track_bytes() * std::size_t(tracks()); }
    friend bool operator==(const Geometry& a, const Geometry& b) {
        return a.cylinders == b.cylinders && a.heads == b.heads && a.sectors == b.sectors &&
               a.sector_bytes == b.sector_bytes;
    }
};

// The geometries an image may have.
std::span<const Geometry> known_geometries();
// The geometry of a raw dump of this size, or nullptr: the raw sizes are
// those of known_geometries() but 2HS, whose size is the 1.44 MB disk's.
const Geometry* geometry_of_size(std::uint64_t bytes);

// Filler of sectors the image does not store.
inline constexpr std::uint8_t kBlankSectorByte = 0xE5;

// How a sector is recorded: MFM (double density) or FM (single density).
enum class Recording : std::uint8_t { mfm, fm };

// A sector of a disk laid out track by track: its ID, how it is recorded,
// and where its data lie in the image's data.
struct Sector {
    std::uint8_t cylinder, head, record, size_code;  // the ID: C, H, R, N
    Recording recording;
    std::size_t offset;  // of its 128 << N bytes in DiskImage::data

    std::size_t bytes() const { return std::size_t{128} << size_code; }
    friend bool operator==(const Sector&, const Sector&) = default;
};
// A track's sectors in the order the track holds them.
using TrackSectors = std::vector<Sector>;

// Disks laid out track by track have two sides: track = cylinder * 2 + head.
inline constexpr int kTrackByTrackHeads = 2;

struct DiskImage {
    std::string_view format;  // "raw", "FDI", "DCP", "DIM", "D88", "NFD", "HDB", "DDB"
    // A uniform image's geometry. A disk laid out track by track has its
    // cylinders and heads here, and the sectors most of its tracks hold;
    // its name is its layout's ("N88-BASIC") or its medium's ("2HD"). An HDB
    // file keeps the one track of its bytes that a drive file takes.
    Geometry geometry;
    // A uniform image: geometry.total_bytes(), tracks not stored filled blank.
    // Laid out track by track: every sector's data, track after track.
    std::vector<std::uint8_t> data;
    std::vector<bool> stored_tracks;  // one per track (cylinder * heads + head)
    // How the file was read, for the outcome: "read as DCP: ...".
    Said read_as = {};
    // Why only a drive file may take this image; empty when any target may.
    Said drive_files_only = {};
    // Laid out track by track: every track of the disk with its sectors, those
    // the file does not store as blank sectors of the disk's layout. Empty for
    // a uniform image, which is written as the raw dump of its geometry.
    std::vector<TrackSectors> tracks = {};

    bool track_stored(int track) const { return stored_tracks[std::size_t(track)]; }
    bool per_track() const { return !tracks.empty(); }
};

// Why an image file was refused: one cause for each way a file can fail.
enum class ImageFault {
    none,
    unknown_format,        // no header recognised, and no raw dump of a known size
    size_mismatch,         // the sizes a header gives do not add up to the file's size
    past_end,              // an offset or a length reaches past the end of the file
    unknown_media,         // a media code no reader here knows
    uncertain_media,       // a known media or layout that cannot be checked here
    unsupported_geometry,  // a geometry that is none of known_geometries()
    bad_header,            // a header field outside its range, or fields that contradict
    mixed_recording,       // FM and MFM sectors in one track
    bad_sector,            // a sector ID, size or length that does not fit its track
    duplicate_sector,      // a sector number twice in one track
    deleted_or_error,      // a deleted data mark or an error status
    not_uniform,           // no sectors, or tracks missing
    track_too_full,        // a track holds more than its rotation has room for
    not_written_by_track,  // laid out track by track on a disk gw does not write so right
    several_disks,         // more than one disk in one file
    unpublished_layout,    // under DK or DUP98: not a raw dump, so in a layout with no public description
};

struct ReadResult {
    std::optional<DiskImage> image;
    Said error;  // set when image is empty: one line, the reason (without the file name)
    ImageFault fault = ImageFault::none;
};

// Which program the file was given to, and so how it is read (the
// program's row in contract/imaging_commands.h says).
struct ImageSource {
    std::string_view file_name = {};  // as given; its extension names the HDB and DDB families
    ImageReader reader = ImageReader::any_format;
    std::string_view program = {};  // the program's name ("dk"), which a raw-dump reader's refusals name
};

// Reads the file whole. Under raw_2hd_dump and raw_dump: a raw dump of the
// 2HD disk's size, or of any known disk's, and nothing else, refused as a
// layout with no public description. Under any_format: a file named .HDB or .DDB by its
// name (byte for byte, to drive files only: these families cannot be told by
// their content); otherwise by content: a header FDI, DIM, D88 or NFD
// recognises decides, whatever the size; then a file of exactly a raw dump's
// size is that dump; then a DCP or DCU track map. Never trusts a size from a
// header beyond the length of `file`.
ReadResult read_image(std::span<const std::uint8_t> file, const ImageSource& source = {});

}  // namespace velnosta::imager
