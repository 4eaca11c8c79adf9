/*
 * Serves plain output, file lookup and drive queries on a POSIX system. Text passes from Shift-JIS
 * through UTF-8 to the locale's codeset, and file searches use the places gathered at
 * construction. drive_assignments() fills the drive table on its first call; disk_sense() only
 * looks in that table, so it relies on that call having come first.
 */
#include "platform/posix/posix_host.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/disk_sense.h"
#include "platform/sjis.h"

namespace velnosta {

namespace {
void write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // Any other error, or a write that takes nothing, drops the rest without telling the
        // caller.
        if (written <= 0) return;
        // A write may take only part: 4 of 10 bytes leaves 6 for the next turn.
        bytes.remove_prefix(std::size_t(written));
    }
}
}  // namespace

PosixHost::PosixHost(int input_descriptor, int output_descriptor)
    : input_(input_descriptor), output_(output_descriptor), places_(search_places_from_environment()) {}

PosixHost::~PosixHost() = default;

void PosixHost::write_plain(std::string_view sjis_bytes) {
    const std::string utf8 = sjis_to_utf8(sjis_bytes);
    write_all(output_, utf8_to_codeset(utf8, nl_langinfo(CODESET)));
}

std::string PosixHost::open_screen() { return "velnosta: the terminal is not available"; }

KeyEvent PosixHost::next_key(TextScreen&) { return KeyEvent::byte(0x1B); }

void PosixHost::run_command(const std::string&, TextScreen&) {}

void PosixHost::finish(TextScreen&, int) {}

std::optional<std::string> PosixHost::find_file(std::string_view name, FileSearch where) {
    return search_file(name, where, places_);
}

std::optional<std::string> PosixHost::read_file(const std::string& path) { return read_whole_file(path); }

DriveAssignments PosixHost::drive_assignments() {
    if (!drives_read_) {
        drives_read_ = true;
        // A variable that is set but empty still counts as set, so detection is skipped.
        if (const char* value = std::getenv("VELNOSTA_DRIVES"))
            drives_ = parse_drive_assignments(value);
        else
            drives_ = detect_drives([](const std::string& path) {
                struct stat status{};
                return ::stat(path.c_str(), &status) == 0;
            });
    }
    return drives_.list;
}

std::uint8_t PosixHost::disk_sense(std::uint8_t device_address) {
    const std::string* path = drives_.path_for(device_address);
    // An address with no path is not ready, and no device is touched.
    return path == nullptr ? kSenseNotReady : sense_path(*path);
}

}  // namespace velnosta
