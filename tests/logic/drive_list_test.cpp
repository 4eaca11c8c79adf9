// The host's drive-assignment list: VELNOSTA_DRIVES, or /dev/fd0 to /dev/fd3.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "contract/drive_list.h"

namespace velnosta {
namespace {

TEST(DriveList, GoodValues) {
    struct Case {
        const char* value;
        std::vector<DriveBacking> entries;
    };
    const Case cases[] = {
        {"a:90=/dev/fd0,b:91=/dev/fd1,e:98", {{'a', 0x90, "/dev/fd0"}, {'b', 0x91, "/dev/fd1"}, {'e', 0x98, ""}}},
        {"z:9D", {{'z', 0x9D, ""}}},
        {"c:9f=images/a b=c.img", {{'c', 0x9F, "images/a b=c.img"}}},
        {"d:00", {{'d', 0x00, ""}}},
        {"A:90=/dev/fd0", {{'a', 0x90, "/dev/fd0"}}},
        {"a:90=gw:A,b:91=gw:B/H@/dev/ttyACM1", {{'a', 0x90, "gw:A"}, {'b', 0x91, "gw:B/H@/dev/ttyACM1"}}},
        {"a:90=gwen.img", {{'a', 0x90, "gwen.img"}}},  // only "gw:" starts a Greaseweazle drive
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const HostDriveList drives = parse_drive_assignments(c.value);
        EXPECT_EQ(drives.error, "");
        ASSERT_EQ(drives.backings.size(), c.entries.size());
        DriveAssignmentList expected{};
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(drives.backings[i].letter, c.entries[i].letter);
            EXPECT_EQ(drives.backings[i].device_address, c.entries[i].device_address);
            EXPECT_EQ(drives.backings[i].path, c.entries[i].path);
            expected[std::size_t(c.entries[i].letter - 'a')] = c.entries[i].device_address;
        }
        EXPECT_EQ(drives.bytes, expected);
    }
}

// Disk sense of 0x90 + n looks at the n-th floppy drive of the drive table,
// as the menu orders them, whatever byte that drive has.
TEST(DriveList, PathOfTheNthFloppyDriveOfTheTable) {
    struct Case {
        const char* value;
        std::vector<const char*> paths;  // units 0, 1, ...; nullptr: no such floppy drive
    };
    const Case cases[] = {
        {"a:91=/x.img,b:90=/y.img", {"/x.img", "/y.img", nullptr}},
        {"c:91=/one.img,d:90=/two.img,e:98", {"/one.img", "/two.img", nullptr}},
        // A hard disk (0x80) and 0x94 take no row; c: is the first drive.
        {"a:80=/dev/sda,b:94=/b.img,c:93=/c.img", {"/c.img", nullptr}},
        {"a:90", {"", nullptr}},
        // The FD RAM disk at index 1: only index 0 is a floppy drive.
        {"a:90=/a.img,b:98=/ram,c:91=/c.img", {"/a.img", nullptr, nullptr}},
        {"", {nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const HostDriveList drives = parse_drive_assignments(c.value);
        ASSERT_EQ(drives.error, "");
        for (std::size_t unit = 0; unit < c.paths.size(); ++unit) {
            const std::string* path = drives.path_for_floppy_unit(int(unit));
            if (c.paths[unit] == nullptr) {
                EXPECT_EQ(path, nullptr) << "unit " << unit;
            } else {
                ASSERT_NE(path, nullptr) << "unit " << unit;
                EXPECT_EQ(*path, c.paths[unit]) << "unit " << unit;
            }
        }
        EXPECT_EQ(drives.path_for_floppy_unit(-1), nullptr);
    }
}

// What the commands are handed: the table's drives in the syntax read, so
// that reading it back gives the same table.
TEST(DriveList, TextHandedToCommandsGivesTheSameTable) {
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {"b:91=/dev/fd1,A:90=/dev/fd0,e:98", "a:90=/dev/fd0,b:91=/dev/fd1,e:98"},
        {"c:9f=images/a b=c.img", "c:9F=images/a b=c.img"},
        {"b:91=gw:B/H@/dev/ttyACM1,a:90=gw:A", "a:90=gw:A,b:91=gw:B/H@/dev/ttyACM1"},
        {"a:80=/dev/sda,b:90=/b.img,c:00", "b:90=/b.img"},
        {"a:90,b:91,c:92,d:93,e:99,f:9a,g:9b,h:9c", "a:90,b:91,c:92,d:93,e:99,f:9A,g:9B"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const HostDriveList drives = parse_drive_assignments(c.value);
        const std::string text = drive_assignments_text(drives);
        EXPECT_EQ(text, c.text);
        const HostDriveList again = parse_drive_assignments(text);
        EXPECT_EQ(again.error, "");
        const DriveOrder order = drive_order(drives.bytes);
        const DriveOrder order_again = drive_order(again.bytes);
        EXPECT_EQ(order_again.positions, order.positions);
        EXPECT_EQ(order_again.first_ram_disk_index, order.first_ram_disk_index);
        for (int unit = 0; unit < kMaxDrives; ++unit) {
            const std::string* path = drives.path_for_floppy_unit(unit);
            const std::string* path_again = again.path_for_floppy_unit(unit);
            ASSERT_EQ(path == nullptr, path_again == nullptr) << "unit " << unit;
            if (path != nullptr) {
                EXPECT_EQ(*path, *path_again) << "unit " << unit;
            }
        }
    }
}

TEST(DriveList, MalformedValuesNameTheBadEntry) {
    struct Case {
        const char* value;
        const char* bad_entry;
        const char* reason;
    };
    constexpr const char* kLetter = "the drive letter must be a to z";
    constexpr const char* kColon = "a colon must follow the drive letter";
    constexpr const char* kHex = "the device address must be two hex digits after the colon";
    constexpr const char* kAfterAddress = "only '=' and a path may follow the device address";
    constexpr const char* kTwice = "the letter is named twice";
    constexpr const char* kEmpty = "empty entry";
    constexpr const char* kGreaseweazle =
        "a Greaseweazle drive is gw:A or gw:B, then optionally /L or /H, then optionally @PORT";
    const Case cases[] = {
        {"a:90,1:91", "'1:91'", kLetter},
        // Shown as Shift-JIS, like every text: what is no character escaped.
        {"a:90,\xE3\x81\x82:91", "'\xE3\x81\\x82:91'", kLetter},
        {"a:9\x1B", "'a:9\\x1B'", kHex},                                   // a control byte, shown escaped
        {"a:90,\x1B]0;owned\x07:91", "'\\x1B]0;owned\\x07:91'", kLetter},  // a title and a bell, shown escaped
        {"a90", "'a90'", kColon},
        {"a:9", "'a:9'", kHex},  // one hex digit
        {"a:9=/dev/fd0", "'a:9=/dev/fd0'", kHex},
        {"a:9g", "'a:9g'", kHex},
        {"a:", "'a:'", kHex},
        {"a:900", "'a:900'", kAfterAddress},  // more than two digits
        {"a:90/dev/fd0", "'a:90/dev/fd0'", kAfterAddress},
        {"a:90=", "'a:90='", "the path after '=' is empty"},
        {"a:90,a:91", "'a:91'", kTwice},
        {"a:90,A:91", "'A:91'", kTwice},  // folded
        {"a:90,,b:91", "''", kEmpty},
        {",a:90", "''", kEmpty},
        {"a:90,", "''", kEmpty},             // trailing comma
        {"a:90, b:91", "' b:91'", kLetter},  // a blank is no letter
        // A blank where a comma belongs.
        {"a:90 b:91", "'a:90 b:91'", "entries are separated by commas, not blanks"},
        {"a:90  B:91=/dev/sdc", "'a:90  B:91=/dev/sdc'", "entries are separated by commas, not blanks"},
        {"a:90 x", "'a:90 x'", kAfterAddress},
        // A comma always ends the entry; after a path, it is told as the path's.
        {"c:9f=a,b.img", "'b.img'", "a path cannot hold a comma, and 'c:9f=a,b.img' holds one"},
        {"c:9f,b.img", "'b.img'", kColon},
        // Greaseweazle drives: gw:A or gw:B, /L or /H, @PORT, nothing else.
        {"a:90=gw:", "'a:90=gw:'", kGreaseweazle},
        {"a:90=gw:C", "'a:90=gw:C'", kGreaseweazle},
        {"a:90=gw:a", "'a:90=gw:a'", kGreaseweazle},
        {"a:90=gw:AB", "'a:90=gw:AB'", kGreaseweazle},
        {"a:90=gw:A/", "'a:90=gw:A/'", kGreaseweazle},
        {"a:90=gw:A/X", "'a:90=gw:A/X'", kGreaseweazle},
        {"a:90=gw:A/LH", "'a:90=gw:A/LH'", kGreaseweazle},
        {"a:90=gw:A@", "'a:90=gw:A@'", kGreaseweazle},
        {"a:90=gw:A/l", "'a:90=gw:A/l'", kGreaseweazle},
        // The comma ends the entry, PORT too.
        {"a:90=gw:A@/dev/ttyACM0,/L", "'/L'", "a path cannot hold a comma, and 'a:90=gw:A@/dev/ttyACM0,/L' holds one"},
    };
    for (const auto& c : cases) {
        const HostDriveList drives = parse_drive_assignments(c.value);
        EXPECT_NE(drives.error.english.find(std::string("entry ") + c.bad_entry + ": " + c.reason), std::string::npos)
            << c.value << " -> " << drives.error;
        EXPECT_NE(drives.error.english.find("VELNOSTA_DRIVES"), std::string::npos) << c.value;
        EXPECT_TRUE(drives.backings.empty()) << c.value;
        EXPECT_EQ(drives.bytes, DriveAssignmentList{}) << c.value << ": nothing of a refused value is used";
    }
}

// A path that holds a blank and then what reads as an entry: the user's
// blank where a comma belongs, or a path with a blank of its own.
TEST(DriveList, EntriesRunOnAfterABlankAreFound) {
    const struct {
        const char* path;
        const char* more;
    } cases[] = {
        {"/dev/sdb b:91=/dev/sdc", "b:91=/dev/sdc"},
        {"/dev/sdb  b:91", "b:91"},
        {"/dev/sdb\tC:9F=gw:A e:98", "C:9F=gw:A e:98"},
        {"/home/me/my disks/a.img", ""},
        {"/home/me/b: 91.img", ""},
        {"/dev/sdb b:9", ""},
        {"/dev/sdb b:91x", ""},
        {"b:91=/dev/sdc", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(entries_after_a_blank(c.path), c.more) << c.path;
}

TEST(DriveList, GreaseweazleBackings) {
    struct Case {
        const char* backing;
        char drive_select;
        char density_select;
        const char* port;
    };
    const Case cases[] = {
        {"gw:A", 'A', '\0', ""},
        {"gw:B", 'B', '\0', ""},
        {"gw:B/L", 'B', 'L', ""},
        {"gw:A/H", 'A', 'H', ""},
        {"gw:A@/dev/ttyACM0", 'A', '\0', "/dev/ttyACM0"},
        {"gw:B/H@/dev/ttyACM1", 'B', 'H', "/dev/ttyACM1"},
        {"gw:A@/dev/serial/by-id/usb-Keir_Fraser_Greaseweazle@1", 'A', '\0',
         "/dev/serial/by-id/usb-Keir_Fraser_Greaseweazle@1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backing);
        const auto drive = greaseweazle_backing(c.backing);
        ASSERT_TRUE(drive.has_value());
        EXPECT_EQ(drive->drive_select, c.drive_select);
        EXPECT_EQ(drive->density_select, c.density_select);
        EXPECT_EQ(drive->port, c.port);
    }
    for (const char* path : {"/dev/fd0", "gw", "gwA", "./gw:A", "", "gw:C", "gw:A@"})
        EXPECT_FALSE(greaseweazle_backing(path).has_value()) << path;
}

TEST(DriveList, DetectedFromTheFloppyDevicesThenTheUsbFloppyDrives) {
    struct Case {
        std::set<std::string> present;
        std::vector<std::string> usb;
        const char* text;
    };
    const Case cases[] = {
        {{"/dev/fd1", "/dev/fd3", "/dev/fd4"}, {}, "b:91=/dev/fd1,d:93=/dev/fd3"},
        {{}, {}, ""},
        {{}, {"/dev/sdc"}, "a:90=/dev/sdc"},
        {{"/dev/fd0"}, {"/dev/sdc", "/dev/sdb"}, "a:90=/dev/fd0,b:91=/dev/sdc,c:92=/dev/sdb"},
        // After the last /dev/fd drive, on the next letters; past d: the bytes
        // that still count as floppy drives.
        {{"/dev/fd1", "/dev/fd3"}, {"/dev/sdb", "/dev/sdc"}, "b:91=/dev/fd1,d:93=/dev/fd3,e:99=/dev/sdb,f:9A=/dev/sdc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const HostDriveList drives =
            detect_drives([&](const std::string& path) { return c.present.count(path) > 0; }, c.usb);
        EXPECT_EQ(drives.error, "");
        EXPECT_EQ(drive_assignments_text(drives), c.text);
        EXPECT_EQ(drives.bytes, parse_drive_assignments(c.text).bytes);
        EXPECT_EQ(drive_order(drives.bytes).first_ram_disk_index, int(drives.backings.size()))
            << "every detected drive is a floppy drive";
    }
}

}  // namespace
}  // namespace velnosta
