// The image readers over real disk images: a FAT12 disk made by mtools,
// wrapped in each header format by the writers below (FDI's is in the test
// support), read back whole and compared with what MAME's floptool, a reader
// with code of its own, makes of the same files, then written through the
// imaging program onto a drive file. Broken files are refused, each with its
// own cause.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "imager/formats/disk_image.h"
#include "imager/formats/image_bytes.h"
#include "imager/imager.h"
#include "support/disk_images.h"
#include "support/loop_device.h"
#include "support/outcome_words.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace velnosta::imager {
namespace {

namespace fs = std::filesystem;
using velnosta::testing::Bytes;
using velnosta::testing::fdi;
using velnosta::testing::kDiskFormats;
using velnosta::testing::on_path;
using velnosta::testing::pattern;
using velnosta::testing::put_u16;
using velnosta::testing::put_u32;
using velnosta::testing::read_bytes;
using velnosta::testing::run_program;
using velnosta::testing::TempDir;
using velnosta::testing::write_bytes;

using formats::geometry_named;
// The four lookups are functions rather than constants, so a table entry or writer asks for its
// geometry only when a test runs, not while static objects are still being set up.
const Geometry& k2HD() { return geometry_named("2HD"); }
const Geometry& k2HC() { return geometry_named("2HC"); }
const Geometry& k144() { return geometry_named("1.44MB"); }
const Geometry& k2HS() { return geometry_named("2HS"); }

// The writers below expect each of these as a whole dump, tracks in order and sectors in order
// inside each track. Data for sector r of track t is thus found by arithmetic alone: t times the
// track size plus r - 1 times the sector size.
struct Disks {
    // That makes 1261568 bytes in 154 tracks of 8192, the numbers the expected DCP messages
    // further down are built from.
    Bytes hd;             // 2HD, 77 x 2 x 8 x 1024
    Bytes hd_2hc;         // 2HC, 80 x 2 x 15 x 512
    Bytes hd_144;         // 1.44 MB, 80 x 2 x 18 x 512
    Bytes hd_9;           // 77 x 2 x 9 x 1024 (HD9)
    Bytes hd_2hs;         // 2HS, 80 x 2 x 9 x 1024
    Bytes dd_640;         // 2DD, 80 x 2 x 8 x 512
    Bytes dd_720;         // 2DD, 80 x 2 x 9 x 512
    Bytes hd_blank_boot;  // the 2HD disk with a first sector of zeros
    Bytes hd_dcp_like;    // the 2HD disk whose first bytes read as a DCP header
    // Shown when a track differs, so that a failure tells which set of disks was in use.
    std::string how;      // how they were made
};

// ---- Writers of the header formats (tests only) --------------------------------

void append(Bytes& to, const Bytes& from, std::size_t at, std::size_t length) {
    // The range at to at + length must lie inside the source, since iterators are not checked.
    // Source and destination must be different vectors: inserting a vector's own range into itself
    // is undefined.
    to.insert(to.end(), from.begin() + std::ptrdiff_t(at), from.begin() + std::ptrdiff_t(at + length));
}

// Tracks are numbered cylinder * heads + head, so a 2HD disk has 0 to 153. The function also
// serves as the table's "stored" column, where it is called with the geometry of the entry.
std::set<int> all_tracks(const Geometry& g) {
    std::set<int> tracks;
    for (int t = 0; t < g.tracks(); ++t) tracks.insert(t);
    return tracks;
}

// Builds the media byte, the track map from byte 1, the all-cylinders byte at 0xA1, then the data.
// The data offset must be at least 0xA2, or the byte at 0xA1 would lie outside the vector. Nothing
// checks that media, map and flag agree, which lets the broken entries contradict themselves.
Bytes dcp(const Bytes& dump, const Geometry& g, std::uint8_t media, std::size_t data_offset,
          const std::set<int>& stored, std::uint8_t all_cylinders) {
    Bytes file(data_offset, 0);
    file[0] = media;
    // Track t has its map byte at 1 + t, so 160 tracks fill bytes 1 to 0xA0 and end just before
    // the flag at 0xA1.
    for (int track : stored) file[1 + std::size_t(track)] = 1;
    file[0xA1] = all_cylinders;
    // A std::set is walked in rising order, so tracks are stored by number, with no gap for those
    // left out. Every third track of a 2HD disk gives 52 * 8192 + 162 = 426146 bytes.
    for (int track : stored) append(file, dump, std::size_t(track) * g.track_bytes(), g.track_bytes());
    return file;
}

// The map marks each track of the geometry as stored and the whole dump follows the 256-byte
// header, so the file is always 256 bytes longer than the disk.
Bytes dim(const Bytes& dump, const Geometry& g, std::uint8_t media) {
    Bytes file(0x100, 0);
    file[0] = media;
    for (int track = 0; track < g.tracks(); ++track) file[1 + std::size_t(track)] = 1;
    // The two spaces at the end belong to the signature, which fills 13 bytes from 0xAB to 0xB7.
    const std::string_view signature = "DIFC HEADER  ";
    std::copy(signature.begin(), signature.end(), file.begin() + 0xAB);
    file.insert(file.end(), dump.begin(), dump.end());
    return file;
}

// Sector numbers in the order a track holds them.
using SectorOrder = std::vector<int>;
// Sector numbers start at 1, so a 2HD track gives 1 to 8. An order handed to d88() should name
// each sector once, because the IDs state the geometry's sector count and not the length of the
// list.
SectorOrder in_order(const Geometry& g) {
    SectorOrder order;
    for (int r = 1; r <= g.sectors; ++r) order.push_back(r);
    return order;
}

// 0x20 bytes of fixed fields and 164 track offsets of 4 bytes: 32 + 656 = 688. With 160 offsets
// the same sum gives 672, the 0x2A0 of the older table.
constexpr std::size_t kD88Header = 0x2B0;
constexpr std::size_t kD88SectorHeader = 16;

// The variants of D88 that older and other tools write.
struct D88Variant {
    std::size_t header_bytes = kD88Header;  // 0x2A0: the older 160-entry table
    std::uint8_t density = 0x00;            // 0x01 as some tools write MFM
    bool unused_at_end = false;             // unused entries point at the disk's end, not 0
    bool last_track_first = false;          // the tracks stored from the last to the first
};

// Appends the tracks one after another and fills in the offset table as it goes, since a track's
// place is known only when the tracks before it are in the file. Each sector is a 16-byte ID
// followed at once by its data.
Bytes d88(const Bytes& dump, const Geometry& g, std::uint8_t media, const SectorOrder& order,
          const D88Variant& variant = {}) {
    Bytes file(variant.header_bytes, 0);
    const std::string_view name = "VELNOSTA TEST";
    std::copy(name.begin(), name.end(), file.begin());
    file[0x1B] = media;
    // The size code counts doublings from 128 bytes: 1024 has 10 trailing zero bits, which gives
    // 3, and 512 has 9, which gives 2. This needs a sector size that is a power of two.
    const auto size_code = std::uint8_t(std::countr_zero(unsigned(g.sector_bytes)) - 7);
    for (int k = 0; k < g.tracks(); ++k) {
        // Only the storage order turns round. With 154 tracks, k = 0 writes track 153 first, yet
        // its offset still goes into entry 153 and its IDs still name cylinder 76, head 1.
        const int track = variant.last_track_first ? g.tracks() - 1 - k : k;
        // Must come before the sectors are appended: the file's present size is where this track's
        // first ID will start.
        put_u32(file, 0x20 + 4 * std::size_t(track), std::uint32_t(file.size()));
        for (int r : order) {
            Bytes id(kD88SectorHeader, 0);
            id[0] = std::uint8_t(track / g.heads);
            id[1] = std::uint8_t(track % g.heads);
            id[2] = std::uint8_t(r);
            id[3] = size_code;
            // Each ID repeats the sector count of its track, so a test can make one ID disagree
            // with the others.
            put_u16(id, 4, unsigned(g.sectors));
            id[6] = variant.density;
            put_u16(id, 14, unsigned(g.sector_bytes));
            file.insert(file.end(), id.begin(), id.end());
            // The data is picked by sector number, not by position in the order, so an ID and its
            // data move together. In the interleaved 2HD case sector 5 comes second in the file
            // and takes its bytes from 4096 into the track.
            append(file, dump, std::size_t(track) * g.track_bytes() + std::size_t(r - 1) * std::size_t(g.sector_bytes),
                   std::size_t(g.sector_bytes));
        }
    }
    // The disk's size covers header, IDs and data, so it can be set only after the last track is
    // in.
    put_u32(file, 0x1C, std::uint32_t(file.size()));
    // 164 entries for the 0x2B0 header and 160 for 0x2A0. A 2HD disk uses the first 154 of them,
    // and the rest stay 0 unless the variant points them at the end.
    const std::size_t entries = (variant.header_bytes - 0x20) / 4;
    if (variant.unused_at_end)
        for (std::size_t track = std::size_t(g.tracks()); track < entries; ++track)
            put_u32(file, 0x20 + 4 * track, std::uint32_t(file.size()));
    return file;
}
// Where the ID of the k-th sector of a track starts in a 2HD D88 file of d88().
std::size_t d88_id(int track, int k) {
    // Holds only for the default header, tracks stored in rising order and eight sectors of 1024
    // bytes. For track 3 and k = 2 it gives 688 + 26 * 1040 = 27728. Here k is a position from 0,
    // not a sector number.
    return kD88Header + (std::size_t(track) * 8 + std::size_t(k)) * (kD88SectorHeader + 1024);
}

// The ID table has 163 tracks of 26 slots of 16 bytes, 67808 bytes in all. From 0x120 it ends at
// 0x10A00, and 16 more bytes complete the header at 0x10A10.
constexpr std::size_t kNfdIds = 0x120;
constexpr std::size_t kNfdHeader = 0x10A10;

// Revision 0 has a header of fixed size whatever the disk: each possible slot is written, used or
// not, and the plain dump follows. Sector k of a track is numbered k + 1, so the dump's own order
// already matches the IDs.
Bytes nfd(const Bytes& dump, const Geometry& g) {
    Bytes file(kNfdHeader, 0);
    // The length is given because the zero byte is part of the signature. Without it the view
    // would end before that byte and hold 14 characters.
    const std::string_view signature("T98FDDIMAGE.R0\0", 15);
    std::copy(signature.begin(), signature.end(), file.begin());
    put_u32(file, 0x110, std::uint32_t(kNfdHeader));
    file[0x115] = std::uint8_t(g.heads);
    const auto size_code = std::uint8_t(std::countr_zero(unsigned(g.sector_bytes)) - 7);
    for (int track = 0; track < 163; ++track)
        for (int k = 0; k < 26; ++k) {
            // This pointer into the vector stays valid because the file does not grow until the
            // loops are done; the dump is inserted only afterwards.
            std::uint8_t* id = &file[kNfdIds + (std::size_t(track) * 26 + std::size_t(k)) * 16];
            if (track >= g.tracks() || k >= g.sectors) {
                // Four bytes of 0xFF mark a slot as unused. A 2HD disk uses 8 of the 26 slots in
                // tracks 0 to 153 and none in tracks 154 to 162.
                std::fill_n(id, 4, 0xFF);
                continue;
            }
            // Cylinder, head, sector number, size code and 1 for MFM; the entry that sets the
            // fifth byte to 0 expects a mixed recording. The other 11 bytes stay 0, which leaves
            // no deleted mark and no error status.
            const std::uint8_t fields[] = {std::uint8_t(track / g.heads), std::uint8_t(track % g.heads),
                                           std::uint8_t(k + 1), size_code, 1};
            std::copy(std::begin(fields), std::end(fields), id);
        }
    file.insert(file.end(), dump.begin(), dump.end());
    return file;
}
// Independent of the geometry, as each track has 26 slots even when the disk uses fewer. Track 7,
// k = 1 is at 288 + 183 * 16 = 3216.
std::size_t nfd_id(int track, int k) { return kNfdIds + (std::size_t(track) * 26 + std::size_t(k)) * 16; }

// NFD revision 1: a block of IDs per track after the fixed fields, the
// sectors in track order after the header.
constexpr std::size_t kNfdR1Blocks = 0x3C0;
// The defaults describe a plain disk. -1 is no track number, so neither special case matches
// unless a test names a track.
struct NfdR1Variant {
    // Has to suit the disk: 0x90 goes with 2HD and 2HC here and 0x30 with 1.44 MB, 0x00 is
    // accepted for 2HD, and 0x30 on a 2HD disk is refused.
    std::uint8_t pda = 0x90;
    int retry_copy_track = -1;  // the first sector of this track has one retry copy
    int special_track = -1;     // this track holds one special entry
};

// Unlike revision 0, the header's size follows the disk. It is allocated whole first, then the
// loop fills one block per track inside it and appends the sectors behind it.
Bytes nfd_r1(const Bytes& dump, const Geometry& g, const NfdR1Variant& variant = {}) {
    // Each block has room for one special entry after its IDs.
    const std::size_t block_bytes = 16 + std::size_t(g.sectors) * 16 + 16;
    // For 2HD a block is 16 + 8 * 16 + 16 = 160 bytes, so the header takes 960 + 154 * 160 = 25600
    // bytes.
    const std::size_t header_bytes = kNfdR1Blocks + std::size_t(g.tracks()) * block_bytes;
    Bytes file(header_bytes, 0);
    const std::string_view signature("T98FDDIMAGE.R1\0", 15);
    std::copy(signature.begin(), signature.end(), file.begin());
    const std::string_view comment = "VELNOSTA TEST";
    std::copy(comment.begin(), comment.end(), file.begin() + 0x10);
    put_u32(file, 0x110, std::uint32_t(header_bytes));
    file[0x115] = std::uint8_t(g.heads);
    const auto size_code = std::uint8_t(std::countr_zero(unsigned(g.sector_bytes)) - 7);
    std::size_t block = kNfdR1Blocks;
    for (int track = 0; track < g.tracks(); ++track) {
        put_u32(file, 0x120 + 4 * std::size_t(track), std::uint32_t(block));
        put_u16(file, block, unsigned(g.sectors));
        // Only the count is set. The entry it speaks of is the 16 zero bytes left at the end of
        // the block, so the offsets of the other blocks do not change.
        if (track == variant.special_track) put_u16(file, block + 2, 1);
        for (int k = 0; k < g.sectors; ++k) {
            // Byte 10 counts the retry copies and byte 11 is the device address. The first five
            // bytes mean the same as in revision 0.
            const std::uint8_t fields[] = {std::uint8_t(track / g.heads),
                                           std::uint8_t(track % g.heads),
                                           std::uint8_t(k + 1),
                                           size_code,
                                           1,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           std::uint8_t(track == variant.retry_copy_track && k == 0 ? 1 : 0),
                                           variant.pda};
            // The iterator is taken anew for each sector because the append below can move the
            // vector's storage. An iterator kept from before the loop would then dangle.
            std::copy(std::begin(fields), std::end(fields), file.begin() + std::ptrdiff_t(block + 16 + 16 * k));
            append(file, dump, std::size_t(track) * g.track_bytes() + std::size_t(k) * std::size_t(g.sector_bytes),
                   std::size_t(g.sector_bytes));
            // The copy lies right after the sector it repeats, so the data of the sectors behind
            // it moves by one sector's length. The count applies only to k = 0, which is why the
            // start of the track is the right source.
            if (fields[10] != 0) append(file, dump, std::size_t(track) * g.track_bytes(), std::size_t(g.sector_bytes));
        }
        // Steps over the unused special entry too, and must match the size the header was
        // allocated with.
        block += block_bytes;
    }
    return file;
}

// The file comes by value, so the caller's disk stays as it was. Bytes are overwritten and never
// added: the patch must end inside the file, and the file keeps its size.
Bytes patched(Bytes file, std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + std::ptrdiff_t(at));
    return file;
}
// Same as patched(), for a 32-bit field such as a size or an offset.
Bytes with_u32(Bytes file, std::size_t at, std::uint32_t value) {
    put_u32(file, at, value);
    return file;
}
// The drop must not exceed the file's size; the unsigned subtraction would wrap to a huge number
// and resize would throw.
Bytes cut(Bytes file, std::size_t drop) {
    file.resize(file.size() - drop);
    return file;
}
Bytes extended(Bytes file, const Bytes& more) {
    file.insert(file.end(), more.begin(), more.end());
    return file;
}

