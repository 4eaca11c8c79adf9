#pragma once
// MAME's floptool as a second reader of a disk laid out track by track: the
// file is converted to floptool's flux-level form (mfi), and the sectors are
// read back from its flux transitions by the tests' own FM and MFM decoding,
// each ID and each sector's data held to its CRC.

#include <optional>
#include <string>

#include "support/disk_images.h"

namespace velnosta::testing {

struct FloptoolReading {
    std::optional<TestDisk> disk;  // every track floptool laid out, its sectors in the order they pass the head
    std::string why;               // why there is none: floptool or zlib missing, a refusal, a form not read
};

// `file` read by floptool as `input_format` ("d88", "dcx"), its work in `directory`.
FloptoolReading floptool_sectors(const Bytes& file, const std::string& input_format, const std::string& directory);

}  // namespace velnosta::testing
