#pragma once
// Real block devices for tests: loop devices that the test makes itself and
// that go away with it, also when an assertion fails (each is an object that
// detaches what it made). Where loop devices cannot be made (not root, no
// losetup, no /dev/loop-control), loop_devices_unavailable() says why.

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pty.h"
#include "tmux.h"

namespace velnosta::testing {

// Empty when loop devices can be made here, otherwise the reason they cannot.
inline std::string loop_devices_unavailable() {
    if (geteuid() != 0) return "loop devices need root";
    if (std::system("command -v losetup > /dev/null 2>&1") != 0) return "losetup is not installed";
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control";
    return {};
}

// A loop device bound to `file` by `losetup --show -f OPTIONS FILE`, detached at the end.
class LoopDevice {
  public:
    LoopDevice(const std::string& file, const std::string& options) {
        path_ = Pty::command_output("losetup --show -f " + options + " " + shell_word(file) + " 2>/dev/null");
        while (!path_.empty() && path_.back() == '\n') path_.pop_back();
    }
    // losetup -d only marks the device while another opener (udev probing a
    // new device) holds it; wait until the kernel has let go of the file, so
    // the next device made on the same file is not taken for a second one.
    ~LoopDevice() {
        if (path_.empty()) return;
        std::system(("losetup -d " + path_ + " 2>/dev/null").c_str());
        const std::string backing = "/sys/block/" + path_.substr(path_.rfind('/') + 1) + "/loop/backing_file";
        for (int tries = 0; tries < 1000 && access(backing.c_str(), F_OK) == 0; ++tries) usleep(10'000);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A loop device of its own that is bound to nothing (a drive without a disk):
// added through /dev/loop-control at a high number that losetup -f does not
// hand out while lower ones are free, with a device node in `directory`.
class UnboundLoopDevice {
  public:
    explicit UnboundLoopDevice(const std::string& directory) {
        control_ = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control_ < 0) return;
        for (int number = 200 + getpid() % 100; number < 1000 && number_ < 0; number += 97)
            if (ioctl(control_, LOOP_CTL_ADD, number) == number) number_ = number;
        if (number_ < 0) return;
        const std::string node = directory + "/unbound-loop";
        if (mknod(node.c_str(), S_IFBLK | 0600, makedev(7, unsigned(number_))) == 0) path_ = node;
    }
    ~UnboundLoopDevice() {
        if (!path_.empty()) unlink(path_.c_str());
        // Busy while udev still probes the new device: try again for a while.
        for (int tries = 0; number_ >= 0 && tries < 1000; ++tries) {
            if (ioctl(control_, LOOP_CTL_REMOVE, number_) == 0 || errno != EBUSY) break;
            usleep(10'000);
        }
        if (control_ >= 0) close(control_);
    }
    UnboundLoopDevice(const UnboundLoopDevice&) = delete;
    UnboundLoopDevice& operator=(const UnboundLoopDevice&) = delete;
    const std::string& path() const { return path_; }

  private:
    int control_ = -1;
    int number_ = -1;
    std::string path_;
};

// A file system mounted from `device` on `directory`, unmounted at the end.
class Mount {
  public:
    Mount(const std::string& device, const std::string& directory, const char* type, const std::string& options = "")
        : directory_(directory) {
        mounted_ = mount(device.c_str(), directory.c_str(), type, MS_NOEXEC | MS_NOSUID | MS_NODEV,
                         options.empty() ? nullptr : options.c_str()) == 0;
    }
    ~Mount() {
        if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string directory_;
    bool mounted_ = false;
};

}  // namespace velnosta::testing