// Three is odd, so the stored tracks fall on both heads: 0 is cylinder 0 head 0, 3 is cylinder 1
// head 1. For 2HD the last is 153, the disk's final track, and there are 52 in all.
std::set<int> every_third_track(const Geometry& g) {
    std::set<int> tracks;
    for (int t = 0; t < g.tracks(); t += 3) tracks.insert(t);
    return tracks;
}

// ---- Good images ---------------------------------------------------------------------

// How floptool is asked for a second opinion on a good image.
enum class Floptool {
    compare,               // its sectors of the stored tracks must be ours
    stored_tracks_packed,  // it lays the stored tracks on tracks 0, 1, ...: compared in that order
    identify_only,         // it names the format but cannot convert the disk
    not_applicable,        // it does not know this variant of the layout
};

// An entry holds how to build a file, not the file itself. The table can therefore be set up
// before the disks are read, and each test builds only the file it needs.
struct GoodImage {
    const char* name;
    // Called by the tests with the shared disks, anew for each test.
    std::function<Bytes(const Disks&)> make;
    std::string_view format;
    std::string_view geometry;
    // A pointer to a member, resolved against the shared disks only when the test runs. It names
    // the sectors expected in the result, whatever header the file has.
    Bytes Disks::*disk;  // the disk it is made from
    // Gives the tracks expected to be marked as stored. The rest must read back as blank sectors.
    std::function<std::set<int>(const Geometry&)> stored;
    // Used in two ways: as the input format of a conversion, and as the text to look for in what
    // floptool says when it can only identify.
    const char* floptool_format;  // its input format
    Floptool floptool;
    const char* why;  // for the cases that do not compare
};

