#pragma once
// The disks the image tests start from (disk_images.h's kDiskFormats, made
// by make_disk), made once for a test run by the CTest fixture test
// imager_test_disks (velnosta_make_test_disks) into a directory of the build
// tree; a test binary run by hand, where that directory holds none made by
// the same recipe, makes its own.

#include <string>
#include <vector>

#include "support/disk_images.h"

namespace velnosta::testing {

struct TestDisks {
    std::vector<Bytes> disks;  // one per kDiskFormats, in its order
    std::string how;           // how they were made
};

// Makes the disks in `directory` (GEOMETRY.img each, then made.txt, which
// names the recipe and how they were made). Throws when mtools fails.
void make_test_disks(const std::string& directory);

// The disks made in `directory` by this recipe; where it holds none, or
// others, the disks made here in a directory of their own.
TestDisks test_disks(const std::string& directory);

}  // namespace velnosta::testing
