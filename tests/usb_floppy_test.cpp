// USB floppy drives found in sysfs, over small fake sysfs trees laid out as
// the kernel lays out a USB mass-storage disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/usb_floppy.h"
#include "test_support.h"

namespace velnosta {
namespace {

using testing::TempDir;
using testing::write_file;

struct FakeDisk {
    std::string name;      // "sdb"
    std::string port;      // the USB device, "1-2"; empty for a disk on a SATA port
    std::string subclass;  // the interface's bInterfaceSubClass: "04" UFI, "06" SCSI
    std::string size;      // 512-byte sectors; "0" without a disk
};

// Lays the disks out under `root` as /sys shows them: the device below its
// USB interface, and /sys/block/NAME a link to it.
void lay_out(const std::string& root, const std::vector<FakeDisk>& disks) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/block");
    int host = 6;
    for (const FakeDisk& disk : disks) {
        std::string device = "devices/pci0000:00/0000:00:14.0";
        if (disk.port.empty()) {
            device += "/ata1/host0/target0:0:0/0:0:0:0";
        } else {
            device += "/usb1/" + disk.port;
            const std::string interface = device + "/" + disk.port + ":1.0";
            write_file(root + "/" + interface + "/bInterfaceClass", "08\n");
            write_file(root + "/" + interface + "/bInterfaceSubClass", disk.subclass + "\n");
            write_file(root + "/" + interface + "/bInterfaceProtocol", "00\n");
            const std::string scsi = std::to_string(host++);
            device = interface + "/host" + scsi + "/target" + scsi + ":0:0/" + scsi + ":0:0:0";
        }
        const std::string block = device + "/block/" + disk.name;
        write_file(root + "/" + block + "/size", disk.size + "\n");
        write_file(root + "/" + block + "/removable", "1\n");
        fs::create_directory_symlink("../" + block, root + "/block/" + disk.name);
    }
}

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
