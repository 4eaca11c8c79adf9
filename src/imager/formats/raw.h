#pragma once
// A raw sector dump (HDM, HD5, HD4, HD9, DD6, DD9 and the like): no header,
// the geometry known by the size alone. Also the files written byte for byte
// because their name, not their content, says what they are.

#include "imager/formats/image_bytes.h"

namespace velnosta::imager::formats {

// A raw dump of a known size.
ReadResult read_raw(Bytes file);

// A raw dump of `geometry` (the size's) given to `program` (DK, DUP98), whose
// own layouts have no public description: refused when its first sector
// holds a FAT boot sector that gives another geometry, since a file of that
// size laid out otherwise would be written wrong and verified against the
// same wrong bytes.
ReadResult read_raw_checked(Bytes file, std::string_view program, const Geometry& geometry);

// The families told only by the file's name; what their sectors are is not
// known, so they go byte for byte to drive files only.
enum class ByteForByteFamily { hdb, ddb };
ReadResult read_byte_for_byte(Bytes file, ByteForByteFamily family);

}  // namespace velnosta::imager::formats
