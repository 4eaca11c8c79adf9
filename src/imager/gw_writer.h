#pragma once
// Writing an image through Greaseweazle's gw: the image, already read and
// validated, goes to gw as a raw dump in a private temporary file, and gw's
// lines are read as they come.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imager/disk_image.h"
#include "imager/gw_messages.h"
#include "platform/drive_assignments.h"

namespace velnosta::imager {

// gw's name of the geometry (--format); nullopt where it cannot be checked here.
std::optional<std::string_view> gw_format_of(const Geometry& geometry);

// gw's arguments after the program name: write --drive=A [--device=PORT]
// [--densel=L] --format=.. [--no-verify] FILE.
std::vector<std::string> gw_write_arguments(const velnosta::GreaseweazleBacking& drive, std::string_view format,
                                            bool verify, const std::string& file);

struct GwWriteEvents {
    std::function<void(TrackPosition)> writing;     // "T<c>.<h>: Writing Track"
    std::function<void(std::string_view)> message;  // every other line of gw, as it comes
};

// Runs gw without a shell and decides the result from its messages. A
// geometry gw cannot be checked for is refused before gw runs. SIGINT,
// SIGTERM, SIGHUP or SIGQUIT while it runs go on to gw (unless the terminal
// sent it to gw as well); then the temporary file is removed and the process
// ends by that same signal.
GwResult write_through_gw(const DiskImage& image, const velnosta::GreaseweazleBacking& drive, bool verify,
                          const GwWriteEvents& events);

}  // namespace velnosta::imager
