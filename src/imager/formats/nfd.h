#pragma once
// NFD revision 0 (T98-Next): a signature, a comment, the header's size, and
// a fixed table of 163 tracks of 26 sector IDs; the sectors follow the
// header in the order of the table.

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

// The signature "T98FDDIMAGE." of any revision; read_nfd refuses all but R0.
bool has_nfd_header(Bytes file);
ReadResult read_nfd(Bytes file);

}  // namespace velnosta::imager::formats
