// velnosta's drive check in the VM: for each path given, the answer the menu's
// drive check (-c=on) would get for a drive backed by it, as "PATH 0xNN".

#include <cstdint>
#include <cstdio>
#include <string>

#include "disks/drive_judgement.h"

namespace {

// The one call into velnosta: its judgement of the path that backs a drive.
std::uint8_t drive_check(const std::string& path) { return velnosta::sense_path(path); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velnosta-vm-drive-check PATH...\n");
        return 2;
    }
    for (int k = 1; k < argc; ++k) std::printf("%s 0x%02x\n", argv[k], unsigned(drive_check(argv[k])));
    return 0;
}
