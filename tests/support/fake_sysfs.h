#pragma once
// Small fake sysfs trees, laid out as the kernel lays out a disk: the device
// below its USB interface (or a SATA port), /sys/block/NAME a link to it and,
// for a disk given a device number, /sys/dev/block/MAJOR:MINOR one too.

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace velnosta::testing {

struct FakeDisk {
    std::string name;      // "sdb"
    std::string port;      // the USB device, "1-2"; empty for a disk on a SATA port
    std::string subclass;  // the interface's bInterfaceSubClass: "04" UFI, "06" SCSI
    std::string size;      // 512-byte sectors; "0" without a disk
    dev_t device = 0;      // the device number it answers to, if any
};

inline void lay_out(const std::string& root, const std::vector<FakeDisk>& disks) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/block");
    fs::create_directories(root + "/dev/block");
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
        if (disk.device != 0)
            fs::create_directory_symlink("../../" + block, root + "/dev/block/" + std::to_string(major(disk.device)) +
                                                               ":" + std::to_string(minor(disk.device)));
    }
}

}  // namespace velnosta::testing
