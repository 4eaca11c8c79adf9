// USB floppy drives found in sysfs, over small fake sysfs trees laid out as
// the kernel lays out a USB mass-storage disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disks/usb_floppy.h"
#include "support/fake_sysfs.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

using testing::FakeDisk;
using testing::lay_out;
using testing::TempDir;

TEST(UsbFloppyDrives, FoundInSysfsByTheirInterface) {
    struct Case {
        const char* what;
        std::vector<FakeDisk> disks;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"no USB floppy drive", {{"sda", "", "", "500118192"}}, {}},
        {"one", {{"sda", "", "", "500118192"}, {"sdb", "1-2", "04", "2464"}}, {"/dev/sdb"}},
        // By the sysfs device path (port 1-2 before 1-3), not by the sdX name.
        {"two", {{"sdb", "1-3", "04", "2464"}, {"sdc", "1-2", "04", "2880"}}, {"/dev/sdc", "/dev/sdb"}},
        {"one without a disk", {{"sdb", "1-2", "04", "0"}}, {"/dev/sdb"}},
        {"a USB disk that is no floppy drive", {{"sdb", "1-2", "06", "62521344"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir sysfs;
        lay_out(sysfs.path(), c.disks);
        EXPECT_EQ(usb_floppy_devices(sysfs.path()), c.found);
    }
}

TEST(UsbFloppyDrives, NoneWhereThereIsNoSysfs) {
    TempDir dir;
    EXPECT_TRUE(usb_floppy_devices(dir / "missing").empty());
}

}  // namespace
}  // namespace velnosta
