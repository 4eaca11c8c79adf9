#pragma once
// The formats that keep every sector with its ID (D88, NFD) yield a sector
// dump when the disk is one: every track MFM, holding sectors 1 to n of one
// size, and the tracks together one of the known geometries. Any other disk
// of whole tracks is laid out track by track, each track its own sectors, for
// the reader to judge on its medium (track_layout.h). Either way the IDs name
// their track, each track holds sectors 1 to n once each of sizes 128 << N,
// and no sector has a deleted mark or an error status.

#include <vector>

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

struct SectorRecord {
    int track;                                       // cylinder * heads + head, as the file places it
    std::uint8_t cylinder, head, record, size_code;  // the ID: C, H, R, N
    bool mfm;
    bool deleted;
    bool error;  // an error status recorded with the sector
    Bytes data;
};

// The image of the records, in the order the file holds them, or the first
// reason they are no disk: a uniform image, or one laid out track by track
// (DiskImage::per_track) whose geometry and read_as are the reader's to give.
ReadResult assemble_sectors(std::string_view format, int heads, const std::vector<SectorRecord>& sectors);

}  // namespace velnosta::imager::formats