// Each entry runs through three tests: the read against the source disk, floptool's opinion, and a
// write onto a drive file. A new variant needs only a line here.
const GoodImage kGoodImages[] = {
    {"raw_2HD", [](const Disks& d) { return d.hd; }, "raw", "2HD", &Disks::hd, all_tracks, "pc98", Floptool::compare,
     ""},
    // A first sector of zeros, as a disk without a boot sector has, is no header.
    {"raw_blank_first_sector", [](const Disks& d) { return d.hd_blank_boot; }, "raw", "2HD", &Disks::hd_blank_boot,
     all_tracks, "pc98", Floptool::compare, ""},
    {"raw_144", [](const Disks& d) { return d.hd_144; }, "raw", "1.44MB", &Disks::hd_144, all_tracks, "pc",
     Floptool::compare, ""},
    // A data disk whose first sector begins with a small byte and zeros looks like a DCP header; its size decides.
    {"raw_that_looks_like_dcp", [](const Disks& d) { return d.hd_dcp_like; }, "raw", "2HD", &Disks::hd_dcp_like,
     all_tracks, "pc98", Floptool::compare, ""},
    {"raw_2HC", [](const Disks& d) { return d.hd_2hc; }, "raw", "2HC", &Disks::hd_2hc, all_tracks, "pc98",
     Floptool::compare, ""},
    {"raw_2DD720", [](const Disks& d) { return d.dd_720; }, "raw", "2DD720", &Disks::dd_720, all_tracks, "pc",
     Floptool::compare, ""},
    {"raw_2DD640", [](const Disks& d) { return d.dd_640; }, "raw", "2DD640", &Disks::dd_640, all_tracks, "pc98",
     Floptool::not_applicable, "floptool's pc98 and pc readers know no 80 x 2 x 8 x 512 dump"},
    {"raw_2HD9", [](const Disks& d) { return d.hd_9; }, "raw", "2HD9", &Disks::hd_9, all_tracks, "pc98",
     Floptool::not_applicable, "floptool's pc98 reader knows no 77 x 2 x 9 x 1024 dump"},
    {"fdi_2HD", [](const Disks& d) { return fdi(d.hd, k2HD(), 0x90); }, "FDI", "2HD", &Disks::hd, all_tracks,
     "pc98_fdi", Floptool::compare, ""},
    {"fdi_144", [](const Disks& d) { return fdi(d.hd_144, k144(), 0x30); }, "FDI", "1.44MB", &Disks::hd_144, all_tracks,
     "pc98_fdi", Floptool::identify_only,
     "floptool names the file PC98 FDI but lays its 18-sector tracks out too long for 300 rpm and converts nothing"},
    {"fdi_2HC", [](const Disks& d) { return fdi(d.hd_2hc, k2HC(), 0x90); }, "FDI", "2HC", &Disks::hd_2hc, all_tracks,
     "pc98_fdi", Floptool::compare, ""},
    {"dcp_at_A2", [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, all_tracks(k2HD()), 0); }, "DCP", "2HD",
     &Disks::hd, all_tracks, "dcx", Floptool::compare, ""},
    {"dcu_all_cylinders", [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, all_tracks(k2HD()), 1); }, "DCP",
     "2HD", &Disks::hd, all_tracks, "dcx", Floptool::compare, ""},
    {"dcp_tracks_not_stored",
     [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, every_third_track(k2HD()), 0); }, "DCP", "2HD",
     &Disks::hd, every_third_track, "dcx", Floptool::stored_tracks_packed, ""},
    {"dcp_2HC", [](const Disks& d) { return dcp(d.hd_2hc, k2HC(), 0x02, 0xA2, all_tracks(k2HC()), 1); }, "DCP", "2HC",
     &Disks::hd_2hc, all_tracks, "dcx", Floptool::compare, ""},
    {"dim_2HD", [](const Disks& d) { return dim(d.hd, k2HD(), 0); }, "DIM", "2HD", &Disks::hd, all_tracks, "dim",
     Floptool::compare, ""},
    {"dim_2HC", [](const Disks& d) { return dim(d.hd_2hc, k2HC(), 2); }, "DIM", "2HC", &Disks::hd_2hc, all_tracks,
     "dim", Floptool::compare, ""},
    {"dim_2HS", [](const Disks& d) { return dim(d.hd_2hs, k2HS(), 1); }, "DIM", "2HS", &Disks::hd_2hs, all_tracks,
     "dim", Floptool::identify_only,
     "floptool reads the file as DIM, but none of its raw writers takes 80 x 2 x 9 x 1024 to compare against"},
    {"d88_2HD", [](const Disks& d) { return d88(d.hd, k2HD(), 0x20, in_order(k2HD())); }, "D88", "2HD", &Disks::hd,
     all_tracks, "d88", Floptool::compare, ""},
    {"d88_interleaved",
     [](const Disks& d) {
         // A reader that took the data in file order would put sector 5 where sector 2 belongs, so
         // this passes only when sectors are placed by the numbers in their IDs.
         return d88(d.hd, k2HD(), 0x20, {1, 5, 2, 6, 3, 7, 4, 8});
     },
     "D88", "2HD", &Disks::hd, all_tracks, "d88", Floptool::compare, ""},
    {"d88_2HC", [](const Disks& d) { return d88(d.hd_2hc, k2HC(), 0x20, in_order(k2HC())); }, "D88", "2HC",
     &Disks::hd_2hc, all_tracks, "d88", Floptool::compare, ""},
    {"d88_header_2A0",
     [](const Disks& d) { return d88(d.hd, k2HD(), 0x20, in_order(k2HD()), {.header_bytes = 0x2A0}); }, "D88", "2HD",
     &Disks::hd, all_tracks, "d88", Floptool::compare, ""},
    {"d88_density_01", [](const Disks& d) { return d88(d.hd, k2HD(), 0x20, in_order(k2HD()), {.density = 0x01}); },
     "D88", "2HD", &Disks::hd, all_tracks, "d88", Floptool::compare, ""},
    {"d88_unused_entries_at_the_end",
     [](const Disks& d) { return d88(d.hd, k2HD(), 0x20, in_order(k2HD()), {.unused_at_end = true}); }, "D88", "2HD",
     &Disks::hd, all_tracks, "d88", Floptool::compare, ""},
    {"d88_last_track_first",
     [](const Disks& d) { return d88(d.hd, k2HD(), 0x20, in_order(k2HD()), {.last_track_first = true}); }, "D88", "2HD",
     &Disks::hd, all_tracks, "d88", Floptool::compare, ""},
    {"d88_header_2A0_2HC_every_variant",
     [](const Disks& d) {
         // The values follow the field order of D88Variant: header size, density, unused entries
         // at the end, last track first.
         return d88(d.hd_2hc, k2HC(), 0x20, in_order(k2HC()), {0x2A0, 0x01, true, true});
     },
     "D88", "2HC", &Disks::hd_2hc, all_tracks, "d88", Floptool::compare, ""},
    {"nfd_2HC", [](const Disks& d) { return nfd(d.hd_2hc, k2HC()); }, "NFD", "2HC", &Disks::hd_2hc, all_tracks, "nfd",
     Floptool::compare, ""},
    {"nfd_2HD", [](const Disks& d) { return nfd(d.hd, k2HD()); }, "NFD", "2HD", &Disks::hd, all_tracks, "nfd",
     Floptool::compare, ""},
    {"nfd_r1_2HD", [](const Disks& d) { return nfd_r1(d.hd, k2HD()); }, "NFD", "2HD", &Disks::hd, all_tracks, "nfd",
     Floptool::compare, ""},
    {"nfd_r1_2HD_device_address_00", [](const Disks& d) { return nfd_r1(d.hd, k2HD(), {.pda = 0x00}); }, "NFD", "2HD",
     &Disks::hd, all_tracks, "nfd", Floptool::compare, ""},
    {"nfd_r1_2HC", [](const Disks& d) { return nfd_r1(d.hd_2hc, k2HC()); }, "NFD", "2HC", &Disks::hd_2hc, all_tracks,
     "nfd", Floptool::compare, ""},
    {"nfd_r1_144", [](const Disks& d) { return nfd_r1(d.hd_144, k144(), {.pda = 0x30}); }, "NFD", "1.44MB",
     &Disks::hd_144, all_tracks, "nfd", Floptool::identify_only,
     "floptool names the file NFD but, as with 1.44 MB FDI, lays its 18-sector tracks out too long and converts "
     "nothing"},
};

