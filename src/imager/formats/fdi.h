#pragma once
// FDI (Anex86): a 32-byte header at the start of a block of its own size,
// then the raw sector dump.

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

// The header's shape: a zero word, a media code and a plausible geometry.
bool has_fdi_header(Bytes file);
ReadResult read_fdi(Bytes file);

}  // namespace velnosta::imager::formats
