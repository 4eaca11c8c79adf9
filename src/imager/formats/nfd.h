#pragma once
// NFD (T98-Next): a signature, a comment, the header's size, and the sector
// IDs; the sectors follow the header in the order of the IDs. Revision 0
// keeps a fixed table of 163 tracks of 26 IDs; revision 1 one block of IDs
// per track wherever the header points, with retry copies and special
// entries that no reader agrees on, so a disk holding any is refused.

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

// The signature "T98FDDIMAGE." of any revision; read_nfd refuses all but R0 and R1.
bool has_nfd_header(Bytes file);
ReadResult read_nfd(Bytes file);

}  // namespace velnosta::imager::formats
