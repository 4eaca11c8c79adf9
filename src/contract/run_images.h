#pragma once
// The image files of a run, as velnosta hands them to every command it runs:
// by the identity of each file (its st_dev and st_ino), so that the imaging
// program can refuse a drive that is one of them whatever name leads there
// by the time it writes.
//
//   VELNOSTA_RUN_IMAGES=2049:1311234,2049:1311240

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnosta {

inline constexpr std::string_view kRunImagesVariable = "VELNOSTA_RUN_IMAGES";

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::string run_images_text(const std::vector<FileIdentity>& images);
// nullopt for a value that is not of that form; "" is no image.
std::optional<std::vector<FileIdentity>> parse_run_images(std::string_view text);

}  // namespace velnosta
