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

std::vector<DriveBacking> table(const std::vector<std::string>& backings) {
    std::vector<DriveBacking> drives;
    for (std::size_t i = 0; i < backings.size(); ++i)
        drives.push_back({char('a' + i), std::uint8_t(0x90 + i), backings[i]});
    return drives;
}

TEST(SameDisk, TwoPathsOfOneFileOrOneBoardAreOneDisk) {
    TempDir dir;
    write_file(dir / "x.img", "");
    write_file(dir / "y.img", "");
    std::filesystem::create_symlink(dir / "x.img", dir / "link");
    std::filesystem::create_hard_link(dir / "x.img", dir / "hard");
    struct Case {
        const char* what;
        std::vector<std::string> backings;
        bool same;
    };
    const Case cases[] = {
        {"two files", {dir / "x.img", dir / "y.img"}, false},
        {"a symbolic link to the file", {dir / "x.img", dir / "y.img", dir / "link"}, true},
        {"a hard link to the file", {dir / "hard", dir / "x.img"}, true},
        {"a file that is not there yet, twice", {dir / "none.img", dir / "none.img"}, false},
        {"two drives of one board", {"gw:A", "gw:B"}, false},
        {"one drive of the board found, twice", {"gw:A", "gw:A/H"}, true},
        {"one drive of one named board, twice", {"gw:B@/dev/ttyACM0", "gw:B/L@/dev/ttyACM0"}, true},
        {"drive A of two boards", {"gw:A@/dev/ttyACM0", "gw:A@/dev/ttyACM1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refusal = same_disk_refusal(table(c.backings));
        EXPECT_EQ(!refusal.empty(), c.same) << refusal;
    }
    EXPECT_EQ(same_disk_refusal(table({dir / "x.img", dir / "y.img", dir / "link"})),
              "VELNOSTA_DRIVES: a: (" + (dir / "x.img") + ") and c: (" + (dir / "link") +
                  ") reach the same disk: name each disk once");
}

// A disk image with one partition in its MBR, 1 MiB in.
std::string partitioned_disk() {
    std::string disk(4 << 20, '\0');
    const std::size_t entry = 0x1BE;
    disk[entry + 4] = '\x83';
    const auto put_u32 = [&](std::size_t at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) disk[at + std::size_t(k)] = char(value >> (8 * k));
    };
    put_u32(entry + 8, 2048);
    put_u32(entry + 12, 4096);
    disk[0x1FE] = '\x55';
    disk[0x1FF] = '\xAA';
    return disk;
}

TEST(SameDisk, ALoopDeviceReachesTheFileBehindItAndThePartitionsOnIt) {
    if (const std::string why = testing::loop_devices_unavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    write_file(dir / "disk.img", std::string(1261568, '\xE5'));
    write_file(dir / "other.img", std::string(1261568, '\xE5'));
    write_file(dir / "parted.img", partitioned_disk());
    const testing::LoopDevice loop(dir / "disk.img", "");
    const testing::LoopDevice again(dir / "disk.img", "");
    const testing::LoopDevice other(dir / "other.img", "");
    const testing::LoopDevice parted(dir / "parted.img", "-P");
    ASSERT_FALSE(loop.path().empty() || again.path().empty() || other.path().empty() || parted.path().empty());
    std::filesystem::create_symlink(loop.path(), dir / "loop-link");
    struct Case {
        const char* what;
        std::vector<std::string> backings;
        bool same;
    };
    std::vector<Case> cases = {
        {"the loop device and its file", {dir / "disk.img", loop.path()}, true},
        {"two loop devices over one file", {loop.path(), again.path()}, true},
        {"loop devices over two files", {loop.path(), other.path()}, false},
        {"the file and another's loop device", {dir / "disk.img", other.path()}, false},
        {"a loop device and a link to it", {loop.path(), dir / "loop-link"}, true},
    };
    // A kernel without the MBR reader takes the partition when told of it.
    const std::string partition = parted.path() + "p1";
    if (!std::filesystem::exists(partition))
        std::system(("addpart " + parted.path() + " 1 2048 4096 2>/dev/null").c_str());
    if (testing::eventually([&] { return std::filesystem::exists(partition); }))
        cases.push_back({"a partition and its whole disk", {partition, parted.path()}, true});
    else
        ADD_FAILURE() << "the kernel made no partition device " << partition;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refusal = same_disk_refusal(table(c.backings));
        EXPECT_EQ(!refusal.empty(), c.same) << refusal;
    }
    // A drive whose loop device is backed by an image file of the run.
    EXPECT_NE(image_file_drive_refusal({dir / "disk.img"}, table({loop.path()})), "");
    EXPECT_EQ(image_file_drive_refusal({dir / "other.img"}, table({loop.path()})), "");
}

TEST(SameDisk, ADriveBackedByAnImageFileOfTheRunIsRefused) {
    TempDir dir;
    write_file(dir / "g1.hdm", "1");
    write_file(dir / "g2.hdm", "2");
    std::filesystem::create_symlink(dir / "g2.hdm", dir / "drive-b");
    const std::vector<DriveBacking> drives = table({dir / "a.img", dir / "drive-b"});
    EXPECT_EQ(image_file_drive_refusal({dir / "g1.hdm"}, drives), "");
    EXPECT_EQ(image_file_drive_refusal({dir / "g1.hdm", dir / "g2.hdm"}, drives),
              "VELNOSTA_DRIVES: drive b: (" + (dir / "drive-b") + ") is the image file " + (dir / "g2.hdm") +
                  " of this run: name another disk");
    EXPECT_EQ(image_file_drive_refusal({dir / "missing.hdm"}, drives), "");
}

}  // namespace
}  // namespace velnosta
