#include "disks/same_disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>

#include "contract/visible_text.h"
#include "disks/loop_devices.h"

namespace velnosta {

namespace {

// Where a path leads, as far as can be told without opening it: the device
// a device node opens, the file it names, or, for a path that does not lead
// anywhere yet (a drive file the drive check asks the user to make, a
// Greaseweazle board not plugged in), the place it would be made: its
// nearest directory that is there and the rest of its name.
struct Place {
    enum class Kind { device, file, missing } kind = Kind::missing;
    dev_t device = 0;  // a device node's st_rdev; a file's (or the nearest directory's) st_dev
    ino_t inode = 0;
    std::string rest;  // of a missing path, below that directory
    friend bool operator==(const Place&, const Place&) = default;
};

// At most this many symbolic links followed to the name they lead to.
constexpr int kMostLinks = 40;

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that names nothing, through the links that lead to it: a dangling
// link stands for the name it points at.
std::string end_of_links(std::string path) {
    for (int links = 0; links < kMostLinks; ++links) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0) return path;
        const std::string to(target, std::size_t(length));
        if (to.starts_with('/')) {
            path = to;
        } else {
            path = parent_of(path);
            path += "/";
            path += to;
        }
    }
    return path;
}

// The components of `path` (absolute from the current directory), without
// empty ones and ".".
std::vector<std::string> components_of(const std::string& path) {
    std::string whole = path;
    if (!whole.starts_with('/')) {
        char directory[PATH_MAX];
        if (::getcwd(directory, sizeof directory) != nullptr) whole = std::string(directory) + "/" + whole;
    }
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= whole.size();) {
        const std::size_t end = std::min(whole.find('/', start), whole.size());
        std::string part = whole.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// The place of a path that leads nowhere: the deepest directory on its way
// that is there, and the rest of it read as text ("a/../b" is "b").
Place missing_place(const std::string& path) {
    const std::vector<std::string> parts = components_of(end_of_links(path));
    Place place;
    for (std::size_t depth = parts.size(); depth-- > 0;) {
        std::string directory;
        for (std::size_t i = 0; i < depth; ++i) directory += "/" + parts[i];
        struct stat status {};
        if (::stat(directory.empty() ? "/" : directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        place.device = status.st_dev;
        place.inode = status.st_ino;
        std::vector<std::string> rest;
        for (std::size_t i = depth; i < parts.size(); ++i) {
            if (parts[i] != "..")
                rest.push_back(parts[i]);
            else if (!rest.empty())
                rest.pop_back();
        }
        for (const std::string& part : rest) place.rest += "/" + part;
        return place;
    }
    for (const std::string& part : parts) place.rest += "/" + part;
    return place;
}

Place place_of(const std::string& path, struct stat* found = nullptr) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return missing_place(path);
    if (found != nullptr) *found = status;
    if (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode)) return {Place::Kind::device, status.st_rdev, 0, {}};
    return {Place::Kind::file, status.st_dev, status.st_ino, {}};
}

// What a backing reaches.
struct Reach {
    enum class Kind { file, block, greaseweazle, missing };
    explicit Reach(Kind kind_) : kind(kind_) {}
    Kind kind;
    Place place;           // a file's identity, a block device's number, or where a missing path would be
    dev_t whole_disk = 0;  // the disk a partition is on; 0 for a whole disk
    DiskBase base;         // a block device's bytes, through its partitions and loop devices
    GreaseweazleBacking board{};
    std::optional<Place> port;  // the board's named port
};

std::optional<Reach> reach_of(const std::string& backing, const std::vector<AttachedLoopDevice>& loops,
                              const std::string& sysfs_root) {
    if (const auto board = greaseweazle_backing(backing)) {
        Reach reach(Reach::Kind::greaseweazle);
        reach.board = *board;
        if (!board->port.empty()) reach.port = place_of(board->port);
        return reach;
    }
    if (backing.empty()) return std::nullopt;
    struct stat status {};
    const Place place = place_of(backing, &status);
    if (place.kind == Place::Kind::missing) {
        Reach reach(Reach::Kind::missing);
        reach.place = place;
        return reach;
    }
    // Anything but a file or a block device is refused when it is written.
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) return std::nullopt;
    Reach reach(S_ISREG(status.st_mode) ? Reach::Kind::file : Reach::Kind::block);
    reach.place = place;
    if (reach.kind == Reach::Kind::block) {
        reach.whole_disk = whole_disk_of(status.st_rdev, sysfs_root);
        reach.base = base_of_block_device(status.st_rdev, loops, sysfs_root);
    }
    return reach;
}

bool file_under(const Reach& file, const Reach& block) {
    return block.base.is_file(file.place.device, file.place.inode);
}

bool same_bytes(const Reach& a, const Reach& b) {
    using Kind = Reach::Kind;
    if (a.kind == Kind::greaseweazle || b.kind == Kind::greaseweazle) {
        if (a.kind != b.kind || a.board.drive_select != b.board.drive_select) return false;
        // A drive without a port is on the board gw finds first, which may be the one named.
        return !a.port || !b.port || *a.port == *b.port;
    }
    if (a.kind == Kind::missing || b.kind == Kind::missing) return a.kind == b.kind && a.place == b.place;
    if (a.kind == Kind::file && b.kind == Kind::file) return a.place == b.place;
    if (a.kind == Kind::file) return file_under(a, b);
    if (b.kind == Kind::file) return file_under(b, a);
    if (a.place == b.place) return true;
    // Two partitions of one disk hold bytes of their own.
    if (a.whole_disk != 0 && a.whole_disk == b.whole_disk) return false;
    return a.base.same_as(b.base);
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

Said same_disk_refusal(const std::vector<DriveBacking>& drives, const std::string& sysfs_root) {
    const std::vector<AttachedLoopDevice> loops = loops_for(drives, sysfs_root);
    std::vector<std::optional<Reach>> reaches;
    reaches.reserve(drives.size());
    for (const DriveBacking& drive : drives) reaches.push_back(reach_of(drive.path, loops, sysfs_root));
    for (std::size_t i = 0; i < drives.size(); ++i)
        for (std::size_t j = i + 1; j < drives.size(); ++j)
            if (reaches[i] && reaches[j] && same_bytes(*reaches[i], *reaches[j]))
                // TRANSLATORS: two drives, each with its path: "a: (/dev/sdb)".
                return say(N_("VELNOSTA_DRIVES: %1$s and %2$s reach the same disk: name each disk once"),
                           {drive_named(drives[i]), drive_named(drives[j])});
    return {};
}

Said image_file_drive_refusal(const std::vector<std::string>& image_files, const std::vector<DriveBacking>& drives,
                              const std::string& sysfs_root) {
    const std::vector<AttachedLoopDevice> loops = loops_for(drives, sysfs_root);
    for (const DriveBacking& drive : drives) {
        const std::optional<Reach> reach = reach_of(drive.path, loops, sysfs_root);
        if (!reach || (reach->kind != Reach::Kind::file && reach->kind != Reach::Kind::block)) continue;
        for (const std::string& file : image_files) {
            struct stat status {};
            if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            Reach image(Reach::Kind::file);
            image.place = {Place::Kind::file, status.st_dev, status.st_ino, {}};
            if (same_bytes(image, *reach))
                // TRANSLATORS: the drive with its path ("a: (/d/GAME.HDM)"), then the image file.
                return say(N_("VELNOSTA_DRIVES: drive %1$s is the image file %2$s of this run: name another disk"),
                           {drive_named(drive), visible_text(file)});
        }
    }
    return {};
}

}  // namespace velnosta