// GoogleTest finds this by argument lookup and prints the case's name; otherwise it would fall
// back to dumping the bytes of the struct.
void PrintTo(const GoodImage& c, std::ostream* out) { *out << c.name; }

// The disks under test, read once for all the tests of this file from where
// the fixture test made them (or made here, for a binary run by hand).
const Disks& shared_disks() {
    // Built on the first call and kept until the program ends, so references held by the fixtures
    // stay valid. If the setup throws, the object counts as not built and the next call tries
    // again.
    static const Disks disks = [] {
        const velnosta::testing::TestDisks made = velnosta::testing::test_disks(VELNOSTA_TEST_DISKS);
        // By geometry, whatever the order of the recipe.
        const auto disk = [&](std::string_view geometry) {
            // The two lists run in parallel: the disk at index i was made for the format at index
            // i.
            for (std::size_t i = 0; i < std::size(kDiskFormats); ++i)
                if (kDiskFormats[i].geometry == geometry) return made.disks[i];
            // A missing geometry stops the test with its name, where an empty disk would only show
            // up later as a puzzling mismatch.
            throw std::runtime_error("no test disk of " + std::string(geometry));
        };
        Disks d;
        d.how = made.how;
        d.hd = disk("2HD");
        d.hd_2hc = disk("2HC");
        d.hd_144 = disk("1.44MB");
        d.hd_9 = disk("2HD9");
        d.hd_2hs = disk("2HS");
        d.dd_640 = disk("2DD640");
        d.dd_720 = disk("2DD720");
        // Exactly one 2HD sector is replaced and the size is unchanged, so the file system behind
        // it is still real data to compare.
        d.hd_blank_boot = patched(d.hd, 0, Bytes(1024, 0));
        // Byte 0 from 1 to 5 and bytes 1 to 0xA1 all 0 or 1: a DCP header's shape.
        Bytes dcp_like(1024, 0);
        // As a DCP header this would be media 0x03 with only tracks 0 and 79 stored, which does
        // not account for the 1261568 bytes of the file.
        dcp_like[0] = 0x03;
        dcp_like[1] = 0x01;
        dcp_like[0x50] = 0x01;
        d.hd_dcp_like = patched(d.hd, 0, dcp_like);
        return d;
    }();
    return disks;
}

// The disks are taken from the fixture's directory only where they were made
// there by this recipe and are whole; otherwise the test process makes its own.
TEST(TestDisks, AreTakenFromTheFixtureOnlyWhenMadeThereByTheSameRecipe) {
    const TempDir dir;
    const std::string fixture = dir / "test-disks";
    // The directory has not been made yet, which covers the case of a binary run without the
    // fixture test.
    EXPECT_NE(velnosta::testing::test_disks(fixture).how.find("made by this test process"), std::string::npos);
    velnosta::testing::make_test_disks(fixture);
    const velnosta::testing::TestDisks made = velnosta::testing::test_disks(fixture);
    EXPECT_NE(made.how.find("by the fixture test imager_test_disks"), std::string::npos) << made.how;
    // Fatal on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(made.disks.size(), std::size(kDiskFormats));
    for (std::size_t i = 0; i < made.disks.size(); ++i) {
        const std::string_view geometry = kDiskFormats[i].geometry;
        // Compared inside EXPECT_TRUE so that a failure names the geometry instead of printing
        // disk contents.
        EXPECT_TRUE(made.disks[i] == read_bytes(fixture + "/" + std::string(geometry) + ".img")) << geometry;
        EXPECT_EQ(made.disks[i].size(), geometry_named(geometry).total_bytes()) << geometry;
    }
    // A disk cut short, and a set of another recipe, are not taken.
    ASSERT_EQ(::truncate((fixture + "/2HC.img").c_str(), 1000), 0);
    EXPECT_NE(velnosta::testing::test_disks(fixture).how.find("made by this test process"), std::string::npos);
    // Makes the set whole again after the cut, so the next check can fail only on the recipe.
    velnosta::testing::make_test_disks(fixture);
    std::string made_txt = velnosta::testing::read_file(fixture + "/made.txt");
    // The trailing space keeps the replacement at seven characters, so the text's length does not
    // change. If the recipe no longer holds "-f,1440", find gives npos and replace throws, so the
    // test cannot pass on an unchanged file.
    made_txt.replace(made_txt.find("-f,1440"), 7, "-f,720 ");
    velnosta::testing::write_file(fixture + "/made.txt", made_txt);
    // The disks themselves are intact at this point; only the recorded recipe differs.
    EXPECT_NE(velnosta::testing::test_disks(fixture).how.find("made by this test process"), std::string::npos);
}

// GoogleTest builds a new fixture object for each test, so each one has its own temporary
// directory and files cannot leak between tests. The disks are shared and only read.
class ImageFiles : public ::testing::Test {
  protected:
    // floptool's raw dump of `file` read as `input_format`, through its own
    // flux-level form; nullopt when it refuses.
    std::optional<Bytes> floptool_dump(const Bytes& file, const std::string& input_format, const Geometry& g) {
        const std::string in = dir_ / "in.img";
        const std::string flux = dir_ / "flux.mfi";
        const std::string out = dir_ / "out.img";
        const std::string log = dir_ / "floptool.log";
        // Output left by an earlier call in the same test would otherwise satisfy the existence
        // check below and be taken for this file's result.
        fs::remove(flux);
        fs::remove(out);
        write_bytes(in, file);
        // The writer has to suit the geometry: 2HD goes out as xdf and the others as pc. A case
        // whose geometry neither can write must be marked in the table and not reach this point.
        const std::string output_format = g == k2HD() ? "xdf" : "pc";
        // The second conversion runs only if the first succeeded. The output must also exist, so a
        // zero exit status alone is not taken as success.
        if (run_program({"floptool", "flopconvert", input_format, "mfi", in, flux}, log) != 0 ||
            run_program({"floptool", "flopconvert", "mfi", output_format, flux, out}, log) != 0 || !fs::exists(out))
            return std::nullopt;
        return read_bytes(out);
    }

