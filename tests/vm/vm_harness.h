#pragma once
// Real kernel drivers for tests: a virtual machine under QEMU's plain
// emulation (no KVM), booted with the distribution's own kernel (taken from
// its package by fetch-kernel, never installed) and a small initramfs of
// busybox, the programs a test runs and their libraries. Its disks are files
// here (or disks that keep nothing, or files that fail by rule), behind the
// emulated floppy controller or a virtio SCSI controller.
// Its init runs the steps of the boot one after the other; each step reports
// back over the serial console in lines of its own mark, and the disk files
// hold what the guest left on them once it has powered off. Several boots run
// at once, each bounded by a watchdog; no QEMU outlives the call that started
// it.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velnosta::vm {

// What every boot is made of: the kernel cache, busybox, and the programs
// packed into each initramfs with their libraries.
struct GuestProgram {
    std::string host_path;
    std::string name;                // its name in the guest's /bin
    std::vector<std::string> links;  // more names for it in /bin
};

struct Kit {
    std::string kernel_dir;  // what fetch-kernel made: vmlinuz, modules/, load-order
    std::string busybox;     // a busybox binary
    std::vector<GuestProgram> programs;
};

// Empty when the machine has QEMU, cpio and ldd, otherwise what it lacks.
std::string tools_unavailable();

// Empty when the machine can run the VM tests with `kit`, otherwise why not
// (the tools above, the kernel, busybox or a program of the kit missing).
std::string unavailable(const Kit& kit);

// Runs tests/vm/fetch-kernel into `kernel_dir`: empty on success, otherwise
// the reason it gave.
std::string fetch_kernel(const std::string& script, const std::string& kernel_dir);

enum class Bus { floppy, scsi };

// A drive of the VM and the disk in it. Floppy drives are index 0 and 1 of
// the floppy controller (/dev/fd0, /dev/fd1, 512-byte sectors only); SCSI
// disks are targets of one virtio SCSI controller, named /dev/sdX by the
// guest in an order of its own.
struct Disk {
    Bus bus = Bus::floppy;
    std::string file;  // the disk file; empty: a floppy drive without a disk (unless it keeps nothing)
    bool read_only = false;
    bool removable = true;   // SCSI only: a disk made to be changed, as a USB floppy drive shows it
    int sector_bytes = 512;  // SCSI only: the logical (and physical) sector size
    // A disk of this many bytes that keeps no write and reads zeros (QEMU's
    // null-co driver), in place of the file; 0 for none.
    std::size_t keeps_nothing_bytes = 0;
    // A blkdebug configuration that fails requests to the file by its rules; empty for none.
    std::string failing_by = {};
};

// One step of a boot: shell lines run by the guest's init in /images, with
// DISK set to the device path of the boot's disk number `disk` and `report
// KEY TEXT` sending a line back under the step's name.
struct Step {
    std::string name;  // letters, digits and _
    int disk = 0;
    std::string script;
};

struct Boot {
    std::string name;
    std::vector<Disk> disks;
    std::map<std::string, std::string> images;  // a file here -> its name in the guest's /images
    std::vector<Step> steps;
};

struct BootResult {
    bool started = false;   // QEMU ran
    bool finished = false;  // the guest ran every step and powered off
    bool timed_out = false;
    std::string failure;      // why the boot did not finish, with the guest's last marker
    std::string last_marker;  // the last line the guest reported
    std::string console;      // everything the guest printed, for a failure message
    std::chrono::milliseconds took{0};
    // step -> key -> the lines reported under it, in order
    std::map<std::string, std::map<std::string, std::vector<std::string>>> reports;

    // The lines a step reported under `key`.
    const std::vector<std::string>& lines(const std::string& step, const std::string& key) const;
    // Whether the guest got to the end of the step.
    bool done(const std::string& step) const;
    // The last line a step reported under `key`; nullopt when it reported none.
    std::optional<std::string> line(const std::string& step, const std::string& key) const;
};

// Boots each VM, all at once, in `work_dir` (one folder per boot), and waits
// for each to power off; a boot still running after `bound` is killed and
// fails naming the guest's last marker. Every QEMU has ended when it returns,
// also when this process dies first.
std::vector<BootResult> run_boots(const Kit& kit, const std::vector<Boot>& boots, const std::string& work_dir,
                                  std::chrono::seconds bound);

}  // namespace velnosta::vm
