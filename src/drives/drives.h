#pragma once
// The floppy and FD RAM-disk drives of the machine, and whether a floppy
// drive is ready.

#include <cstdint>
#include <string>

#include "run/run_state.h"

namespace velnosta {

// Fills the drive table from the drive-assignment list of the platform;
// refuses to start when the list cannot be read or holds no drive.
void discover_drives(RunState& run);
// The scan itself, over the 26 device-address bytes of a: to z:.
void scan_drive_list(const DriveAssignmentList& bytes, DriveTable& table);

// The probe status of drive `index` (the high four bits of the disk sense).
std::uint8_t probe(RunState& run, int drive_index);

// The two texts shown for a status that stops a write: not ready or
// write-protected. Both put "Drive=" in column 36.
struct ProbeMessage {
    const char* first;   // UTF-8; shown in Shift-JIS
    const char* second;  // ends with "Drive=", the drive's name follows
};
// nullptr for a status that shows nothing.
const ProbeMessage* probe_message(std::uint8_t status);
// The message's two texts in Shift-JIS for the drive named, as printed.
std::string probe_message_text(const ProbeMessage& message, const std::string& drive_name);

}  // namespace velnosta
