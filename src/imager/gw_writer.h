#pragma once
// Writing an image through Greaseweazle's gw: the image, already read and
// validated, goes to gw in a private temporary file, as a raw dump or, laid
// out track by track, as a D88 of its own sectors; gw's lines are read as
// they come.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/drive_list.h"
#include "imager/formats/disk_image.h"
#include "imager/gw_messages.h"

namespace velnosta::imager {

// gw's name of the geometry (--format); nullopt where it cannot be checked here.
std::optional<std::string_view> gw_format_of(const Geometry& geometry);
// Why a Greaseweazle drive does not take the image: a uniform geometry gw
// has no checked name for. Every image laid out track by track that was
// read goes (as a D88).
std::optional<Said> gw_refusal(const DiskImage& image);
// The cylinders and heads gw writes of the image.
Geometry gw_track_shape(const DiskImage& image);

// gw's arguments after the program name: write --drive=A [--device=PORT]
// [--dd=L] [--format=..] [--no-verify] FILE; no --format where `format` is
// empty (gw knows a D88 itself).
std::vector<std::string> gw_write_arguments(const velnosta::GreaseweazleBacking& drive, std::string_view format,
                                            bool verify, const std::string& file);

struct GwWriteEvents {
    std::function<void(TrackPosition)> writing;     // "T<c>.<h>: Writing Track"
    std::function<void(std::string_view)> message;  // every other line of gw, as it comes
};

// Runs gw without a shell, in a process group of its own, and decides the
// result from its messages. An image gw_refusal() refuses, and a port
// name with a control character in it, are refused before gw runs. gw's end
// is waited for, not the end of its output: once it has ended, what is left
// of its output is read for a short time, and whatever it left running is
// ended. A signal that would end this program goes on to gw's group while it
// runs (see signals.h); gw has a grace time to end, then its group gets
// SIGTERM, then SIGKILL; the result then says the write was broken off, and
// signal_caught() names the signal, by which the program should end after
// its last line. The temporary copy is removed on every way out.
GwResult write_through_gw(const DiskImage& image, const velnosta::GreaseweazleBacking& drive, bool verify,
                          const GwWriteEvents& events);

}  // namespace velnosta::imager
