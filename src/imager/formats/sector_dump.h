#pragma once
// The formats that keep every sector with its ID (D88, NFD) are written as
// sector dumps only when the disk is one: every track MFM, holding sectors 1
// to n of one size, with IDs that name the track, no deleted marks and no
// error statuses, and the tracks together one of the known geometries.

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
// reason they are not a uniform sector dump.
ReadResult assemble_sector_dump(std::string_view format, int heads, const std::vector<SectorRecord>& sectors);

}  // namespace velnosta::imager::formats
