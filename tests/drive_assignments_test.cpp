// The host's drive-assignment list: VELNOSTA_DRIVES, or /dev/fd0 to /dev/fd3.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/drive_assignments.h"

namespace velnosta {
namespace {

// Entries are a letter, a colon, two hex digits and an optional path, parted by commas. The letter
// is stored in lower case, hex digits are taken in either case, and the path starts after the
// first '=', so a blank or a later '=' stays in it.
TEST(DriveAssignments, GoodValues) {
    struct Case {
        const char* value;
        std::vector<DriveEntry> entries;
    };
    const Case cases[] = {
        {"a:90=/dev/fd0,b:91=/dev/fd1,e:98", {{'a', 0x90, "/dev/fd0"}, {'b', 0x91, "/dev/fd1"}, {'e', 0x98, ""}}},
        {"z:9D", {{'z', 0x9D, ""}}},
        {"c:9f=images/a b=c.img", {{'c', 0x9F, "images/a b=c.img"}}},
        {"d:00", {{'d', 0x00, ""}}},
        {"A:90=/dev/fd0", {{'a', 0x90, "/dev/fd0"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const HostDrives drives = parse_drive_assignments(c.value);
        EXPECT_EQ(drives.list.error, "");
        // Stops here on a wrong count, since the loop below indexes both vectors by the same i.
        ASSERT_EQ(drives.entries.size(), c.entries.size());
        // The byte list has a slot per letter, a at 0: for a:90, b:91 and e:98 slots 0, 1 and 4
        // are filled and the others stay 0. The entry d:00 leaves its slot at 0 too, so it shows
        // in the entries alone.
        DriveAssignmentList expected{};
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(drives.entries[i].letter, c.entries[i].letter);
            EXPECT_EQ(drives.entries[i].device_address, c.entries[i].device_address);
            EXPECT_EQ(drives.entries[i].path, c.entries[i].path);
            expected[std::size_t(c.entries[i].letter - 'a')] = c.entries[i].device_address;
        }
        EXPECT_EQ(drives.list.bytes, expected);
    }
}

TEST(DriveAssignments, PathOfADeviceAddress) {
    // The addresses are out of order and 90 comes second, so a lookup by position instead of
    // address would fail.
    const HostDrives drives = parse_drive_assignments("c:91=/images/one.img,d:90=/images/two.img,e:98");
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(drives.path_for(0x90), nullptr);
    EXPECT_EQ(*drives.path_for(0x90), "/images/two.img");
    EXPECT_EQ(*drives.path_for(0x91), "/images/one.img");
    // A drive without a path gives a pointer to an empty string; null is kept for an address that
    // no entry has.
    EXPECT_EQ(*drives.path_for(0x98), "");
    EXPECT_EQ(drives.path_for(0x92), nullptr);
}

TEST(DriveAssignments, MalformedValuesNameTheBadEntry) {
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
        {"a:90,", "''", kEmpty},              // trailing comma
        {"a:90, b:91", "' b:91'", kLetter},   // a blank is no letter
        {"c:9f=a,b.img", "'b.img'", kColon},  // a comma always ends the entry
    };
    for (const auto& c : cases) {
        const HostDrives drives = parse_drive_assignments(c.value);
        // The message is searched rather than compared whole. For a:90,1:91 it must hold: entry
        // '1:91': the drive letter must be a to z.
        EXPECT_NE(drives.list.error.find(std::string("entry ") + c.bad_entry + ": " + c.reason), std::string::npos)
            << c.value << " -> " << drives.list.error;
        EXPECT_NE(drives.list.error.find("VELNOSTA_DRIVES"), std::string::npos) << c.value;
        // One bad entry drops the good ones before it as well: a:90,a:91 leaves neither address.
        EXPECT_TRUE(drives.entries.empty()) << c.value;
        EXPECT_EQ(drives.list.bytes, DriveAssignmentList{}) << c.value << ": nothing of a refused value is used";
    }
}

TEST(DriveAssignments, DetectedFromTheFloppyDevices) {
    // fd4 exists but lies past fd3, the last device of the list, so it must not become a drive.
    const std::set<std::string> present = {"/dev/fd1", "/dev/fd3", "/dev/fd4"};
    const HostDrives drives = detect_drives([&](const std::string& path) { return present.count(path) > 0; });
    EXPECT_EQ(drives.list.error, "");
    DriveAssignmentList expected{};
    // The device number n gives slot n and address 0x90 + n: fd1 is b: at 0x91, and the absent fd0
    // does not shift it down.
    expected[1] = 0x91;
    expected[3] = 0x93;
    EXPECT_EQ(drives.list.bytes, expected);
    ASSERT_EQ(drives.entries.size(), 2u);
    EXPECT_EQ(*drives.path_for(0x91), "/dev/fd1");
    EXPECT_EQ(*drives.path_for(0x93), "/dev/fd3");
    EXPECT_EQ(drives.path_for(0x90), nullptr);

    const HostDrives none = detect_drives([](const std::string&) { return false; });
    EXPECT_EQ(none.list.bytes, DriveAssignmentList{});
    EXPECT_TRUE(none.entries.empty());
}

}  // namespace
}  // namespace velnosta
