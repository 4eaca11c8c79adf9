#include "drives/drives.h"

namespace velnosta {

void discover_drives(RunState&) {}
void scan_drive_list(const DriveAssignmentList&, DriveTable&) {}

}  // namespace velnosta
