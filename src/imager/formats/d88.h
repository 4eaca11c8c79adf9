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

}  // namespace velnosta::imager::formats
