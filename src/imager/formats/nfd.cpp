/*
 * Reads NFD images of revisions 0 and 1 by walking the sector IDs in the header and cutting each
 * sector's data from the bytes after it. Positions are not read from the IDs: both revisions keep
 * a running one that starts at the header's end and grows by each sector's length, so the IDs must
 * be visited in file order. The collected records go to assemble_sectors, which yields a uniform
 * image or one laid out track by track. The device addresses gathered alongside name the medium of
 * the latter, and in revision 1 also vet the former.
 */
#include "imager/formats/nfd.h"

#include <algorithm>

#include "imager/formats/sector_dump.h"
#include "imager/formats/track_layout.h"

namespace velnosta::imager::formats {

namespace {

constexpr std::string_view kSignature = "T98FDDIMAGE.";
// The length is given because a zero byte belongs to the mark: 14 characters and the zero make 15,
// while a view built from the pointer alone would stop at 14.
constexpr std::string_view kRevision0 = std::string_view("T98FDDIMAGE.R0\0", 15);
constexpr std::string_view kRevision1 = std::string_view("T98FDDIMAGE.R1\0", 15);
constexpr std::size_t kHeaderSizeOffset = 0x110;
constexpr std::size_t kHeadsOffset = 0x115;
constexpr std::size_t kIdBytes = 16;
constexpr int kHeads = 2;

// Revision 0: a fixed table of IDs.
constexpr std::size_t kIdTableOffset = 0x120;
constexpr std::size_t kTracks = 163;
constexpr std::size_t kIdsPerTrack = 26;
// 288 + 163 * 26 * 16 = 68096, the least size a revision 0 header may give.
constexpr std::size_t kIdTableEnd = kIdTableOffset + kTracks * kIdsPerTrack * kIdBytes;
constexpr std::uint8_t kUnusedId = 0xFF;  // in the cylinder byte of an entry without a sector

// Revision 1: the offset of each track's block of IDs, then of the extra data.
constexpr std::size_t kBlockTableOffset = 0x120;
constexpr std::size_t kBlockTracks = 164;
constexpr std::size_t kExtraDataOffset = kBlockTableOffset + 4 * kBlockTracks;  // 0x3B0
// 0x3B0 + 4 = 948: the least size of a revision 1 header, and the lowest offset at which a track's
// block of IDs may start.
constexpr std::size_t kFixedFieldsEnd = kExtraDataOffset + 4;
constexpr std::size_t kBlockHeadBytes = 16;  // sectors, special entries, 12 reserved
constexpr std::size_t kRetryCountOffset = 10;
constexpr std::size_t kPdaOffset = 11;
// Revision 0 keeps the address one byte earlier than revision 1, which has the retry count there;
// swapping the two offsets would read one for the other.
constexpr std::size_t kRevision0PdaOffset = 10;

// The PDA (device address) each sector's ID names, the disks it may hold and
// the medium of a disk laid out track by track.
struct DeviceAddress {
    std::uint8_t code;
    std::string_view geometries[2];
    std::string_view medium;
};
constexpr DeviceAddress kDeviceAddresses[] = {
    {0x90, {"2HD", "2HC"}, "2HD"},
    {0x00, {"2HD", "2HC"}, "2HD"},  // as one reader takes it
    {0x30, {"1.44MB"}, "1.44MB"},
    {0x10, {"2DD640", "2DD720"}, "2DD"},
};

const DeviceAddress* device_address(std::uint8_t code) {
    const auto* found = std::find_if(std::begin(kDeviceAddresses), std::end(kDeviceAddresses),
                                     [&](const DeviceAddress& a) { return a.code == code; });
    return found == std::end(kDeviceAddresses) ? nullptr : found;
}

ReadResult unknown_address(std::uint8_t code) {
    return refuse(ImageFault::unknown_media,
                  say(N_("NFD: a sector names the unknown device address %1$s"), {hex(code)}));
}

ReadResult unknown_mfm_flag(const Said& where, std::uint8_t flag) {
    return refuse(ImageFault::bad_header, say(N_("%1$s has an unknown MFM flag %2$s"), {where, hex(flag)}));
}

ReadResult sectors_past_end() {
    return refuse(ImageFault::past_end, say(N_("NFD: the sectors run past the end of the file")));
}

ReadResult bytes_after_the_last_sector(std::size_t bytes) {
    return refuse(ImageFault::size_mismatch,
                  say(N_("NFD: %1$s bytes follow the last sector"), {std::to_string(bytes)}));
}

// A disk laid out track by track is on the medium its sectors' device
// addresses name, all of them one.
ReadResult accept_by_device_addresses(DiskImage image, const std::vector<std::uint8_t>& addresses,
                                      const ReadAs& read_as) {
    // Stays null until the first sector; `addresses` must not be empty, since the medium is taken
    // through this pointer after the loop.
    const DeviceAddress* first = nullptr;
    for (std::uint8_t code : addresses) {
        const DeviceAddress* address = device_address(code);
        if (address == nullptr) return unknown_address(code);
        if (first == nullptr) first = address;
        // The media are compared, not the codes, so 0x90 and 0x00 may mix as both mean 2HD, while
        // 0x90 with 0x30 is refused.
        if (address->medium != first->medium)
            return refuse(ImageFault::bad_header,
                          say(N_("NFD: its sectors name the device addresses %1$s and %2$s, of two kinds of disk"),
                              {hex(first->code), hex(code)}));
    }
    return accept_track_by_track("NFD", std::move(image), first->medium, read_as);
}

bool starts_with(Bytes file, std::string_view text) {
    return file.size() >= text.size() && std::equal(text.begin(), text.end(), file.begin());
}

// The fields both revisions share: the header's size, within the file and no
// smaller than `fields_end`, and two heads.
ReadResult check_header(Bytes file, std::size_t fields_end, std::uint32_t& header_size) {
    // Both callers pass a `fields_end` beyond the header fields read below, so this one test keeps
    // those reads inside the file.
    if (file.size() < fields_end) return refuse(ImageFault::past_end, say(N_("NFD: the file ends inside its header")));
    header_size = u32_at(file, kHeaderSizeOffset);
    if (header_size < fields_end)
        return refuse(ImageFault::bad_header,
                      say(N_("NFD: a header size of %1$s bytes is smaller than its sector table"),
                          {std::to_string(header_size)}));
    if (header_size > file.size())
        return refuse(ImageFault::past_end,
                      say(N_("NFD: the header size %1$s runs past the end of the file (%2$s bytes)"),
                          {std::to_string(header_size), std::to_string(file.size())}));
    if (file[kHeadsOffset] != kHeads)
        return refuse(ImageFault::unsupported_geometry,
                      say(N_("NFD: the header gives %1$s as the number of heads; only two-sided disks can be written"),
                          {std::to_string(file[kHeadsOffset])}));
    // No fault, but no image either: callers have to test `fault`, not `image`, to tell a good
    // header.
    return {};
}

// Larger codes are refused when the disk is assembled; cap the length so the sum stays small.
std::size_t sector_length(std::uint8_t size_code) { return std::size_t{128} << std::min<std::uint8_t>(size_code, 8); }

// Follows the block table to each track's IDs, records their sectors, then settles where the data
// end before assembling the disk. Bounds are checked level by level: fixed fields, block head,
// list of IDs, sector data.
ReadResult read_revision_1(Bytes file) {
    std::uint32_t header_size = 0;
    if (ReadResult fault = check_header(file, kFixedFieldsEnd, header_size); fault.fault != ImageFault::none)
        return fault;
    std::vector<SectorRecord> sectors;
    std::vector<std::uint8_t> addresses;  // each sector's PDA
    std::size_t at = header_size;
    for (std::size_t track = 0; track < kBlockTracks; ++track) {
        const std::uint32_t block = u32_at(file, kBlockTableOffset + 4 * track);
        if (block == 0) continue;
        // What follows names the track: "NFD: track 3 has its IDs at ...".
        const Said where = say(N_("NFD: track %1$s"), {std::to_string(track)});
        // The block must lie after the fixed fields and inside the header, not merely the file:
        // with a header of 2000 bytes, a block at 1990 leaves 10 of the 16 bytes its head needs
        // and is refused.
        if (block < kFixedFieldsEnd || !fits(block, kBlockHeadBytes, header_size))
            return refuse(ImageFault::bad_header, say(N_("%1$s has its IDs at %2$s, outside the header's %3$s bytes"),
                                                      {where, std::to_string(block), std::to_string(header_size)}));
        const std::size_t count = u16_at(file, block);
        const std::size_t special = u16_at(file, block + 2);
        if (special != 0)
            return refuse(ImageFault::uncertain_media,
                          say(N_("%1$s holds %2$s special entries, which readers do not agree on: only plain sectors "
                                 "can be written"),
                              {where, std::to_string(special)}));
        // The count is 16 bits wide, so the product is at most 65535 * 16 = 1048560 and cannot
        // overflow. Once this holds, the loop can cut out the IDs without further checks.
        if (!fits(block + kBlockHeadBytes, count * kIdBytes, header_size))
            return refuse(ImageFault::bad_header, say(N_("%1$s has IDs that run past the end of the header"), {where}));
        for (std::size_t k = 0; k < count; ++k) {
            const Bytes id = file.subspan(block + kBlockHeadBytes + k * kIdBytes, kIdBytes);
            const std::uint8_t mfm = id[4];
            if (mfm > 1) return unknown_mfm_flag(where, mfm);
            // Copies of uncertain size would put the position of every later sector in doubt, as
            // each follows from the running sum.
            if (id[kRetryCountOffset] != 0)
                return refuse(ImageFault::uncertain_media,
                              say(N_("%1$s sector %2$s has %3$s retry copies, which readers do not size alike: only "
                                     "plain sectors can be written"),
                                  {where, std::to_string(id[2]), std::to_string(id[kRetryCountOffset])}));
            const std::size_t length = sector_length(id[3]);
            if (!fits(at, length, file.size())) return sectors_past_end();
            sectors.push_back(
                {int(track), id[0], id[1], id[2], id[3], mfm == 1, id[5] != 0, id[6] != 0, file.subspan(at, length)});
            addresses.push_back(id[kPdaOffset]);
            // Moves on by the capped length: size code 3 gives 128 << 3 = 1024 bytes, and codes
            // from 8 up give 32768.
            at += length;
        }
    }
    // Extra data may follow the last sector; it is no part of the disk.
    const std::uint32_t extra = u32_at(file, kExtraDataOffset);
    // A nonzero offset has to equal the end of the sectors, and what lies from there on goes
    // unread; with 0 the file must end at that very byte.
    if (extra != 0 && extra != at)
        return refuse(ImageFault::bad_header,
                      say(N_("NFD: the extra data is placed at %1$s, not where the sectors end (%2$s)"),
                          {std::to_string(extra), std::to_string(at)}));
    if (extra == 0 && at != file.size()) return bytes_after_the_last_sector(file.size() - at);

    ReadResult result = assemble_sectors("NFD", kHeads, sectors);
    if (!result.image) return result;
    if (result.image->per_track())
        return accept_by_device_addresses(std::move(*result.image), addresses,
                                          [](const Said& layout) { return say(N_("read as NFD r1: %1$s"), {layout}); });
    const std::string_view geometry = result.image->geometry.name;
    // On a uniform disk each address must list the geometry found: 0x10 goes with 2DD640 or
    // 2DD720, while 0x30 on a 2HD disk is refused.
    for (std::uint8_t code : addresses) {
        const DeviceAddress* address = device_address(code);
        if (address == nullptr) return unknown_address(code);
        if (std::find(std::begin(address->geometries), std::end(address->geometries), geometry) ==
            std::end(address->geometries))
            return refuse(ImageFault::bad_header,
                          say(N_("NFD: a sector names the device address %1$s, which does not hold a %2$s disk"),
                              {hex(code), std::string(geometry)}));
    }
    result.image->read_as = say(N_("read as NFD r1"));
    return result;
}

}  // namespace

// Tests only the part the revisions share, so a file of another revision still counts as NFD, and
// read_nfd refuses it by its revision.
bool has_nfd_header(Bytes file) { return starts_with(file, kSignature); }

ReadResult read_nfd(Bytes file) {
    if (!has_nfd_header(file)) return refuse(ImageFault::bad_header, say(N_("NFD: no NFD header")));
    if (starts_with(file, kRevision1)) return read_revision_1(file);
    if (!starts_with(file, kRevision0))
        return refuse(ImageFault::unknown_format,
                      say(N_("NFD: only revisions 0 and 1 (T98FDDIMAGE.R0, T98FDDIMAGE.R1) can be read")));
    std::uint32_t header_size = 0;
    // With the header known to reach 68096, the last ID (track 162, entry 25) ends exactly there,
    // at 288 + 4238 * 16, so no ID below needs its own bounds check.
    if (ReadResult fault = check_header(file, kIdTableEnd, header_size); fault.fault != ImageFault::none) return fault;

    std::vector<SectorRecord> sectors;
    std::vector<std::uint8_t> addresses;  // each sector's PDA: a disk laid out track by track goes by them
    std::size_t at = header_size;
    for (std::size_t track = 0; track < kTracks; ++track) {
        for (std::size_t k = 0; k < kIdsPerTrack; ++k) {
            const Bytes id = file.subspan(kIdTableOffset + (track * kIdsPerTrack + k) * kIdBytes, kIdBytes);
            // An unused entry takes up no data and does not end the track: used ones may follow
            // it, so the walk goes on.
            if (id[0] == kUnusedId) continue;
            const std::uint8_t size_code = id[3];
            const std::uint8_t mfm = id[4];
            if (mfm > 1) return unknown_mfm_flag(say(N_("NFD: track %1$s"), {std::to_string(track)}), mfm);
            const std::size_t length = sector_length(size_code);
            if (!fits(at, length, file.size())) return sectors_past_end();
            sectors.push_back({int(track), id[0], id[1], id[2], size_code, mfm == 1, id[5] != 0, id[6] != 0,
                               file.subspan(at, length)});
            addresses.push_back(id[kRevision0PdaOffset]);
            at += length;
        }
    }
    if (at != file.size()) return bytes_after_the_last_sector(file.size() - at);
    ReadResult result = assemble_sectors("NFD", kHeads, sectors);
    if (result.image && result.image->per_track())
        return accept_by_device_addresses(std::move(*result.image), addresses,
                                          [](const Said& layout) { return say(N_("read as NFD r0: %1$s"), {layout}); });
    // A uniform disk is accepted here whatever device addresses its sectors name, unlike in
    // revision 1; a refusal passes on as it is.
    if (result.image) result.image->read_as = say(N_("read as NFD r0"));
    return result;
}

}  // namespace velnosta::imager::formats
