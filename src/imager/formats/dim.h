#pragma once
// DIM (DIFC): a 256-byte header with a media byte, a track map and the text
// "DIFC HEADER  ", then the tracks.

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

// The header's text at 0xAB.
bool has_dim_header(Bytes file);
ReadResult read_dim(Bytes file);

}  // namespace velnosta::imager::formats
