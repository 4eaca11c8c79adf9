/*
 * Turns the platform's drive assignments into the run's drive table: the number of drives, their
 * names and two labels for each. discover_drives fetches the list, has scan_drive_list fill the
 * table, then settles the marks and their count against what was found. A list that cannot be
 * read, or one that yields no drive, goes to refuse_start with the reason in words.
 */
#include "contract/drive_list.h"
#include "contract/host_words.h"
#include "contract/sjis.h"
#include "contract/visible_text.h"
#include "drives/drives.h"
#include "run/ways_out.h"

namespace velnosta {

void scan_drive_list(const DriveAssignmentList& bytes, DriveTable& table) {
    const DriveOrder order = drive_order(bytes);
    table.count = static_cast<std::int16_t>(order.positions.size());
    table.first_ram_disk_index = static_cast<std::int16_t>(order.first_ram_disk_index);
    for (int i = 0; i < table.count; ++i) {
        std::string& name = table.names[std::size_t(i)];
        // Positions count from a:, so position 2 gives "c:".
        name = {static_cast<char>('a' + order.positions[std::size_t(i)]), ':'};
        const char* kind = table.is_floppy(i) ? "Floppy Disk Drive " : "FD Ram Disk Drive ";
        // Both labels have the same length, as the '*' takes the place of the second blank:
        // swapping one for the other shifts nothing in the row.
        table.unmarked_labels[std::size_t(i)] = std::string("  ") + kind + name + "  ";
        table.marked_labels[std::size_t(i)] = std::string(" *") + kind + name + "  ";
    }
}

void discover_drives(RunState& run) {
    const HostDriveList assignments = run.platform.drive_list();
    if (!assignments.error.empty()) refuse_start(run, shown_words(assignments.error) + "\n");
    scan_drive_list(assignments.bytes, run.drives);
    if (run.drives.count == 0) {
        // Where the host looked, in its words (Shift-JIS).
        const std::string places = run.platform.drive_places();
        refuse_start(run, (places.empty() ? sjis(_("velnosta: no floppy or FD RAM-disk drive found; name the drives "
                                                   "in VELNOSTA_DRIVES (for example a:90=/dev/fd0)"))
                                          // TRANSLATORS: where the drives were looked for, in parentheses.
                                          : host_format(sjis(_("velnosta: no floppy or FD RAM-disk drive found (%1$s); "
                                                               "name the drives in VELNOSTA_DRIVES (for example "
                                                               "a:90=/dev/fd0)")),
                                                        {places})) +
                              "\n");
    }
    // A preset mark can only stand on a drive that exists.
    std::int16_t marked = 0;
    // Runs over all kMaxDrives slots, not just those filled: with 2 drives found, slots 2 and up
    // are cleared first and add nothing to the sum.
    for (int i = 0; i < kMaxDrives; ++i) {
        if (i >= run.drives.count) run.drives.marks[std::size_t(i)] = 0;
        marked = static_cast<std::int16_t>(marked + run.drives.marks[std::size_t(i)]);
    }
    run.selection.marked_count = marked;
}

}  // namespace velnosta
