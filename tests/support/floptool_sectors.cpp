#include "support/floptool_sectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#ifdef VELNOSTA_TESTS_HAVE_ZLIB
#include <zlib.h>
#endif

namespace velnosta::testing {

namespace {

// floptool's mfi form as this floptool writes it: "MAMEFLOPPYIMAGE" and a
// NUL, u32 cylinders, heads, form factor and variant, then for each track
// (cylinder by cylinder, both heads) u32 offset, compressed size, size and
// write splice; a track is zlib-compressed u32 cells, each its kind in the
// top four bits (0: a flux transition) and its time since the last in the
// rest, 200,000,000 to one turn.
constexpr std::string_view kMfiSignature("MAMEFLOPPYIMAGE\0", 16);
constexpr std::size_t kMfiTracks = 32;
constexpr std::uint32_t kTimeMask = 0x0FFFFFFF;

std::uint32_t u32_at(const Bytes& file, std::size_t at) {
    return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8 | std::uint32_t(file[at + 2]) << 16 |
           std::uint32_t(file[at + 3]) << 24;
}

// The IBM address marks: each byte with its clock, as the cells of FM and
// MFM record it, and the CRC-CCITT that closes each field.
constexpr std::uint16_t kMfmSync = 0x4489;     // A1 with a clock bit missing
constexpr std::uint16_t kFmIdMark = 0xF57E;    // FE, clock C7
constexpr std::uint16_t kFmDataMark = 0xF56F;  // FB, clock C7
constexpr std::uint8_t kIdMark = 0xFE;
constexpr std::uint8_t kDataMark = 0xFB;

std::uint16_t crc_of(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= std::uint16_t(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? std::uint16_t(crc << 1 ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

using Cells = std::vector<std::uint8_t>;  // one a cell: 1 where the flux turns

Cells cells_of(const std::vector<std::uint32_t>& transitions, double cell) {
    Cells cells;
    for (const std::uint32_t entry : transitions) {
        const auto count = std::max<long>(1, std::lround(double(entry & kTimeMask) / cell));
        cells.insert(cells.end(), std::size_t(count - 1), 0);
        cells.push_back(entry >> 28 == 0 ? 1 : 0);
    }
    return cells;
}

std::uint16_t word_at(const Cells& cells, std::size_t at) {
    std::uint16_t word = 0;
    for (std::size_t k = 0; k < 16; ++k) word = std::uint16_t(word << 1 | cells[at + k]);
    return word;
}

// The data bits of the 16 cells from `at`: every second cell, the clock first.
std::uint8_t byte_at(const Cells& cells, std::size_t at) {
    std::uint8_t byte = 0;
    for (std::size_t k = 0; k < 8; ++k) byte = std::uint8_t(byte << 1 | cells[at + 2 * k + 1]);
    return byte;
}

struct Mark {
    std::size_t after;  // the cell after the mark
    std::uint8_t mark;
};

// The address marks of a track, in order: MFM's three A1 syncs and the mark
// byte after them, or FM's marks with their missing clocks.
std::vector<Mark> marks_of(const Cells& cells, bool fm) {
    std::vector<Mark> marks;
    for (std::size_t at = 0; at + 64 <= cells.size();) {
        if (fm) {
            const std::uint16_t word = word_at(cells, at);
            if (word == kFmIdMark || word == kFmDataMark) {
                marks.push_back({at + 16, byte_at(cells, at)});
                at += 16;
                continue;
            }
        } else if (word_at(cells, at) == kMfmSync && word_at(cells, at + 16) == kMfmSync &&
                   word_at(cells, at + 32) == kMfmSync) {
            marks.push_back({at + 64, byte_at(cells, at + 48)});
            at += 64;
            continue;
        }
        ++at;
    }
    return marks;
}

std::vector<std::uint8_t> bytes_at(const Cells& cells, std::size_t at, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < count && at + 16 * (k + 1) <= cells.size(); ++k)
        bytes.push_back(byte_at(cells, at + 16 * k));
    return bytes;
}

// What precedes a mark byte in its CRC: MFM's three syncs.
std::vector<std::uint8_t> crc_start(bool fm, std::uint8_t mark) {
    if (fm) return {mark};
    return {0xA1, 0xA1, 0xA1, mark};
}

// The sectors whose ID and data both hold to their CRCs, each ID followed by
// its data mark before the next ID.
TestTrack sectors_of(const Cells& cells, bool fm) {
    TestTrack track;
    const std::vector<Mark> marks = marks_of(cells, fm);
    for (std::size_t k = 0; k + 1 < marks.size(); ++k) {
        if (marks[k].mark != kIdMark || marks[k + 1].mark != kDataMark) continue;
        const std::vector<std::uint8_t> id = bytes_at(cells, marks[k].after, 6);
        if (id.size() != 6 || id[3] > 7) continue;
        std::vector<std::uint8_t> checked = crc_start(fm, kIdMark);
        checked.insert(checked.end(), id.begin(), id.begin() + 4);
        if (crc_of(checked) != (id[4] << 8 | id[5])) continue;
        const std::size_t length = std::size_t{128} << id[3];
        const std::vector<std::uint8_t> data = bytes_at(cells, marks[k + 1].after, length + 2);
        if (data.size() != length + 2) continue;
        checked = crc_start(fm, kDataMark);
        checked.insert(checked.end(), data.begin(), data.end() - 2);
        if (crc_of(checked) != (data[length] << 8 | data[length + 1])) continue;
        track.push_back({id[0], id[1], id[2], id[3], fm, Bytes(data.begin(), data.end() - 2)});
    }
    return track;
}

// The track read both ways at both cell lengths its shortest interval may
// be (one FM cell, two MFM cells): the reading that finds the most sectors.
TestTrack read_track(const std::vector<std::uint32_t>& transitions) {
    std::map<std::uint32_t, std::size_t> counts;
    for (const std::uint32_t entry : transitions) ++counts[entry & kTimeMask];
    std::uint32_t shortest = 0;
    for (const auto& [time, count] : counts)
        if (count * 100 >= transitions.size()) {
            shortest = time;
            break;
        }
    TestTrack best;
    if (shortest == 0) return best;
    for (const double cell : {double(shortest), double(shortest) / 2})
        for (const bool fm : {false, true}) {
            TestTrack read = sectors_of(cells_of(transitions, cell), fm);
            if (read.size() > best.size()) best = std::move(read);
        }
    return best;
}

#ifdef VELNOSTA_TESTS_HAVE_ZLIB
std::optional<std::vector<std::uint32_t>> inflated(const Bytes& file, std::size_t at, std::size_t packed,
                                                   std::size_t size) {
    if (at + packed > file.size() || size % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    uLongf length = uLongf(size);
    if (::uncompress(bytes.data(), &length, file.data() + at, uLong(packed)) != Z_OK || length != size)
        return std::nullopt;
    std::vector<std::uint32_t> cells(size / 4);
    for (std::size_t k = 0; k < cells.size(); ++k)
        cells[k] = std::uint32_t(bytes[4 * k]) | std::uint32_t(bytes[4 * k + 1]) << 8 |
                   std::uint32_t(bytes[4 * k + 2]) << 16 | std::uint32_t(bytes[4 * k + 3]) << 24;
    return cells;
}
#endif

}  // namespace

FloptoolReading floptool_sectors(const Bytes& file, const std::string& input_format, const std::string& directory) {
    FloptoolReading reading;
    if (!on_path("floptool")) {
        reading.why = "floptool (Debian: mame-tools) is not installed";
        return reading;
    }
#ifndef VELNOSTA_TESTS_HAVE_ZLIB
    (void)file;
    (void)input_format;
    (void)directory;
    reading.why = "zlib was not found when the tests were built: floptool's flux form cannot be read";
    return reading;
#else
    const std::string in = directory + "/floptool-in";
    const std::string flux = directory + "/floptool.mfi";
    const std::string log = directory + "/floptool.log";
    std::filesystem::remove(flux);
    write_bytes(in, file);
    if (run_program({"floptool", "flopconvert", input_format, "mfi", in, flux}, log) != 0 ||
        !std::filesystem::exists(flux)) {
        const Bytes said = read_bytes(log);
        reading.why = "floptool refused the file as " + input_format + ": " + std::string(said.begin(), said.end());
        return reading;
    }
    const Bytes mfi = read_bytes(flux);
    if (mfi.size() < kMfiTracks || !std::equal(kMfiSignature.begin(), kMfiSignature.end(), mfi.begin())) {
        reading.why = "floptool's mfi file is not of the form read here";
        return reading;
    }
    const std::uint32_t cylinders = u32_at(mfi, 16);
    const std::uint32_t heads = u32_at(mfi, 20);
    if (cylinders > 84 || heads > 2 || mfi.size() < kMfiTracks + 16 * std::size_t(cylinders) * heads) {
        reading.why = "floptool's mfi file gives " + std::to_string(cylinders) + " cylinders and " +
                      std::to_string(heads) + " heads";
        return reading;
    }
    TestDisk disk;
    for (std::size_t track = 0; track < std::size_t(cylinders) * heads; ++track) {
        const std::size_t entry = kMfiTracks + 16 * track;
        const std::uint32_t packed = u32_at(mfi, entry + 4);
        if (packed == 0) {
            disk.emplace_back();  // nothing recorded there
            continue;
        }
        const auto transitions = inflated(mfi, u32_at(mfi, entry), packed, u32_at(mfi, entry + 8));
        if (!transitions) {
            reading.why = "track " + std::to_string(track) + " of floptool's mfi file does not inflate";
            return reading;
        }
        disk.push_back(read_track(*transitions));
    }
    reading.disk = std::move(disk);
    return reading;
#endif
}

}  // namespace velnosta::testing
