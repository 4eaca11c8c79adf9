/*
 * Reads a revision 0 NFD file by pairing its fixed table of sector IDs with the sector data after
 * the header. The reader takes no data offsets from the table: it walks the entries in order and
 * keeps a running position that grows by each sector's length, and that position must finish
 * exactly at the end of the file. The records gathered on the way go to assemble_sector_dump,
 * whose result is returned unchanged.
 */
#include "imager/formats/nfd.h"

#include <algorithm>

#include "imager/formats/sector_dump.h"

namespace velnosta::imager::formats {

namespace {

constexpr std::string_view kSignature = "T98FDDIMAGE.";
// The length is given because the text contains a zero byte; built from the literal alone, the
// view would stop at 14 characters and leave that byte untested.
constexpr std::string_view kRevision0 = std::string_view("T98FDDIMAGE.R0\0", 15);
constexpr std::size_t kHeaderSizeOffset = 0x110;
constexpr std::size_t kHeadsOffset = 0x115;
constexpr std::size_t kIdTableOffset = 0x120;
constexpr std::size_t kTracks = 163;
constexpr std::size_t kIdsPerTrack = 26;
constexpr std::size_t kIdBytes = 16;
// Comes to 288 + 163 * 26 * 16 = 68096 bytes. read_nfd requires the file to reach this far, which
// keeps each table read in bounds.
constexpr std::size_t kIdTableEnd = kIdTableOffset + kTracks * kIdsPerTrack * kIdBytes;
constexpr std::uint8_t kUnusedId = 0xFF;  // in the cylinder byte of an entry without a sector
constexpr int kHeads = 2;

bool starts_with(Bytes file, std::string_view text) {
    return file.size() >= text.size() && std::equal(text.begin(), text.end(), file.begin());
}

}  // namespace

bool has_nfd_header(Bytes file) { return starts_with(file, kSignature); }

ReadResult read_nfd(Bytes file) {
    if (!has_nfd_header(file)) return refuse(ImageFault::bad_header, "NFD: no NFD header");
    // Tested after the shorter signature, so that another revision is reported as such and not as
    // a missing header.
    if (!starts_with(file, kRevision0))
        return refuse(ImageFault::unknown_format, "NFD: only revision 0 (T98FDDIMAGE.R0) can be read");
    if (file.size() < kIdTableEnd) return refuse(ImageFault::past_end, "NFD: the file ends inside its header");
    const std::uint32_t header_size = u32_at(file, kHeaderSizeOffset);
    if (header_size < kIdTableEnd)
        return refuse(ImageFault::bad_header, "NFD: a header size of " + std::to_string(header_size) +
                                                  " bytes is smaller than its sector table");
    if (header_size > file.size())
        return refuse(ImageFault::past_end, "NFD: the header size " + std::to_string(header_size) +
                                                " runs past the end of the file (" + std::to_string(file.size()) +
                                                " bytes)");
    if (file[kHeadsOffset] != kHeads)
        return refuse(ImageFault::unsupported_geometry,
                      "NFD: the header gives " + std::to_string(file[kHeadsOffset]) +
                          " as the number of heads; only two-sided disks can be written");

    std::vector<SectorRecord> sectors;
    // Data starts where the header says it ends, which may be later than the end of the table;
    // bytes in between are skipped.
    std::size_t at = header_size;
    for (std::size_t track = 0; track < kTracks; ++track) {
        for (std::size_t k = 0; k < kIdsPerTrack; ++k) {
            const Bytes id = file.subspan(kIdTableOffset + (track * kIdsPerTrack + k) * kIdBytes, kIdBytes);
            // An unused entry has no data in the file, so `at` stays put, and the rest of the
            // track's entries are still examined.
            if (id[0] == kUnusedId) continue;
            const std::uint8_t size_code = id[3];
            const std::uint8_t mfm = id[4];
            if (mfm > 1)
                return refuse(ImageFault::bad_header,
                              "NFD: track " + std::to_string(track) + " has an unknown MFM flag " + hex(mfm));
            // Larger codes are refused below; cap the length so the sum stays small.
            const std::size_t length = std::size_t{128} << std::min<std::uint8_t>(size_code, 8);
            // Size code 3 gives 128 << 3 = 1024 bytes. A code of 200 counts as 8, so 32768 bytes,
            // where shifting by 200 would be undefined.
            if (!fits(at, length, file.size()))
                return refuse(ImageFault::past_end, "NFD: the sectors run past the end of the file");
            sectors.push_back({int(track), id[0], id[1], id[2], size_code, mfm == 1, id[5] != 0, id[6] != 0,
                               file.subspan(at, length)});
            at += length;
        }
    }
    // Each sector was checked to fit before `at` moved past it, so `at` cannot exceed the file's
    // size and the subtraction below cannot wrap.
    if (at != file.size())
        return refuse(ImageFault::size_mismatch,
                      "NFD: " + std::to_string(file.size() - at) + " bytes follow the last sector");
    return assemble_sector_dump("NFD", kHeads, sectors);
}

}  // namespace velnosta::imager::formats