    std::string floptool_identify(const Bytes& file) {
        const std::string in = dir_ / "in.img";
        const std::string log = dir_ / "identify.log";
        write_bytes(in, file);
        // The exit status is not used; the caller judges by the text floptool printed.
        run_program({"floptool", "identify", in}, log);
        const Bytes said = read_bytes(log);
        return {said.begin(), said.end()};
    }

    TempDir dir_;
    // A reference, because a copy for each test would duplicate several megabytes of disks.
    const Disks& disks_ = shared_disks();
};

class GoodImages : public ImageFiles, public ::testing::WithParamInterface<GoodImage> {};

// Copies one track out of a dump. The dump must reach to the end of that track, which is why
// callers assert the full size first.
Bytes track_of(const Bytes& dump, const Geometry& g, int track) {
    const auto start = dump.begin() + std::ptrdiff_t(std::size_t(track) * g.track_bytes());
    return {start, start + std::ptrdiff_t(g.track_bytes())};
}

TEST_P(GoodImages, YieldTheDiskTrackForTrack) {
    const GoodImage& c = GetParam();
    const Geometry& g = geometry_named(c.geometry);
    // The source disk, not anything derived from the file, is what the result is measured against.
    const Bytes& disk = disks_.*c.disk;
    const Bytes file = c.make(disks_);
    const ReadResult result = read_image(file);
    // Fatal, since the image is dereferenced below.
    ASSERT_TRUE(result.image) << c.name << ": " << result.error;
    EXPECT_EQ(result.fault, ImageFault::none);
    const DiskImage& image = *result.image;
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.geometry, g);
    EXPECT_EQ(image.geometry.name, g.name);
    // These two sizes are asserted before the loop because it slices the data and asks about each
    // track by number.
    ASSERT_EQ(image.data.size(), g.total_bytes());
    ASSERT_EQ(image.stored_tracks.size(), std::size_t(g.tracks()));

    const std::set<int> stored = c.stored(g);
    // What a track missing from the file must look like: a full track of the blank byte, so later
    // tracks keep their places.
    const Bytes blank(g.track_bytes(), kBlankSectorByte);
    for (int track = 0; track < g.tracks(); ++track) {
        const bool is_stored = stored.count(track) != 0;
        EXPECT_EQ(image.track_stored(track), is_stored) << "track " << track;
        // A mistake in placing packed tracks shows here. With every third track stored, the second
        // track in the file has to land at track 3, and tracks 1 and 2 must be blank.
        EXPECT_TRUE(track_of(image.data, g, track) == (is_stored ? track_of(disk, g, track) : blank))
            << "track " << track << " of " << disks_.how;
    }
}

TEST_P(GoodImages, AgreeWithFloptool) {
    const GoodImage& c = GetParam();
    if (!on_path("floptool")) GTEST_SKIP() << "floptool (Debian: mame-tools) is not installed";
    const Geometry& g = geometry_named(c.geometry);
    const Bytes file = c.make(disks_);
    // Our own read is checked before any skip for the format, so a case floptool cannot judge
    // still has to be accepted here.
    const ReadResult ours = read_image(file);
    ASSERT_TRUE(ours.image) << ours.error;

    if (c.floptool == Floptool::not_applicable) GTEST_SKIP() << c.why;
    if (c.floptool == Floptool::identify_only) {
        // The identification is a real check: if it fails, the test counts as failed even though a
        // skip follows.
        EXPECT_NE(floptool_identify(file).find(c.floptool_format), std::string::npos)
            << "floptool does not name the format " << c.floptool_format;
        // Reported as a skip with its reason, so the run shows that the sectors were not compared
        // with floptool's.
        GTEST_SKIP() << c.why;
    }
    // floptool gets the same bytes that were given to read_image, written to a file of its own.
    const std::optional<Bytes> theirs = floptool_dump(file, c.floptool_format, g);
    ASSERT_TRUE(theirs) << "floptool refused the " << c.name << " image";
    ASSERT_EQ(theirs->size(), g.total_bytes());
    // Counts stored tracks only, as the position of a track in floptool's packed output.
    int position = 0;
    for (int track = 0; track < g.tracks(); ++track) {
        // Tracks not in the file are left out of the comparison and do not advance the position.
        if (!ours.image->track_stored(track)) continue;
        // In the packed case our tracks 0, 3, 6 are compared with floptool's 0, 1, 2. Otherwise
        // the numbers are the same on both sides and the position is not used.
        const int theirs_track = c.floptool == Floptool::stored_tracks_packed ? position++ : track;
        EXPECT_TRUE(track_of(ours.image->data, g, track) == track_of(*theirs, g, theirs_track))
            << "track " << track << " differs from floptool's track " << theirs_track;
    }
}

