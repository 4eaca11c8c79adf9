#pragma once
// The host imaging program's exit statuses: one status for one cause, on
// every kind of target, so that velnosta's failure line, its log and a
// user's script can tell what became of a write. The drive states
// (drive_state.h) name theirs.

#include <string_view>

#include "contract/host_words.h"

namespace velnosta {

enum class ExitStatus : int {
    written = 0,           // the whole image is on the disk (and verified when asked)
    usage = 2,             // a command line the program does not accept
    no_public_format = 3,  // started as dlh or vfl, or a dk or dup98 file not certainly a raw dump
    bad_image = 10,        // the image file cannot be read or is not a disk it can write
    no_disk = 11,          // the drive holds no disk (missing file, empty device, no index)
    write_protected = 12,  // the disk or its backing is read-only
    wrong_geometry = 13,   // the disk's format does not match the image's geometry
    refused_target = 14,   // the backing is not something it writes to (or no such drive)
    io_error = 15,         // reading or writing the disk failed
    verify_mismatch = 16,  // the disk read back differs from the image
};

struct ExitStatusName {
    ExitStatus status;
    std::string_view text;
};

// What each status means, as the closing line and the manual page say it;
// the imager's word to velnosta adds them in the user's language.
inline constexpr ExitStatusName kExitStatusNames[] = {
    {ExitStatus::written, N_("written")},
    {ExitStatus::usage, N_("bad command line")},
    {ExitStatus::no_public_format, N_("no public description of this format")},
    {ExitStatus::bad_image, N_("bad image")},
    {ExitStatus::no_disk, N_("no disk")},
    {ExitStatus::write_protected, N_("write-protected")},
    {ExitStatus::wrong_geometry, N_("wrong geometry")},
    {ExitStatus::refused_target, N_("refused target")},
    {ExitStatus::io_error, N_("I/O error")},
    {ExitStatus::verify_mismatch, N_("verify mismatch")},
};

// The status's meaning in those words; "failed" for a status not in the table.
constexpr std::string_view status_text(ExitStatus status) {
    for (const ExitStatusName& name : kExitStatusNames)
        if (name.status == status) return name.text;
    return N_("failed");
}

}  // namespace velnosta
