#pragma once
// The floppy and FD RAM-disk drives of the machine, and whether a floppy
// drive is ready.

#include <cstdint>

#include "driver/run_state.h"

namespace velnosta {

// Fills the drive table from the drive-assignment list of the platform;
// refuses to start when the list cannot be read or holds no drive.
void discover_drives(RunState& run);
// The scan itself, over the 26 device-address bytes of a: to z:.
void scan_drive_list(const DriveAssignmentList& bytes, DriveTable& table);

// The probe status of drive `index` (the high four bits of the disk sense).
std::uint8_t probe(RunState& run, int drive_index);

}  // namespace velnosta
