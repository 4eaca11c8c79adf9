// Two names for one disk in a drive table, and a drive backed by an image
// file of the run: over real files, links and loop devices.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "disks/same_disk.h"
#include "support/loop_device.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

using testing::TempDir;
using testing::write_file;

// The place in the list decides the drive: entry i gets letter 'a' + i and number 0x90 + i, so a
// third backing is drive c: at 0x92. The refusal texts expected below name drives by these
// letters, so reordering a list changes them.
std::vector<DriveBacking> table(const std::vector<std::string>& backings) {
    std::vector<DriveBacking> drives;
    for (std::size_t i = 0; i < backings.size(); ++i)
        drives.push_back({char('a' + i), std::uint8_t(0x90 + i), backings[i]});
    return drives;
}

// Only x.img and y.img are made as files. none.img, other.img and the directories new and newer
// are never created, because the cases about things not there yet depend on their absence.
TEST(SameDisk, TwoPathsOfOneFileOrOneBoardAreOneDisk) {
    TempDir dir;
    write_file(dir / "x.img", "");
    write_file(dir / "y.img", "");
    std::filesystem::create_symlink(dir / "x.img", dir / "link");
    // A hard link has no target to follow: its path stays different from x.img even when resolved,
    // so only the identity of the file can show that the two are one.
    std::filesystem::create_hard_link(dir / "x.img", dir / "hard");
    // The link exists but its target does not, so the path can be followed only as far as a name
    // with no file behind it.
    std::filesystem::create_symlink(dir / "none.img", dir / "dangling");
    // /dev/null is a device that exists without a board plugged in, so the port cases can follow a
    // link to a real device node.
    std::filesystem::create_symlink("/dev/null", dir / "port");
    struct Case {
        const char* what;
        std::vector<std::string> backings;
        bool same;
    };
    // `same` is true when any two drives of the list reach one disk. The pair need not be
    // neighbours: in the second case it is a: and c:, with an unrelated b: between them.
    const Case cases[] = {
        {"two files", {dir / "x.img", dir / "y.img"}, false},
        {"a symbolic link to the file", {dir / "x.img", dir / "y.img", dir / "link"}, true},
        {"a hard link to the file", {dir / "hard", dir / "x.img"}, true},
        // A drive file not there yet is the file the user will make there.
        {"a file that is not there yet, twice", {dir / "none.img", dir / "none.img"}, true},
        {"a file not there yet by two spellings", {dir / "none.img", dir.path() + "/./gone/../none.img"}, true},
        {"a file not there yet and a link to it", {dir / "dangling", dir / "none.img"}, true},
        {"two files not there yet", {dir / "none.img", dir / "other.img"}, false},
        {"a file not there yet, beside a file that is", {dir / "none.img", dir / "x.img"}, false},
        {"a file in a directory not there yet, twice", {dir / "new/a.img", dir.path() + "/new/./a.img"}, true},
        {"files in two directories not there yet", {dir / "new/a.img", dir / "newer/a.img"}, false},
        {"two drives of one board", {"gw:A", "gw:B"}, false},
        {"one drive of the board found, twice", {"gw:A", "gw:A/H"}, true},
        {"one drive of one named board, twice", {"gw:B@/dev/ttyACM0", "gw:B/L@/dev/ttyACM0"}, true},
        {"drive A of two boards", {"gw:A@/dev/ttyACM0", "gw:A@/dev/ttyACM1"}, false},
        // A port is the device it opens, whatever names it.
        {"one board's port and a link to it", {"gw:A@/dev/null", "gw:A@" + (dir / "port")}, true},
        {"one board's port spelt twice", {"gw:A@/dev/null", "gw:A@/dev/./null"}, true},
        {"one board's port not there yet, spelt twice", {"gw:A@/dev/ttyACM9", "gw:A@/dev/../dev/ttyACM9"}, true},
        {"drive A of a named board and of the board found", {"gw:A@/dev/null", "gw:A"}, true},
        {"drive A of a named board and drive B of the board found", {"gw:A@/dev/null", "gw:B"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty text means no refusal, so whether it is empty is the whole answer compared with
        // `same`. The text itself is printed only when a case fails.
        const std::string refusal = same_disk_refusal(table(c.backings)).english;
        EXPECT_EQ(!refusal.empty(), c.same) << refusal;
    }
    // The full wording is checked once. Both drives are named with their paths as the table spells
    // them, the link by its own name and not by its target, and y.img on b: is left out.
    EXPECT_EQ(same_disk_refusal(table({dir / "x.img", dir / "y.img", dir / "link"})),
              "VELNOSTA_DRIVES: a: (" + (dir / "x.img") + ") and c: (" + (dir / "link") +
                  ") reach the same disk: name each disk once");
}

// A disk image with two partitions in its MBR, 1 MiB in and 2 MiB in, 1 MiB each.
std::string partitioned_disk() {
    // 4 MiB of zeros. The second partition ends at 3 MiB, so both lie wholly inside the disk.
    std::string disk(4 << 20, '\0');
    // Writes the lowest byte first, as the MBR stores its numbers: 2048, which is 0x800, becomes
    // 00 08 00 00.
    const auto put_u32 = [&](std::size_t at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) disk[at + std::size_t(k)] = char(value >> (8 * k));
    };
    for (std::size_t n = 0; n < 2; ++n) {
        // The partition table starts at 0x1BE with 16 bytes an entry, so the two entries are at
        // 0x1BE and 0x1CE.
        const std::size_t entry = 0x1BE + 16 * n;
        // The type byte must not be zero, since a zero type marks an entry as unused.
        disk[entry + 4] = '\x83';
        // The start is counted in sectors of 512 bytes: 2048 is 1 MiB for the first partition and
        // 4096 is 2 MiB for the second.
        put_u32(entry + 8, std::uint32_t(2048 * (n + 1)));
        // The length is in sectors too. 2048 of them end the first partition exactly where the
        // second begins, so the two share no byte.
        put_u32(entry + 12, 2048);
    }
    // The signature closing the first sector; without it the sector is not taken for an MBR and no
    // partitions are found.
    disk[0x1FE] = '\x55';
    disk[0x1FF] = '\xAA';
    return disk;
}

TEST(SameDisk, ALoopDeviceReachesTheFileBehindItAndThePartitionsOnIt) {
    if (const std::string why = testing::loop_devices_unavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    // disk.img and other.img have the same size and the same bytes, so nothing in their content
    // can tell them apart, only which file is behind a device.
    write_file(dir / "disk.img", std::string(1261568, '\xE5'));
    write_file(dir / "other.img", std::string(1261568, '\xE5'));
    write_file(dir / "parted.img", partitioned_disk());
    const testing::LoopDevice loop(dir / "disk.img", "");
    const testing::LoopDevice again(dir / "disk.img", "");
    const testing::LoopDevice other(dir / "other.img", "");
    const testing::LoopDevice parted(dir / "parted.img", "-P");
    // Checked before going on because the next device is laid over loop.path(), and the partition
    // names are built from parted.path().
    ASSERT_FALSE(loop.path().empty() || again.path().empty() || other.path().empty() || parted.path().empty());
    // A loop device over a loop device: its bytes are the file's under both.
    const testing::LoopDevice stacked(loop.path(), "");
    ASSERT_FALSE(stacked.path().empty());
    std::filesystem::create_symlink(loop.path(), dir / "loop-link");
    struct Case {
        const char* what;
        std::vector<std::string> backings;
        bool same;
    };
    // A vector, not an array, because the partition cases are added further down once their
    // devices are known to exist.
    std::vector<Case> cases = {
        {"the loop device and its file", {dir / "disk.img", loop.path()}, true},
        {"two loop devices over one file", {loop.path(), again.path()}, true},
        {"loop devices over two files", {loop.path(), other.path()}, false},
        {"the file and another's loop device", {dir / "disk.img", other.path()}, false},
        {"a loop device and a link to it", {loop.path(), dir / "loop-link"}, true},
        {"a loop device over a loop device, and the file under both", {dir / "disk.img", stacked.path()}, true},
        {"a loop device over a loop device, and the one under it", {stacked.path(), loop.path()}, true},
        {"a loop device over a loop device, and another over the same file", {again.path(), stacked.path()}, true},
        {"a loop device over a loop device, and another file's", {stacked.path(), other.path()}, false},
    };
    // A kernel without the MBR reader takes the partitions when told of them.
    const std::string first = parted.path() + "p1";
    const std::string second = parted.path() + "p2";
    // The numbers given to addpart are start and length in sectors, the same as in
    // partitioned_disk: 2048 and 2048, then 4096 and 2048. Its result is not looked at, since the
    // wait below decides whether the devices came.
    if (!std::filesystem::exists(first))
        std::system(("addpart " + parted.path() + " 1 2048 2048 2>/dev/null; addpart " + parted.path() +
                     " 2 4096 2048 2>/dev/null")
                        .c_str());
    // Device nodes may appear some time after the kernel learns of the partitions, so both are
    // waited for instead of being looked up once.
    if (testing::eventually([&] { return std::filesystem::exists(first) && std::filesystem::exists(second); })) {
        cases.push_back({"a partition and its whole disk", {first, parted.path()}, true});
        cases.push_back(
            {"a partition of a loop device and the loop device's file", {dir / "parted.img", second}, true});
        // Both lie on one disk but cover different bytes, 1 to 2 MiB and 2 to 3 MiB, so having a
        // common disk underneath must not be enough for a refusal.
        cases.push_back({"two partitions of one disk", {first, second}, false});
    } else {
        // This fails the test without ending it, so the cases that need no partitions still run.
        ADD_FAILURE() << "the kernel made no partition devices " << first << " and " << second;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refusal = same_disk_refusal(table(c.backings)).english;
        EXPECT_EQ(!refusal.empty(), c.same) << refusal;
    }
    // A drive whose loop device is backed by an image file of the run.
    EXPECT_NE(image_file_drive_refusal({dir / "disk.img"}, table({loop.path()})), "");
    // Two loop devices lie between the drive and the file here, so looking only one level down
    // would miss it.
    EXPECT_NE(image_file_drive_refusal({dir / "disk.img"}, table({stacked.path()})), "");
    EXPECT_NE(image_file_drive_refusal({dir / "parted.img"}, table({second})), "");
    // The counterpart to the refusals above: other.img is not behind this loop device, so the
    // drive is allowed.
    EXPECT_EQ(image_file_drive_refusal({dir / "other.img"}, table({loop.path()})), "");
}

// a.img and missing.hdm are never created, so this also covers a drive and an image with no file
// behind them.
TEST(SameDisk, ADriveBackedByAnImageFileOfTheRunIsRefused) {
    TempDir dir;
    write_file(dir / "g1.hdm", "1");
    write_file(dir / "g2.hdm", "2");
    std::filesystem::create_symlink(dir / "g2.hdm", dir / "drive-b");
    const std::vector<DriveBacking> drives = table({dir / "a.img", dir / "drive-b"});
    EXPECT_EQ(image_file_drive_refusal({dir / "g1.hdm"}, drives), "");
    // Drive b: reaches g2.hdm only through the link, and g2.hdm is the second image of the run, so
    // every image has to be compared with every drive. The text gives both the link's path and the
    // image's.
    EXPECT_EQ(image_file_drive_refusal({dir / "g1.hdm", dir / "g2.hdm"}, drives),
              "VELNOSTA_DRIVES: drive b: (" + (dir / "drive-b") + ") is the image file " + (dir / "g2.hdm") +
                  " of this run: name another disk");
    // Neither missing.hdm nor a.img exists, yet two absent files at different paths are not one
    // disk.
    EXPECT_EQ(image_file_drive_refusal({dir / "missing.hdm"}, drives), "");
}

}  // namespace
}  // namespace velnosta
