#include "disks/same_disk.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "contract/visible_text.h"
#include "disks/loop_devices.h"

namespace velnosta {

namespace {

// What a backing reaches, as far as it can be told without opening it.
struct Reach {
    enum class Kind { file, block, greaseweazle };
    explicit Reach(Kind kind_) : kind(kind_) {}
    Kind kind;
    dev_t device = 0;      // a file's st_dev; a block device's st_rdev
    ino_t inode = 0;       // a file's
    dev_t whole_disk = 0;  // the disk a partition is on; 0 for a whole disk
    std::optional<AttachedLoopDevice> loop;
    GreaseweazleBacking board{};
};

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

dev_t whole_disk_of(dev_t device, const std::string& sysfs_root) {
    const std::string place =
        sysfs_root + "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (first_line(place + "/partition").empty()) return 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    std::istringstream in(first_line(place + "/../dev"));
    if (!(in >> major_number >> colon >> minor_number) || colon != ':') return 0;
    return makedev(major_number, minor_number);
}

std::optional<Reach> reach_of(const std::string& backing, const std::vector<AttachedLoopDevice>& loops,
                              const std::string& sysfs_root) {
    if (const auto board = greaseweazle_backing(backing)) {
        Reach reach(Reach::Kind::greaseweazle);
        reach.board = *board;
        return reach;
    }
    struct stat status {};
    if (backing.empty() || ::stat(backing.c_str(), &status) != 0) return std::nullopt;
    if (S_ISREG(status.st_mode)) {
        Reach reach(Reach::Kind::file);
        reach.device = status.st_dev;
        reach.inode = status.st_ino;
        return reach;
    }
    if (!S_ISBLK(status.st_mode)) return std::nullopt;
    Reach reach(Reach::Kind::block);
    reach.device = status.st_rdev;
    reach.whole_disk = whole_disk_of(status.st_rdev, sysfs_root);
    reach.loop = attached_loop_device(status.st_rdev, loops);
    return reach;
}

bool file_behind(const Reach& file, const Reach& block) {
    return block.loop && block.loop->backing_device == file.device && block.loop->backing_inode == file.inode;
}

bool same_bytes(const Reach& a, const Reach& b) {
    using Kind = Reach::Kind;
    if (a.kind == Kind::greaseweazle || b.kind == Kind::greaseweazle)
        // Two drives without a port name one board: gw takes the first it finds.
        return a.kind == b.kind && a.board.drive_select == b.board.drive_select && a.board.port == b.board.port;
    if (a.kind == Kind::file && b.kind == Kind::file) return a.device == b.device && a.inode == b.inode;
    if (a.kind == Kind::file) return file_behind(a, b);
    if (b.kind == Kind::file) return file_behind(b, a);
    if (a.device == b.device || a.whole_disk == b.device || b.whole_disk == a.device) return true;
    return a.loop && b.loop && a.loop->backing_device == b.loop->backing_device &&
           a.loop->backing_inode == b.loop->backing_inode;
}

// The loop devices, looked for only where a drive is a block device: a
// table of drive files and Greaseweazle drives needs none, and start-up
// does not read sysfs for it.
std::vector<AttachedLoopDevice> loops_for(const std::vector<DriveBacking>& drives, const std::string& sysfs_root) {
    for (const DriveBacking& drive : drives) {
        struct stat status {};
        if (!drive.path.empty() && ::stat(drive.path.c_str(), &status) == 0 && S_ISBLK(status.st_mode))
            return attached_loop_devices(sysfs_root);
    }
    return {};
}

std::string drive_named(const DriveBacking& drive) {
    return std::string(1, drive.letter) + ": (" + visible_text(drive.path) + ")";
}

}  // namespace

std::string same_disk_refusal(const std::vector<DriveBacking>& drives, const std::string& sysfs_root) {
    const std::vector<AttachedLoopDevice> loops = loops_for(drives, sysfs_root);
    std::vector<std::optional<Reach>> reaches;
    reaches.reserve(drives.size());
    for (const DriveBacking& drive : drives) reaches.push_back(reach_of(drive.path, loops, sysfs_root));
    for (std::size_t i = 0; i < drives.size(); ++i)
        for (std::size_t j = i + 1; j < drives.size(); ++j)
            if (reaches[i] && reaches[j] && same_bytes(*reaches[i], *reaches[j]))
                return "VELNOSTA_DRIVES: " + drive_named(drives[i]) + " and " + drive_named(drives[j]) +
                       " reach the same disk: name each disk once";
    return {};
}

std::string image_file_drive_refusal(const std::vector<std::string>& image_files,
                                     const std::vector<DriveBacking>& drives, const std::string& sysfs_root) {
    const std::vector<AttachedLoopDevice> loops = loops_for(drives, sysfs_root);
    for (const DriveBacking& drive : drives) {
        const std::optional<Reach> reach = reach_of(drive.path, loops, sysfs_root);
        if (!reach || reach->kind == Reach::Kind::greaseweazle) continue;
        for (const std::string& file : image_files) {
            struct stat status {};
            if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            Reach image(Reach::Kind::file);
            image.device = status.st_dev;
            image.inode = status.st_ino;
            if (same_bytes(image, *reach))
                return "VELNOSTA_DRIVES: drive " + drive_named(drive) + " is the image file " + visible_text(file) +
                       " of this run: name another disk";
        }
    }
    return {};
}

}  // namespace velnosta
