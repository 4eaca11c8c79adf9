/*
 * Turns the platform's device bytes into the drive table, with names and both label forms, then
 * settles the marks. discover_drives refuses a read error or an empty table, so the steps after it
 * can count on at least one drive. Marks are settled after the scan because the scan decides how
 * many drives exist.
 */
#include "drives/drives.h"
#include "platform/drive_assignments.h"
#include "run/ways_out.h"

namespace velnosta {

namespace {

static_assert(kMaxDrives == int(kListedDrivesMax), "the host lists the drives the table holds");
bool is_ram_disk(std::uint8_t byte) { return byte == 0x98 || byte == 0x9D; }

}  // namespace

void scan_drive_list(const DriveAssignmentList& bytes, DriveTable& table) {
    table.count = 0;
    bool ram_disk_seen = false;
    for (std::size_t position = 0; position < bytes.size() && table.count < kMaxDrives; ++position) {
        const std::uint8_t byte = bytes[position];
        if (!is_listed_drive_byte(byte)) continue;
        if (is_ram_disk(byte)) {
            table.first_ram_disk_index = table.count;  // a later one overrides an earlier one
            ram_disk_seen = true;
        }
        // The letter comes from the position in the list, not from the table index: if only
        // positions 0 and 2 are listed, the names are "a:" and "c:" at indexes 0 and 1.
        table.names[std::size_t(table.count)] = {static_cast<char>('a' + position), ':'};
        ++table.count;
    }
    // Without a RAM disk the index stands one past the last drive.
    if (!ram_disk_seen) table.first_ram_disk_index = table.count;
    for (int i = 0; i < table.count; ++i) {
        const char* kind = table.is_floppy(i) ? "Floppy Disk Drive " : "FD Ram Disk Drive ";
        const std::string& name = table.names[std::size_t(i)];
        table.unmarked_labels[std::size_t(i)] = std::string("  ") + kind + name + "  ";
        table.marked_labels[std::size_t(i)] = std::string(" *") + kind + name + "  ";
    }
}

void discover_drives(RunState& run) {
    const DriveAssignments assignments = run.platform.drive_assignment_list();
    if (!assignments.error.empty()) refuse_start(run, assignments.error + "\n");
    scan_drive_list(assignments.bytes, run.drives);
    if (run.drives.count == 0)
        refuse_start(run,
                     "velnosta: no floppy or FD RAM-disk drive found; name the drives in VELNOSTA_DRIVES "
                     "(for example a:90=/dev/fd0)\n");
    // A preset mark can only stand on a drive that exists.
    std::int16_t marked = 0;
    // Runs over the whole table, so that slots beyond count are cleared too and add nothing to the
    // total.
    for (int i = 0; i < kMaxDrives; ++i) {
        if (i >= run.drives.count) run.drives.marks[std::size_t(i)] = 0;
        marked = static_cast<std::int16_t>(marked + run.drives.marks[std::size_t(i)]);
    }
    run.selection.marked_count = marked;
}

}  // namespace velnosta
