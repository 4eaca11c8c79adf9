#pragma once
// D88 (also .d98, .88d): a 0x2B0-byte header (0x2A0 in older files) with the
// disk's size and the offsets of 164 tracks (160), each track its sectors with
// a 16-byte ID before each, the tracks in any order.

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

// The header's shape: the first track stored right after the header, a disk
// size no smaller.
bool has_d88_header(Bytes file);
ReadResult read_d88(Bytes file);

// A disk laid out track by track as a D88 of its own: the 0x2B0 header, media
// 2HD, every track in order, each sector with its ID and recording, no
// deleted marks or statuses. The image's tracks are at most 164.
std::vector<std::uint8_t> d88_of(const DiskImage& image);

}  // namespace velnosta::imager::formats
