#pragma once
// Property checks over arbitrary input, one per input-facing part of the
// program. The libFuzzer targets and the regression test run the same
// checks: each takes raw bytes and returns "" when every property held, or
// a description of the first one that broke. Memory errors are left to the
// sanitizers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velnosta::fuzz {

using Bytes = std::span<const std::uint8_t>;

// The configuration text (read in text mode first) applied to a fresh run.
std::string check_configuration(Bytes data);
// A list file named as the only argument: classification and the file table.
std::string check_list_file(Bytes data);
// The value of VELNOSTA_DRIVES.
std::string check_drive_assignments(Bytes data);
// Standard output through the console interpreter; the first byte chooses
// where the rest is split into two writes. The same bytes also go through
// the attributed output.
std::string check_console_output(Bytes data);
// The text-VRAM writer; the first bytes choose x, y and the colour.
std::string check_text_vram_write(Bytes data);
// Terminal bytes through the key decoder; the first byte is the marker that
// stands for a timeout in the rest.
std::string check_key_decoder(Bytes data);

// An image file through one reader each (the recognition by content is
// skipped, so every byte reaches the reader): an image accepted holds the
// geometry's bytes and a mark for each track, no more data than the file,
// and blank tracks where nothing is stored; a refusal is one line. A DCP
// file accepted is its 0xA2-byte header and its stored tracks, exactly.
std::string check_image_fdi(Bytes data);
std::string check_image_dcp(Bytes data);
std::string check_image_dim(Bytes data);
std::string check_image_d88(Bytes data);
std::string check_image_nfd(Bytes data);

struct Check {
    const char* name;  // also the name of its corpus directory
    std::string (*run)(Bytes data);
};
std::span<const Check> all_checks();
// nullptr when no check has this name.
const Check* find_check(std::string_view name);

}  // namespace velnosta::fuzz