// One run of the imaging program, as its main() runs it.
struct ImagerRun {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs the program inside the test process and gathers its output in strings. Drives are given as
// text such as "a:90=" and a path, in place of the environment.
ImagerRun run_imager_on(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& drives) {
    // The status here only fills the struct; the value returned by run_imager replaces it.
    ImagerRun result{ExitStatus::written, {}, {}};
    ImagerHost host;
    host.drives_variable = drives;
    // Each outcome the program reports goes through this check, so every run made with this helper
    // also tests the wording.
    host.outcome = [](const ImagerOutcome& told) { velnosta::testing::expect_words_fit_row_twenty_five(told); };
    // Text may come in several pieces, which are joined in the order they arrive. The callbacks
    // refer to the local result, so the host must not be used after this function returns.
    host.out = [&](std::string_view text) { result.out += text; };
    host.err = [&](std::string_view text) { result.err += text; };
    result.status = run_imager(program, arguments, host);
    return result;
}

// DCP's -a writes every track, those not stored as blank sectors, and -c reads them back:
// the drive file then holds the image's sectors exactly.
TEST_P(GoodImages, AreWrittenOntoAnEmptyDriveFile) {
    const GoodImage& c = GetParam();
    const Bytes file = c.make(disks_);
    const ReadResult read = read_image(file);
    ASSERT_TRUE(read.image) << read.error;
    write_bytes(dir_ / "image", file);
    // The drive file starts with no bytes, so whatever it holds afterwards came from this run.
    write_bytes(dir_ / "a.img", {});
    const ImagerRun run = run_imager_on("dcp", {"-a", "-c", dir_ / "image", "a:"}, "a:90=" + (dir_ / "a.img"));
    ASSERT_EQ(run.status, ExitStatus::written) << run.err;
    // The whole file is compared, so missing tracks, extra bytes and a header copied along would
    // each fail. For an image with tracks not stored, the expected data includes their blank
    // sectors.
    EXPECT_TRUE(read_bytes(dir_ / "a.img") == read.image->data);
    // The sentence must end with the reader's own words on how it took the file, followed directly
    // by the line's end.
    EXPECT_NE(run.out.find("bytes written, verified; " + read.image->read_as.english + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(
        read.image->read_as.english.find(c.format == "raw" ? "read as a raw " : "read as " + std::string(c.format)),
        std::string::npos)
        << read.image->read_as;
}

// Becomes the last part of the test's name, so entry names must be unique and hold only letters,
// digits and underscores.
std::string good_name(const ::testing::TestParamInfo<GoodImage>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Formats, GoodImages, ::testing::ValuesIn(kGoodImages), good_name);

// ---- Broken images -------------------------------------------------------------------

struct BrokenImage {
    // Also used as the test's name, so the same limits apply as for the good images.
    const char* name;
    std::function<Bytes(const Disks&)> make;
    // The cause is compared exactly: a file refused for another reason fails the test.
    ImageFault fault;
    const char* says = "";  // a part of the reason
};

// These six are built just as their counterparts among the good images, which must be accepted.
// When a broken entry changes one thing in them, that change alone explains the refusal.
Bytes fdi_2hd(const Disks& d) { return fdi(d.hd, k2HD(), 0x90); }
Bytes dcp_2hd(const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, all_tracks(k2HD()), 0); }
Bytes dim_2hd(const Disks& d) { return dim(d.hd, k2HD(), 0); }
Bytes d88_2hd(const Disks& d) { return d88(d.hd, k2HD(), 0x20, in_order(k2HD())); }
Bytes nfd_2hd(const Disks& d) { return nfd(d.hd, k2HD()); }
Bytes nfd_r1_2hd(const Disks& d) { return nfd_r1(d.hd, k2HD()); }
// Where the k-th ID of a track starts in a 2HD file of nfd_r1().
std::size_t nfd_r1_id(int track, int k) {
    // A 2HD block is 160 bytes and opens with 16 bytes before its first ID. Track 20, k = 3 is at
    // 960 + 3200 + 16 + 48 = 4224, and subtracting 16 from a track's first ID gives the start of
    // its block.
    return kNfdR1Blocks + std::size_t(track) * (16 + 8 * 16 + 16) + 16 + std::size_t(k) * 16;
}

// A raw 2HD dump whose first bytes make a 0x2A0 D88 header of the file's own
// size, with a first track that gives its sector count as 0.
Bytes raw_size_d88(const Disks& d) {
    // 0x2B0 bytes are cleared: the 0x2A0 header and the 16 bytes of the first sector's ID behind
    // it. Those zeros are what give the sector count of 0, and the file keeps its size.
    Bytes file = patched(d.hd, 0, Bytes(0x2B0, 0));
    put_u32(file, 0x1C, std::uint32_t(file.size()));
    // The first track starts right behind the older, shorter header, which is how that header is
    // told from the 0x2B0 one.
    put_u32(file, 0x20, 0x2A0);
    return file;
}

// The expected cause depends on what a format records. A cut D88 or NFD file runs past its end,
// because its header says where the data lies. For DCP the size is worked out from the track map,
// 162 + 154 * 8192 = 1261730, so any other length is a size mismatch, be it one byte over or two
// under.
const BrokenImage kBrokenImages[] = {
    // Raw dumps
    {"empty_file", [](const Disks&) { return Bytes{}; }, ImageFault::unknown_format},
    {"raw_one_byte_short", [](const Disks& d) { return cut(d.hd, 1); }, ImageFault::unknown_format},
    // FDI
    {"fdi_truncated", [](const Disks& d) { return cut(fdi_2hd(d), 1024); }, ImageFault::past_end},
    {"fdi_trailing_bytes", [](const Disks& d) { return extended(fdi_2hd(d), Bytes(16, 0)); },
     ImageFault::size_mismatch},
    {"fdi_huge_header_size", [](const Disks& d) { return with_u32(fdi_2hd(d), 8, 0xFFFFF000); }, ImageFault::past_end},
    {"fdi_huge_data_size", [](const Disks& d) { return with_u32(fdi_2hd(d), 12, 0xFFFFFFFF); },
     ImageFault::size_mismatch},
    {"fdi_unknown_media", [](const Disks& d) { return with_u32(fdi_2hd(d), 4, 0x50); }, ImageFault::unknown_media},
    {"fdi_media_not_the_geometry", [](const Disks& d) { return with_u32(fdi_2hd(d), 4, 0x30); },
     ImageFault::bad_header},
    {"fdi_unknown_geometry", [](const Disks& d) { return with_u32(fdi_2hd(d), 20, 9); },
     ImageFault::unsupported_geometry},
    // DCP and DCU
    {"dcp_two_bytes_short", [](const Disks& d) { return cut(dcp_2hd(d), 2); }, ImageFault::size_mismatch,
     "make 1261730 bytes; the file has 1261728, 2 bytes under"},
    {"dcp_header_only", [](const Disks& d) { return cut(dcp_2hd(d), d.hd.size()); }, ImageFault::size_mismatch,
     "1261568 bytes under"},
    // One stray byte at the end, padding or a DOS end-of-file mark: never read as data from 0xA3.
    {"dcp_at_A3", [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA3, all_tracks(k2HD()), 0); },
     ImageFault::size_mismatch, "make 1261730 bytes; the file has 1261731, 1 byte over"},
    {"dcp_end_of_file_mark", [](const Disks& d) { return extended(dcp_2hd(d), {0x1A}); }, ImageFault::size_mismatch,
     "1 byte over"},
    {"dcu_tracks_not_stored_one_byte_over",
     [](const Disks& d) { return extended(dcp(d.hd, k2HD(), 0x01, 0xA2, every_third_track(k2HD()), 0), {0}); },
     ImageFault::size_mismatch, "52 stored tracks of 8192 bytes after the header of 0xA2 bytes make 426146 bytes"},
    // Media 0x11 is the N88-BASIC layout, whose tracks a 2HD disk's do not make.
    {"dcp_n88_basic_of_2HD_tracks", [](const Disks& d) { return patched(dcp_2hd(d), 0, {0x11}); },
     ImageFault::size_mismatch,
     "154 stored tracks of the N88-BASIC layout (track 0 of 3328 bytes, the others of 6656)"},
    {"dcp_media_08", [](const Disks& d) { return patched(dcp_2hd(d), 0, {0x08}); }, ImageFault::uncertain_media},
    {"dcp_unknown_media", [](const Disks& d) { return patched(dcp_2hd(d), 0, {0x42}); }, ImageFault::unknown_media},
    {"dcp_track_past_last_cylinder", [](const Disks& d) { return patched(dcp_2hd(d), 1 + 155, {1}); },
     ImageFault::bad_header},
    {"dcp_all_cylinders_but_map_short",
     [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, every_third_track(k2HD()), 1); },
     ImageFault::bad_header},
    // DIM
    {"dim_truncated", [](const Disks& d) { return cut(dim_2hd(d), 1); }, ImageFault::size_mismatch},
    {"dim_media_3", [](const Disks& d) { return patched(dim_2hd(d), 0, {3}); }, ImageFault::uncertain_media,
     "DIM: media 0x03"},
    {"dim_2HS_truncated", [](const Disks& d) { return cut(dim(d.hd_2hs, k2HS(), 1), 1024); },
     ImageFault::size_mismatch},
    {"dim_unknown_media", [](const Disks& d) { return patched(dim_2hd(d), 0, {9}); }, ImageFault::unknown_media},
    {"dim_tracks_not_stored", [](const Disks& d) { return patched(dim_2hd(d), 1 + 10, {0}); },
     ImageFault::uncertain_media},
    {"dim_track_map_byte", [](const Disks& d) { return patched(dim_2hd(d), 1 + 10, {2}); }, ImageFault::bad_header},
    // D88
    {"d88_truncated", [](const Disks& d) { return cut(d88_2hd(d), 100); }, ImageFault::past_end},
    {"d88_huge_disk_size", [](const Disks& d) { return with_u32(d88_2hd(d), 0x1C, 0xFFFFFFFF); }, ImageFault::past_end},
    {"d88_two_disks", [](const Disks& d) { return extended(d88_2hd(d), d88_2hd(d)); }, ImageFault::several_disks},
    {"d88_trailing_bytes", [](const Disks& d) { return extended(d88_2hd(d), Bytes(100, 0)); },
     ImageFault::size_mismatch},
    {"d88_unknown_media", [](const Disks& d) { return patched(d88_2hd(d), 0x1B, {0x30}); }, ImageFault::unknown_media},
    {"d88_2DD_media_for_2HD", [](const Disks& d) { return patched(d88_2hd(d), 0x1B, {0x10}); }, ImageFault::bad_header},
    {"d88_fm_track", [](const Disks& d) { return patched(d88_2hd(d), d88_id(0, 0) + 6, {0x40}); },
     ImageFault::mixed_recording},
    {"d88_unknown_density", [](const Disks& d) { return patched(d88_2hd(d), d88_id(4, 3) + 6, {0x02}); },
     ImageFault::bad_header, "D88: track 4 has an unknown density 0x02"},
    // D88's header decides a file of a raw dump's size: refused as D88, never written raw.
    {"d88_of_a_raw_dumps_size", raw_size_d88, ImageFault::bad_sector, "D88: track 0 gives its sector count as 0"},
    {"d88_header_2A0_fm_track",
     [](const Disks& d) {
         // d88_id() cannot be used here because it counts from the 0x2B0 header. With the shorter
         // one the first ID is at 0x2A0, and its density byte is 6 further on.
         Bytes file = d88(d.hd, k2HD(), 0x20, in_order(k2HD()), {.header_bytes = 0x2A0});
         return patched(file, 0x2A0 + 6, {0x40});
     },
     ImageFault::mixed_recording, "D88: track 0 (cylinder 0 head 0) holds FM and MFM sectors"},
    {"d88_last_track_first_truncated",
     [](const Disks& d) { return cut(d88(d.hd, k2HD(), 0x20, in_order(k2HD()), {.last_track_first = true}), 100); },
     ImageFault::past_end, "D88: the disk's size"},
    {"d88_track_inside_the_2A0_header",
     [](const Disks& d) {
         // Entry 7 of the offset table is made to point 16 bytes before the header's end: 672 - 16
         // = 656, the number the message must give.
         return with_u32(d88(d.hd, k2HD(), 0x20, in_order(k2HD()), {.header_bytes = 0x2A0}), 0x20 + 4 * 7, 0x2A0 - 16);
     },
     ImageFault::bad_header, "D88: track 7 starts at 656, inside the header"},
    {"d88_deleted_mark", [](const Disks& d) { return patched(d88_2hd(d), d88_id(3, 2) + 7, {0x10}); },
     ImageFault::deleted_or_error},
    {"d88_error_status", [](const Disks& d) { return patched(d88_2hd(d), d88_id(3, 2) + 8, {0xA0}); },
     ImageFault::deleted_or_error},
    {"d88_odd_sector_number", [](const Disks& d) { return patched(d88_2hd(d), d88_id(5, 7) + 2, {9}); },
     ImageFault::bad_sector},
    {"d88_duplicate_sector", [](const Disks& d) { return patched(d88_2hd(d), d88_id(5, 7) + 2, {1}); },
     ImageFault::duplicate_sector},
    {"d88_sector_of_another_track", [](const Disks& d) { return patched(d88_2hd(d), d88_id(5, 0), {7}); },
     ImageFault::bad_sector},
    {"d88_size_code_not_the_length", [](const Disks& d) { return patched(d88_2hd(d), d88_id(5, 0) + 3, {2}); },
     ImageFault::bad_sector},
    {"d88_track_missing", [](const Disks& d) { return with_u32(d88_2hd(d), 0x20 + 4 * 9, 0); },
     ImageFault::not_uniform},
    {"d88_track_offset_past_end", [](const Disks& d) { return with_u32(d88_2hd(d), 0x20 + 4 * 9, 0xFFFFFFF0); },
     ImageFault::past_end},
    {"d88_huge_sector_length",
     [](const Disks& d) {
         Bytes file = d88_2hd(d);
         // This is the last sector of the last track. Its length becomes 65535 while only 1024
         // bytes follow the ID, so trusting the field would read beyond the file.
         return patched(file, d88_id(153, 7) + 14, {0xFF, 0xFF});
     },
     ImageFault::past_end},
    {"d88_fewer_sectors_in_a_track",
     [](const Disks& d) {
         // The count is stored low byte first. Only the first ID says 7; the other seven still say
         // 8, and all eight sectors remain in the file.
         return patched(d88_2hd(d), d88_id(0, 0) + 4, {7, 0});
     },
     ImageFault::bad_sector},
    // NFD
    {"nfd_truncated", [](const Disks& d) { return cut(nfd_2hd(d), 1); }, ImageFault::past_end},
    {"nfd_header_cut", [](const Disks& d) { return cut(nfd_2hd(d), d.hd.size() + 0x100); }, ImageFault::past_end},
    {"nfd_trailing_bytes", [](const Disks& d) { return extended(nfd_2hd(d), Bytes(10, 0)); },
     ImageFault::size_mismatch},
    {"nfd_huge_header_size", [](const Disks& d) { return with_u32(nfd_2hd(d), 0x110, 0xFFFFFFF0); },
     ImageFault::past_end},
    {"nfd_revision_2", [](const Disks& d) { return patched(nfd_2hd(d), 13, {'2'}); }, ImageFault::unknown_format},
    {"nfd_one_head", [](const Disks& d) { return patched(nfd_2hd(d), 0x115, {1}); }, ImageFault::unsupported_geometry},
    {"nfd_fm_track", [](const Disks& d) { return patched(nfd_2hd(d), nfd_id(0, 0) + 4, {0}); },
     ImageFault::mixed_recording},
    {"nfd_deleted_mark", [](const Disks& d) { return patched(nfd_2hd(d), nfd_id(7, 1) + 5, {1}); },
     ImageFault::deleted_or_error},
    {"nfd_error_status", [](const Disks& d) { return patched(nfd_2hd(d), nfd_id(7, 1) + 6, {1}); },
     ImageFault::deleted_or_error},
    {"nfd_sector_zero", [](const Disks& d) { return patched(nfd_2hd(d), nfd_id(7, 1) + 2, {0}); },
     ImageFault::bad_sector},
    {"nfd_duplicate_sector", [](const Disks& d) { return patched(nfd_2hd(d), nfd_id(7, 1) + 2, {1}); },
     ImageFault::duplicate_sector},
    {"nfd_track_missing",
     [](const Disks& d) {
         Bytes file = nfd_2hd(d);
         // The first byte of each of track 9's eight IDs becomes 0xFF, so the header no longer
         // lists sectors for that track.
         for (int k = 0; k < 8; ++k) file[nfd_id(9, k)] = 0xFF;
         const auto track = file.begin() + std::ptrdiff_t(kNfdHeader + 9 * k2HD().track_bytes());
         // The track's 8192 bytes are taken out as well, so the data agrees with the IDs. If they
         // stayed, the file would be too long and could be refused for its size instead of the
         // missing track.
         file.erase(track, track + std::ptrdiff_t(k2HD().track_bytes()));
         return file;
     },
     ImageFault::not_uniform},
    // NFD revision 1
    {"nfd_r1_retry_copy", [](const Disks& d) { return nfd_r1(d.hd, k2HD(), {.retry_copy_track = 5}); },
     ImageFault::uncertain_media, "NFD: track 5 sector 1 has 1 retry copies"},
    {"nfd_r1_special_entry", [](const Disks& d) { return nfd_r1(d.hd, k2HD(), {.special_track = 3}); },
     ImageFault::uncertain_media, "NFD: track 3 holds 1 special entries"},
    {"nfd_r1_truncated", [](const Disks& d) { return cut(nfd_r1_2hd(d), 1); }, ImageFault::past_end},
    {"nfd_r1_trailing_bytes", [](const Disks& d) { return extended(nfd_r1_2hd(d), Bytes(10, 0)); },
     ImageFault::size_mismatch},
    {"nfd_r1_extra_data_not_after_the_sectors", [](const Disks& d) { return with_u32(nfd_r1_2hd(d), 0x3B0, 0x3B4); },
     ImageFault::bad_header},
    {"nfd_r1_ids_outside_the_header", [](const Disks& d) { return with_u32(nfd_r1_2hd(d), 0x120 + 4 * 9, 0x3FFFFFFF); },
     ImageFault::bad_header},
    {"nfd_r1_huge_sector_count",
     [](const Disks& d) {
         // The 16 bytes before the first ID open the block, and the sector count comes first in
         // them. 65535 IDs of 16 bytes would need over a million bytes, far past the header's
         // 25600.
         return patched(nfd_r1_2hd(d), nfd_r1_id(9, 0) - 16, {0xFF, 0xFF});
     },
     ImageFault::bad_header},
    {"nfd_r1_device_address_of_another_disk", [](const Disks& d) { return nfd_r1(d.hd, k2HD(), {.pda = 0x30}); },
     ImageFault::bad_header, "NFD: a sector names the device address 0x30"},
    {"nfd_r1_unknown_device_address",
     [](const Disks& d) { return patched(nfd_r1_2hd(d), nfd_r1_id(20, 3) + 11, {0x77}); }, ImageFault::unknown_media},
    {"nfd_r1_fm_track", [](const Disks& d) { return patched(nfd_r1_2hd(d), nfd_r1_id(0, 0) + 4, {0}); },
     ImageFault::mixed_recording},
    {"nfd_r1_sector_of_another_track", [](const Disks& d) { return patched(nfd_r1_2hd(d), nfd_r1_id(6, 2), {9}); },
     ImageFault::bad_sector},
};

