// Drive discovery over the drive-assignment list, and the readiness probe.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "drives/drives.h"
#include "support/scripted_host.h"

namespace velnosta {
namespace {

// Turns letter and byte pairs into the list that the scan and discovery read, with a: at index 0
// and z: at index 25. Letters left out keep byte 0, which the scan skips as it does the explicit
// 0x00 of one case below. Keys must be lowercase, because the index is the letter minus 'a' with
// no range check.
DriveAssignmentList list_of(const std::map<char, std::uint8_t>& bytes) {
    DriveAssignmentList list{};
    for (const auto& [letter, byte] : bytes) list[std::size_t(letter - 'a')] = byte;
    return list;
}

// Rows follow letter order, and bytes outside the accepted ranges take none. 0x98 and 0x9D set the
// RAM disk index, the later one winning: 0x98, 0x9D, 0x9F gives 1, not 0 or 2. Without either byte
// the index equals the row count. With eight drives the table is full after g:, so the 0x98 on h:
// is not reached and the index stays 7.
TEST(DriveScan, NamesLabelsAndFirstRamDisk) {
    struct Case {
        const char* name;
        std::map<char, std::uint8_t> bytes;
        std::vector<std::string> names;
        std::int16_t first_ram_disk;
    };
    const Case cases[] = {
        {"two floppies", {{'a', 0x90}, {'b', 0x91}}, {"a:", "b:"}, 2},
        {"hard disks first", {{'a', 0x80}, {'b', 0x81}, {'c', 0x90}, {'d', 0x91}}, {"c:", "d:"}, 2},
        {"RAM disk 0x98", {{'a', 0x90}, {'b', 0x91}, {'e', 0x98}}, {"a:", "b:", "e:"}, 2},
        {"RAM disk 0x9D", {{'a', 0x90}, {'b', 0x91}, {'e', 0x9D}}, {"a:", "b:", "e:"}, 2},
        {"0x99 without a RAM disk", {{'a', 0x99}, {'b', 0x90}}, {"a:", "b:"}, 2},
        {"0x94 to 0x97 skipped", {{'a', 0x94}, {'b', 0x95}, {'c', 0x96}, {'d', 0x97}, {'e', 0x93}}, {"e:"}, 1},
        {"only a RAM disk", {{'h', 0x98}}, {"h:"}, 0},
        {"the last RAM disk counts", {{'a', 0x98}, {'b', 0x9D}, {'c', 0x9F}}, {"a:", "b:", "c:"}, 1},
        {"0x9A after a RAM disk", {{'a', 0x90}, {'b', 0x98}, {'c', 0x9A}}, {"a:", "b:", "c:"}, 1},
        {"z: is scanned", {{'z', 0x92}}, {"z:"}, 1},
        {"0x8F and 0xA0 skipped", {{'a', 0x8F}, {'b', 0xA0}, {'c', 0x00}, {'d', 0xFF}}, {}, 0},
        {"more than seven: the first seven",
         {{'a', 0x90}, {'b', 0x91}, {'c', 0x92}, {'d', 0x93}, {'e', 0x99}, {'f', 0x9A}, {'g', 0x9B}, {'h', 0x98}},
         {"a:", "b:", "c:", "d:", "e:", "f:", "g:"},
         7},
    };
    for (const auto& c : cases) {
        DriveTable table;
        scan_drive_list(list_of(c.bytes), table);
        // Fatal on a mismatch, since the loop below uses the table's count to index the expected
        // names.
        ASSERT_EQ(table.count, static_cast<std::int16_t>(c.names.size())) << c.name;
        EXPECT_EQ(table.first_ram_disk_index, c.first_ram_disk) << c.name;
        for (int i = 0; i < table.count; ++i) {
            const auto at = std::size_t(i);
            // The wording depends on the row's position against the index, not on the row's own
            // byte. With 0x98, 0x9D, 0x9F the index is 1, so a: is labelled a floppy drive
            // although its byte is 0x98.
            const std::string kind = i < c.first_ram_disk ? "Floppy Disk Drive " : "FD Ram Disk Drive ";
            EXPECT_EQ(table.names[at], c.names[at]) << c.name;
            EXPECT_EQ(table.unmarked_labels[at], "  " + kind + c.names[at] + "  ") << c.name;
            EXPECT_EQ(table.marked_labels[at], " *" + kind + c.names[at] + "  ") << c.name;
            // Both kinds are 18 characters long, so 2 + 18 + 2 + 2 gives 24 for each row.
            EXPECT_EQ(table.unmarked_labels[at].size(), 24u) << c.name;
        }
    }
}

// The order of the members matters: the platform is built from the host and the run from the
// platform. Tests set the host's drives after construction, but before discovery reads them.
struct Discovery {
    ScriptedHost host;
    Platform platform{host};
    RunState run{platform, {"velnosta", "GAME.HDM"}};
};

// The setting is applied before the drives are known, so it is discovery that must leave marks and
// count agreeing with the table. Marks go by row, not letter: with b: alone, b: is row 0 and the
// result is {1, 0} with a count of 1. With three drives, still only the first two are marked.
TEST(DriveDiscovery, DrOnMarksOnlyDrivesThatExist) {
    struct Case {
        std::map<char, std::uint8_t> bytes;
        std::array<std::int16_t, 2> marks;
        std::int16_t marked_count;
    };
    const Case cases[] = {
        {{{'a', 0x90}, {'b', 0x91}, {'c', 0x92}}, {1, 1}, 2},
        {{{'b', 0x91}}, {1, 0}, 1},
    };
    for (const auto& c : cases) {
        Discovery d;
        d.host.drives.bytes = list_of(c.bytes);
        apply_configuration(d.run, "dr=on\n");
        discover_drives(d.run);
        EXPECT_EQ(d.run.drives.marks[0], c.marks[0]);
        EXPECT_EQ(d.run.drives.marks[1], c.marks[1]);
        EXPECT_EQ(d.run.selection.marked_count, c.marked_count);
        EXPECT_TRUE(d.run.selection.any_marked());
    }
    // Two usable drives and no setting: discovery by itself marks nothing.
    Discovery without;
    without.host.drives.bytes = list_of({{'a', 0x90}, {'b', 0x91}});
    discover_drives(without.run);
    EXPECT_EQ(without.run.selection.marked_count, 0);
    EXPECT_FALSE(without.run.selection.any_marked());
    EXPECT_EQ(without.run.drives.marks[0] + without.run.drives.marks[1], 0);
}

// A list that yields no row ends the run with status 1 and a message, before the screen opens. The
// malformed list also has only zero bytes, yet its own error must be reported and not the general
// one about floppy drives.
TEST(DriveDiscovery, RefusesBeforeTheScreenWithoutADrive) {
    struct Case {
        const char* name;
        HostDriveList drives;
        const char* message_part;
    };
    HostDriveList hard_disks_only;
    hard_disks_only.bytes[0] = 0x80;
    HostDriveList malformed;
    malformed.error = std::string("VELNOSTA_DRIVES: bad entry 'q'");
    const Case cases[] = {
        {"no drive at all", HostDriveList{}, "no floppy"},
        {"hard disks only", hard_disks_only, "no floppy"},
        {"a malformed list", malformed, "bad entry 'q'"},
    };
    for (const auto& c : cases) {
        ScriptedHost host;
        host.files["VELNOSTA.CFG"] = "";
        host.drives = c.drives;
        Platform platform(host);
        EXPECT_EQ(run_program(platform, {"velnosta", "GAME.HDM"}), 1) << c.name;
        EXPECT_NE(host.error_output.find(c.message_part), std::string::npos) << c.name << ": " << host.error_output;
        EXPECT_EQ(host.error_output.back(), '\n') << c.name;
        EXPECT_EQ(host.finished_status, 1) << c.name;
        EXPECT_FALSE(host.screen_opened) << c.name;
        // The key must still give this code after an early end, so a refused run leaves no other
        // assignment behind.
        EXPECT_EQ(platform.function_keys().codes_of(key_number::kCursorUp), "\x0B") << c.name;
    }
}

// The address sensed is 0x90 plus the row index, whatever byte the list holds. Here c: is row 0
// with byte 0x92 and e: is row 1 with byte 0x90, so probing row 1 senses 0x91. Only the upper four
// bits of the answer are returned: 0x6F becomes 0x60 and 0x13 becomes 0x10.
TEST(Probe, SensesTheUnitOfTheDriveIndexAndKeepsTheHighBits) {
    Discovery d;
    d.host.drives.bytes = list_of({{'c', 0x92}, {'e', 0x90}});
    discover_drives(d.run);
    d.host.sense_answers[0x91] = {0x6F};
    d.host.sense_answers[0x90] = {0x13};
    EXPECT_EQ(probe(d.run, 1), 0x60);
    EXPECT_EQ(probe(d.run, 0), 0x10);
    // One sense call for each probe, in the order probed; the check is fatal because the next
    // lines index the calls.
    ASSERT_EQ(d.host.sense_calls.size(), 2u);
    EXPECT_EQ(d.host.sense_calls[0].device_address, 0x91);
    EXPECT_EQ(d.host.sense_calls[1].device_address, 0x90);
}

}  // namespace
}  // namespace velnosta
