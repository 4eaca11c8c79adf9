#pragma once
// DCP and DCU (one layout): a media byte, a map of the stored tracks, an
// "all cylinders" flag, then the stored tracks in order from 0xA2. The file's
// size must be exactly that: there is no signature to tell a stray byte from
// data, so a size that does not add up is refused, never read one byte on.

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

// The header's shape: a track map of 0 and 1 bytes that stores something.
bool has_dcp_header(Bytes file);
ReadResult read_dcp(Bytes file);

}  // namespace velnosta::imager::formats