void PrintTo(const BrokenImage& c, std::ostream* out) { *out << c.name; }

class BrokenImages : public ImageFiles, public ::testing::WithParamInterface<BrokenImage> {};

TEST_P(BrokenImages, AreRefusedWithTheirCause) {
    const BrokenImage& c = GetParam();
    // The file is read straight from memory without a name, so only its content can decide the
    // format.
    const ReadResult result = read_image(c.make(disks_));
    // Not fatal, as nothing below touches the image: the cause and the message are still reported
    // when a broken file gets through.
    EXPECT_FALSE(result.image) << c.name << " was accepted";
    EXPECT_EQ(result.fault, c.fault) << c.name << ": " << result.error;
    EXPECT_FALSE(result.error.empty());
    // The reason has to fit on one line, so a line break in it counts as a failure.
    EXPECT_EQ(result.error.english.find('\n'), std::string::npos) << result.error;
    EXPECT_NE(result.error.english.find(c.says), std::string::npos) << result.error;
}

std::string broken_name(const ::testing::TestParamInfo<BrokenImage>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Formats, BrokenImages, ::testing::ValuesIn(kBrokenImages), broken_name);

// ---- Images that only a drive file takes ----------------------------------------------

class DriveFilesOnly : public ImageFiles {};

// The HDB and DDB families are told by the file's name: whatever the
// content, even a raw dump's size, they go byte for byte.
TEST_F(DriveFilesOnly, HdbAndDdbFilesAreReadByTheirNameByteForByte) {
    // The name is only passed along as text; no file is written under it in this test.
    struct Case {
        const char* name;
        Bytes file;
        std::string_view format;
    };
    // The names cover upper, lower and mixed case and a directory with a dot in it. The contents
    // include some that would be read as raw or FDI if the name did not come first.
    const Case cases[] = {
        {"GAME.HDB", pattern(77 * 2 * 26 * 256, 11), "HDB"},
        {"dir.x/game.hdb", disks_.hd, "HDB"},  // the size of a raw 2HD dump
        {"GAME.DDB", pattern(80 * 2 * 16 * 256, 12), "DDB"},
        {"Game.Ddb", fdi_2hd(disks_), "DDB"},  // an FDI file's content
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult read = read_image(c.file, {.file_name = c.name});
        ASSERT_TRUE(read.image) << read.error;
        EXPECT_EQ(read.image->format, c.format);
        // The data must equal the file itself, header included, so even the FDI content is not
        // unwrapped.
        EXPECT_TRUE(read.image->data == c.file);
        EXPECT_FALSE(read.image->drive_files_only.empty());
        EXPECT_NE(read.image->read_as.english.find("by its name"), std::string::npos);
    }
    // Another extension: the content decides again.
    const ReadResult raw = read_image(disks_.hd, {.file_name = "GAME.HDB.HDM"});
    ASSERT_TRUE(raw.image);
    EXPECT_EQ(raw.image->format, "raw");
    // Nothing to write, or sectors cut in two: refused.
    for (const Bytes& bad : {Bytes{}, pattern(1000, 1)}) {
        // The 1000 bytes hold three sectors of 256 bytes and 232 bytes of a fourth.
        const ReadResult read = read_image(bad, {.file_name = "GAME.HDB"});
        EXPECT_FALSE(read.image);
        EXPECT_EQ(read.fault, ImageFault::size_mismatch) << read.error;
    }
}

