// velnosta_make_test_disks DIRECTORY: makes the disks the image tests start
// from in DIRECTORY, once for a test run (the CTest fixture imager_test_disks).

#include <cstdio>
#include <exception>

#include "support/test_disks.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velnosta_make_test_disks DIRECTORY\n");
        return 2;
    }
    try {
        velnosta::testing::make_test_disks(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velnosta_make_test_disks: %s\n", error.what());
        return 1;
    }
    std::printf("made %zu test disks in %s\n", std::size(velnosta::testing::kDiskFormats), argv[1]);
    return 0;
}
