#pragma once
// Which images each kind of drive takes. A drive file, a USB floppy drive or
// loop device and the floppy driver hold one uniform geometry, written as a
// raw dump; a Greaseweazle drive takes what gw writes, a disk laid out track
// by track too. The one judgement for every write, made before anything is
// opened for writing.

#include <optional>
#include <string>

#include "contract/drive_state.h"
#include "imager/formats/disk_image.h"

namespace velnosta::imager {

struct ImageRefusal {
    Said reason;  // follows the drive's name: " holds one uniform geometry only, ..."
    Said advice;  // in a few words; may be empty
};

// Why a drive of this kind does not take the image; nullopt where it does.
std::optional<ImageRefusal> image_refusal(const DiskImage& image, BackingKind kind);

}  // namespace velnosta::imager
