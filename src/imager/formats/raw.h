#pragma once
// A raw sector dump (HDM, HD5, HD9, DD6, DD9 and the like): no header, the
// geometry known by the size alone.

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

ReadResult read_raw(Bytes file);

}  // namespace velnosta::imager::formats
