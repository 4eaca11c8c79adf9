/*
 * Finds USB floppy drives by resolving sysfs links to real device directories and climbing from
 * there to the USB interface, whose class and subclass decide. The listing and the single-device
 * test share that climb, and sysfs errors yield an empty list or false instead of an exception.
 */
#include "disks/usb_floppy.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

namespace velnosta {

namespace {

namespace fs = std::filesystem;

// A file that cannot be read gives an empty word, which matches neither code.
std::string first_word(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// The interface a disk's device hangs below: the nearest directory above it
// that carries interface attributes.
bool below_ufi_interface(const fs::path& device, const fs::path& devices_root) {
    // Both paths must already be resolved, or the comparison misses the root; has_relative_path
    // then ends the climb at "/".
    for (fs::path at = device; at != devices_root && at.has_relative_path(); at = at.parent_path()) {
        if (!fs::exists(at / "bInterfaceClass")) continue;
        return first_word(at / "bInterfaceClass") == "08" && first_word(at / "bInterfaceSubClass") == "04";
    }
    return false;
}

}  // namespace

std::vector<std::string> usb_floppy_devices(const std::string& sysfs_root) {
    std::error_code error;
    const fs::path root(sysfs_root);
    const fs::path devices_root = fs::weakly_canonical(root / "devices", error);
    std::vector<std::pair<std::string, std::string>> found;  // sysfs device path, device file
    for (const auto& block : fs::directory_iterator(root / "block", error)) {
        const fs::path device = fs::canonical(block.path(), error);
        // canonical clears the error when it succeeds, so one bad entry skips only itself.
        if (error || !below_ufi_interface(device, devices_root)) continue;
        // sysfs writes a "/" of the device's name as "!".
        std::string name = block.path().filename().string();
        std::replace(name.begin(), name.end(), '!', '/');
        found.emplace_back(device.string(), "/dev/" + name);
    }
    // Paths compare as text: "host10" sorts before "host2".
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& [device, path] : found) paths.push_back(std::move(path));
    return paths;
}

bool is_usb_floppy(dev_t device, const std::string& sysfs_root) {
    std::error_code error;
    const fs::path root(sysfs_root);
    const fs::path devices_root = fs::weakly_canonical(root / "devices", error);
    // A partition's directory lies inside its disk's, so the climb from it reaches the same
    // interface.
    const fs::path place = fs::canonical(
        root / "dev" / "block" / (std::to_string(major(device)) + ":" + std::to_string(minor(device))), error);
    return !error && below_ufi_interface(place, devices_root);
}

}  // namespace velnosta