// HD9 and 2HS dumps (9 sectors of 1024 bytes) and HDB and DDB files are
// written to drive files and refused on every other target with the reason,
// before anything is opened for writing. A loop device of the same sector
// size and capacity would take the bytes: the refusal is what stops them.
TEST_F(DriveFilesOnly, AreWrittenToDriveFilesAndRefusedElsewhere) {
    struct Case {
        const char* file_name;
        Bytes file;
        // The size of the disk, which is not always the file's: the DIM file has 256 bytes of
        // header more than its 1474560 bytes of sectors. The loop device below needs the disk's
        // size.
        std::size_t disk_bytes;
        const char* geometry;
    };
    const Case cases[] = {
        {"GAME.HD9", disks_.hd_9, disks_.hd_9.size(), "2HD9"},
        {"GAME.DIM", dim(disks_.hd_2hs, k2HS(), 1), disks_.hd_2hs.size(), "2HS"},
        {"GAME.HDB", pattern(77 * 2 * 26 * 256, 11), 77 * 2 * 26 * 256, "HDB"},
        {"GAME.DDB", pattern(80 * 2 * 16 * 256, 12), 80 * 2 * 16 * 256, "DDB"},
    };
    // Asked once before the cases. An empty answer means loop devices can be used; otherwise it is
    // the reason shown in the skip.
    const std::string why_no_loop = velnosta::testing::loop_devices_unavailable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        const std::string image = dir_ / c.file_name;
        write_bytes(image, c.file);
        // Supplies what the runs are measured against: the data to be written and the reader's
        // reason for taking drive files only.
        const ReadResult read = read_image(c.file, {.file_name = c.file_name});
        ASSERT_TRUE(read.image) << read.error;

        // Emptied again for each case, so bytes left by the previous image cannot make this one
        // pass.
        write_bytes(dir_ / "a.img", {});
        const ImagerRun file = run_imager_on("zolka", {"/fd", "/v", image, "a:"}, "a:90=" + (dir_ / "a.img"));
        ASSERT_EQ(file.status, ExitStatus::written) << file.err;
        EXPECT_TRUE(read_bytes(dir_ / "a.img") == read.image->data);
        // The summary must give both the format and the geometry, for example " (DIM 2HS) -> a: ".
        EXPECT_NE(file.out.find(" (" + std::string(read.image->format) + " " + c.geometry + ") -> a: "),
                  std::string::npos)
            << file.out;

        // A Greaseweazle drive: refused before gw would run (none is on PATH here).
        const ImagerRun gw = run_imager_on("zolka", {"/fd", image, "b:"}, "b:91=gw:A");
        EXPECT_EQ(gw.status, ExitStatus::refused_target) << gw.err;
        // The reader's reason must appear word for word after the drive and the geometry, so the
        // program has to pass it on and not put its own in its place.
        EXPECT_NE(gw.err.find("drive b: (gw:A) is not a drive file, and only a drive file takes this " +
                              std::string(c.geometry) + " image: " + read.image->drive_files_only.english),
                  std::string::npos)
            << gw.err;

        // Goes on to the next case instead of skipping here, because a skip returns from the test
        // and would drop the drive file checks of the remaining cases.
        if (!why_no_loop.empty()) continue;
        const std::string disk = dir_ / "disk.img";
        // A filling of 0x55 and not zeros, so that blank or zero sectors written by mistake would
        // also be noticed.
        write_bytes(disk, Bytes(c.disk_bytes, 0x55));
        // Geometries with sectors of 1024 bytes get a device of that size. The others get 512, the
        // smallest logical sector a Linux block device has.
        const velnosta::testing::LoopDevice loop(
            disk, "--sector-size " + std::to_string(read.image->geometry.sector_bytes >= 1024 ? 1024 : 512));
        // Without a device the refusal below would prove nothing, so the test stops here.
        ASSERT_FALSE(loop.path().empty()) << "losetup failed";
        const ImagerRun device = run_imager_on("zolka", {"/fd", image, "c:"}, "c:92=" + loop.path());
        EXPECT_EQ(device.status, ExitStatus::refused_target) << device.err;
        EXPECT_NE(device.err.find("is not a drive file"), std::string::npos) << device.err;
        // The message alone is not enough: the backing file must still hold its filling over the
        // full capacity.
        EXPECT_TRUE(read_bytes(disk) == Bytes(c.disk_bytes, 0x55)) << "the loop device's file was written";
    }
    // Comes after the loop, so the checks that need no loop device have run for each case before
    // the test is reported as skipped.
    if (!why_no_loop.empty()) GTEST_SKIP() << "drive files and gw:A checked; " << why_no_loop;
}

}  // namespace
}  // namespace velnosta::imager
