// The image readers over real disk images: a FAT12 disk made by mtools,
// wrapped in each header format by the writers below (FDI's is in the test
// support), read back whole and compared with what MAME's floptool, a reader
// with code of its own, makes of the same files. Broken files are refused,
// each with its own cause.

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

#include "imager/disk_image.h"
#include "imager/formats/image_bytes.h"
#include "support/disk_images.h"
#include "test_support.h"

namespace velnosta::imager {
namespace {

namespace fs = std::filesystem;
using velnosta::testing::Bytes;
using velnosta::testing::fdi;
using velnosta::testing::kDiskFormats;
using velnosta::testing::make_disk;
using velnosta::testing::on_path;
using velnosta::testing::put_u16;
using velnosta::testing::put_u32;
using velnosta::testing::read_bytes;
using velnosta::testing::run_program;
using velnosta::testing::TempDir;
using velnosta::testing::write_bytes;

using formats::geometry_named;
// The sizes behind the worked numbers below: 2HD has 154 tracks of 8192 bytes, 2HC has 160 tracks
// of 7680 bytes and 1.44MB has 160 tracks of 9216 bytes.
const Geometry& k2HD() { return geometry_named("2HD"); }
const Geometry& k2HC() { return geometry_named("2HC"); }
const Geometry& k144() { return geometry_named("1.44MB"); }

// The source disks as flat dumps, track after track and sector 1 first. The writers cut their data
// out of these, and the tests compare the reader's result with them.
struct Disks {
    Bytes hd;             // 2HD, 77 x 2 x 8 x 1024
    Bytes hd_2hc;         // 2HC, 80 x 2 x 15 x 512
    Bytes hd_144;         // 1.44 MB, 80 x 2 x 18 x 512
    Bytes hd_blank_boot;  // the 2HD disk with a first sector of zeros
    std::string how;      // how they were made
};

// ---- Writers of the header formats (tests only) --------------------------------

void append(Bytes& to, const Bytes& from, std::size_t at, std::size_t length) {
    // The range at to at + length must lie inside `from`, and `from` must be another vector than
    // `to`, since an insert from the vector itself may read moved memory.
    to.insert(to.end(), from.begin() + std::ptrdiff_t(at), from.begin() + std::ptrdiff_t(at + length));
}

// Track numbers count both heads: cylinder times heads plus head. The tests use this set both to
// tell a writer what to store and to say what the reader should report as stored.
std::set<int> all_tracks(const Geometry& g) {
    std::set<int> tracks;
    for (int t = 0; t < g.tracks(); ++t) tracks.insert(t);
    return tracks;
}

// DCP has one media byte, a map of one byte per track from offset 1, and the all-cylinders byte at
// 0xA1. With 160 tracks the map ends at 0xA0, just before that byte. `data_offset` picks the
// layout: 0xA2 puts the data right behind the flag, 0xA3 leaves one zero byte between.
Bytes dcp(const Bytes& dump, const Geometry& g, std::uint8_t media, std::size_t data_offset,
          const std::set<int>& stored, std::uint8_t all_cylinders) {
    Bytes file(data_offset, 0);
    file[0] = media;
    for (int track : stored) file[1 + std::size_t(track)] = 1;
    file[0xA1] = all_cylinders;
    // Only the stored tracks are written, with no gaps, in the ascending order of the set. If
    // tracks 0 and 3 of a 2HD disk are the first two stored, track 3 starts at 0xA2 + 8192, so a
    // reader has to count map bytes to find a track.
    for (int track : stored) append(file, dump, std::size_t(track) * g.track_bytes(), g.track_bytes());
    return file;
}

// DIM differs from DCP in its fixed header of 0x100 bytes and its signature at 0xAB. The map is
// filled for each track of the geometry and the whole dump follows, so a partly stored disk has to
// be made by patching the map afterwards.
Bytes dim(const Bytes& dump, const Geometry& g, std::uint8_t media) {
    Bytes file(0x100, 0);
    file[0] = media;
    for (int track = 0; track < g.tracks(); ++track) file[1 + std::size_t(track)] = 1;
    const std::string_view signature = "DIFC HEADER  ";
    std::copy(signature.begin(), signature.end(), file.begin() + 0xAB);
    file.insert(file.end(), dump.begin(), dump.end());
    return file;
}

// Sector numbers in the order a track holds them.
using SectorOrder = std::vector<int>;
// Sectors are numbered from 1, so a 2HD track gives 1 to 8. d88() subtracts the 1 again when it
// looks up a sector in the dump.
SectorOrder in_order(const Geometry& g) {
    SectorOrder order;
    for (int r = 1; r <= g.sectors; ++r) order.push_back(r);
    return order;
}

// The D88 file header ends where the first track begins. Its table of track offsets starts at 0x20
// and leaves room for (0x2B0 - 0x20) / 4 = 164 entries; those past the last track stay zero.
constexpr std::size_t kD88Header = 0x2B0;
constexpr std::size_t kD88SectorHeader = 16;

// Writes each sector as a 16-byte ID followed by its data, in the order given by `order`. The IDs
// carry the sector numbers, so an interleaved file still describes the same disk. `order` should
// name each sector of the track once, because the count in the IDs comes from the geometry and not
// from `order`.
Bytes d88(const Bytes& dump, const Geometry& g, std::uint8_t media, const SectorOrder& order) {
    Bytes file(kD88Header, 0);
    const std::string_view name = "VELNOSTA TEST";
    std::copy(name.begin(), name.end(), file.begin());
    file[0x1B] = media;
    // The size code is the power of two above 128: 1024 is 2 to the 10th, which gives 10 - 7 = 3,
    // and 512 gives 2. This holds only for sector sizes that are powers of two.
    const auto size_code = std::uint8_t(std::countr_zero(unsigned(g.sector_bytes)) - 7);
    for (int track = 0; track < g.tracks(); ++track) {
        // The offset is taken before any sector of the track is appended, so it points at the
        // track's first ID. For 2HD, track 0 is at 688 and track 1 at 688 + 8 * 1040 = 9008.
        put_u32(file, 0x20 + 4 * std::size_t(track), std::uint32_t(file.size()));
        for (int r : order) {
            Bytes id(kD88SectorHeader, 0);
            id[0] = std::uint8_t(track / g.heads);
            id[1] = std::uint8_t(track % g.heads);
            id[2] = std::uint8_t(r);
            id[3] = size_code;
            put_u16(id, 4, unsigned(g.sectors));
            put_u16(id, 14, unsigned(g.sector_bytes));
            file.insert(file.end(), id.begin(), id.end());
            // The data is picked by sector number, not by place in the track. With the order 1, 5,
            // 2, ... the second sector written to a 2HD track comes from 4 * 1024 bytes into that
            // track of the dump.
            append(file, dump, std::size_t(track) * g.track_bytes() + std::size_t(r - 1) * std::size_t(g.sector_bytes),
                   std::size_t(g.sector_bytes));
        }
    }
    // The disk size covers header, IDs and data, so it can only be filled in once everything has
    // been appended.
    put_u32(file, 0x1C, std::uint32_t(file.size()));
    return file;
}
// Where the ID of the k-th sector of a track starts in a 2HD D88 file of d88().
std::size_t d88_id(int track, int k) {
    // Each 2HD sector takes 16 + 1024 = 1040 bytes in the file. `k` counts from 0 in file order,
    // so d88_id(3, 2) is 688 + 26 * 1040 = 27728. With in_order() that is sector 3 of track 3;
    // with another order it is a different sector.
    return kD88Header + (std::size_t(track) * 8 + std::size_t(k)) * (kD88SectorHeader + 1024);
}

// The ID table has a fixed size of 163 tracks by 26 sectors by 16 bytes, 0x108E0 in all. It runs
// from 0x120 to 0x10A00, and the header ends 16 bytes later.
constexpr std::size_t kNfdIds = 0x120;
constexpr std::size_t kNfdHeader = 0x10A10;

// Unlike D88, NFD keeps its IDs together in the header and the sector data in one run behind it.
// The IDs are listed in the order of the dump, so the dump can be appended unchanged.
Bytes nfd(const Bytes& dump, const Geometry& g) {
    Bytes file(kNfdHeader, 0);
    // The explicit length of 15 keeps the closing zero byte in the view. The revision digit is at
    // index 13, which is the byte the nfd_revision_1 case changes.
    const std::string_view signature("T98FDDIMAGE.R0\0", 15);
    std::copy(signature.begin(), signature.end(), file.begin());
    put_u32(file, 0x110, std::uint32_t(kNfdHeader));
    file[0x115] = std::uint8_t(g.heads);
    const auto size_code = std::uint8_t(std::countr_zero(unsigned(g.sector_bytes)) - 7);
    // Both loops run over the whole table and not just the disk's geometry, because slots without
    // a sector have to be marked as such. A slot left at zero would look like an ID for cylinder
    // 0, head 0, sector 0.
    for (int track = 0; track < 163; ++track)
        for (int k = 0; k < 26; ++k) {
            std::uint8_t* id = &file[kNfdIds + (std::size_t(track) * 26 + std::size_t(k)) * 16];
            if (track >= g.tracks() || k >= g.sectors) {
                // Four bytes of 0xFF mark an unused slot. The remaining twelve stay zero.
                std::fill_n(id, 4, 0xFF);
                continue;
            }
            // Cylinder, head, sector number, size code and the MFM flag, in the first five bytes
            // of the ID. The deleted mark and status bytes behind them stay zero, meaning a normal
            // sector.
            const std::uint8_t fields[] = {std::uint8_t(track / g.heads), std::uint8_t(track % g.heads),
                                           std::uint8_t(k + 1), size_code, 1};
            std::copy(std::begin(fields), std::end(fields), id);
        }
    file.insert(file.end(), dump.begin(), dump.end());
    return file;
}
// The slot depends on the table's fixed 26 sectors per track, so this formula holds for any
// geometry, whereas d88_id() fits 2HD only.
std::size_t nfd_id(int track, int k) { return kNfdIds + (std::size_t(track) * 26 + std::size_t(k)) * 16; }

// Overwrites bytes without changing the file's length, so at + bytes.size() must not pass the end.
// The file is taken by value here and in the helpers below, which leaves the caller's copy as it
// was.
Bytes patched(Bytes file, std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + std::ptrdiff_t(at));
    return file;
}
Bytes with_u32(Bytes file, std::size_t at, std::uint32_t value) {
    put_u32(file, at, value);
    return file;
}
// `drop` must not exceed the file's size, or the unsigned subtraction wraps round to a huge
// length.
Bytes cut(Bytes file, std::size_t drop) {
    file.resize(file.size() - drop);
    return file;
}
// Adds bytes without touching any size field in the header, so the file becomes longer than its
// header says.
Bytes extended(Bytes file, const Bytes& more) {
    file.insert(file.end(), more.begin(), more.end());
    return file;
}

// Gives 0, 3, 6 and so on up to 153 for 2HD, 52 tracks in all. The step is odd, so the stored
// tracks alternate between the two heads.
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

// One row describes both the file to build and what should be read from it. The table exists
// before any disk has been made, so a row holds a function and a pointer to a member of Disks,
// which the tests apply to their fixture's disks.
struct GoodImage {
    const char* name;
    std::function<Bytes(const Disks&)> make;
    std::string_view format;
    std::string_view geometry;
    Bytes Disks::*disk;  // the disk it is made from
    std::function<std::set<int>(const Geometry&)> stored;
    const char* floptool_format;  // its input format
    Floptool floptool;
    const char* why;  // for the cases that do not compare
};

// The rows vary one thing at a time: the format, the geometry, the DCP data offset, the
// all-cylinders byte, the set of stored tracks or the sector order. The names become parts of test
// names, so they must be unique and use only letters, digits and underscores.
const GoodImage kGoodImages[] = {
    {"raw_2HD", [](const Disks& d) { return d.hd; }, "raw", "2HD", &Disks::hd, all_tracks, "pc98", Floptool::compare,
     ""},
    // A first sector of zeros, as a disk without a boot sector has, is no header.
    {"raw_blank_first_sector", [](const Disks& d) { return d.hd_blank_boot; }, "raw", "2HD", &Disks::hd_blank_boot,
     all_tracks, "pc98", Floptool::compare, ""},
    {"raw_144", [](const Disks& d) { return d.hd_144; }, "raw", "1.44MB", &Disks::hd_144, all_tracks, "pc",
     Floptool::compare, ""},
    {"fdi_2HD", [](const Disks& d) { return fdi(d.hd, k2HD(), 0x90); }, "FDI", "2HD", &Disks::hd, all_tracks,
     "pc98_fdi", Floptool::compare, ""},
    {"fdi_144", [](const Disks& d) { return fdi(d.hd_144, k144(), 0x30); }, "FDI", "1.44MB", &Disks::hd_144, all_tracks,
     "pc98_fdi", Floptool::identify_only,
     "floptool names the file PC98 FDI but lays its 18-sector tracks out too long for 300 rpm and converts nothing"},
    {"fdi_2HC", [](const Disks& d) { return fdi(d.hd_2hc, k2HC(), 0x90); }, "FDI", "2HC", &Disks::hd_2hc, all_tracks,
     "pc98_fdi", Floptool::compare, ""},
    {"dcp_at_A2", [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, all_tracks(k2HD()), 0); }, "DCP", "2HD",
     &Disks::hd, all_tracks, "dcx", Floptool::compare, ""},
    {"dcp_at_A3", [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA3, all_tracks(k2HD()), 0); }, "DCP", "2HD",
     &Disks::hd, all_tracks, "dcx", Floptool::not_applicable,
     "floptool reads DCP tracks from 0xA2 only; the 0xA3 layout is the other source's"},
    {"dcu_all_cylinders", [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, all_tracks(k2HD()), 1); }, "DCP",
     "2HD", &Disks::hd, all_tracks, "dcx", Floptool::compare, ""},
    {"dcp_tracks_not_stored",
     [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, every_third_track(k2HD()), 0); }, "DCP", "2HD",
     &Disks::hd, every_third_track, "dcx", Floptool::stored_tracks_packed, ""},
    {"dcp_2HC", [](const Disks& d) { return dcp(d.hd_2hc, k2HC(), 0x02, 0xA2, all_tracks(k2HC()), 1); }, "DCP", "2HC",
     &Disks::hd_2hc, all_tracks, "dcx", Floptool::compare, ""},
    {"dim_2HD", [](const Disks& d) { return dim(d.hd, k2HD(), 0); }, "DIM", "2HD", &Disks::hd, all_tracks, "dim",
     Floptool::compare, ""},
    {"d88_2HD", [](const Disks& d) { return d88(d.hd, k2HD(), 0x20, in_order(k2HD())); }, "D88", "2HD", &Disks::hd,
     all_tracks, "d88", Floptool::compare, ""},
    {"d88_interleaved",
     [](const Disks& d) {
         // The sectors lie in the file as 1, 5, 2, 6 and so on, yet the expected disk is the plain
         // 2HD dump. A reader that copied them in file order would put sector 5 where sector 2
         // belongs.
         return d88(d.hd, k2HD(), 0x20, {1, 5, 2, 6, 3, 7, 4, 8});
     },
     "D88", "2HD", &Disks::hd, all_tracks, "d88", Floptool::compare, ""},
    {"d88_2HC", [](const Disks& d) { return d88(d.hd_2hc, k2HC(), 0x20, in_order(k2HC())); }, "D88", "2HC",
     &Disks::hd_2hc, all_tracks, "d88", Floptool::compare, ""},
    {"nfd_2HC", [](const Disks& d) { return nfd(d.hd_2hc, k2HC()); }, "NFD", "2HC", &Disks::hd_2hc, all_tracks, "nfd",
     Floptool::compare, ""},
    {"nfd_2HD", [](const Disks& d) { return nfd(d.hd, k2HD()); }, "NFD", "2HD", &Disks::hd, all_tracks, "nfd",
     Floptool::compare, ""},
};

// gtest calls this to show the parameter. Without it the struct would be printed as raw bytes.
void PrintTo(const GoodImage& c, std::ostream* out) { *out << c.name; }

// gtest builds a new fixture for each test, so each case has its own disks and its own working
// directory and may not rely on files left by another case.
class ImageFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The indices must match the order of kDiskFormats: 2HD, 2HC, 1.44MB. Swapped entries
        // would give the writers a dump that does not fit the geometry they are called with.
        disks_.hd = make_disk(dir_, kDiskFormats[0], &disks_.how);
        disks_.hd_2hc = make_disk(dir_, kDiskFormats[1], &disks_.how);
        disks_.hd_144 = make_disk(dir_, kDiskFormats[2], &disks_.how);
        // 1024 zero bytes are exactly the first 2HD sector; the rest of the disk is unchanged.
        // This needs `hd` to be filled first.
        disks_.hd_blank_boot = patched(disks_.hd, 0, Bytes(1024, 0));
    }

    // floptool's raw dump of `file` read as `input_format`, through its own
    // flux-level form; nullopt when it refuses.
    std::optional<Bytes> floptool_dump(const Bytes& file, const std::string& input_format, const Geometry& g) {
        const std::string in = dir_ / "in.img";
        const std::string flux = dir_ / "flux.mfi";
        const std::string out = dir_ / "out.img";
        const std::string log = dir_ / "floptool.log";
        // The file names are the same for each call, so old results are removed first. Otherwise a
        // failed conversion could be mistaken for a good one when the output is checked with
        // exists().
        fs::remove(flux);
        fs::remove(out);
        write_bytes(in, file);
        // The second step needs a format that fits the disk: "xdf" for 2HD and "pc" for the
        // 512-byte-sector disks. Another geometry would need its own choice here.
        const std::string output_format = g == k2HD() ? "xdf" : "pc";
        if (run_program({"floptool", "flopconvert", input_format, "mfi", in, flux}, log) != 0 ||
            run_program({"floptool", "flopconvert", "mfi", output_format, flux, out}, log) != 0 || !fs::exists(out))
            return std::nullopt;
        return read_bytes(out);
    }

    // Returns whatever floptool printed, read back from the log. The exit status is ignored; a
    // file it cannot name shows up as text without the expected format name.
    std::string floptool_identify(const Bytes& file) {
        const std::string in = dir_ / "in.img";
        const std::string log = dir_ / "identify.log";
        write_bytes(in, file);
        run_program({"floptool", "identify", in}, log);
        const Bytes said = read_bytes(log);
        return {said.begin(), said.end()};
    }

    TempDir dir_;
    Disks disks_;
};

// Both tests below run once for each row of kGoodImages: the first against the source disk, the
// second against floptool.
class GoodImages : public ImageFiles, public ::testing::WithParamInterface<GoodImage> {};

// Copies one track out of a flat dump: track 2 of a 2HD disk is bytes 16384 to 24575. The dump
// must hold the whole track, so callers check its size against total_bytes() first.
Bytes track_of(const Bytes& dump, const Geometry& g, int track) {
    const auto start = dump.begin() + std::ptrdiff_t(std::size_t(track) * g.track_bytes());
    return {start, start + std::ptrdiff_t(g.track_bytes())};
}

TEST_P(GoodImages, YieldTheDiskTrackForTrack) {
    const GoodImage& c = GetParam();
    const Geometry& g = geometry_named(c.geometry);
    const Bytes& disk = disks_.*c.disk;
    const Bytes file = c.make(disks_);
    const ReadResult result = read_image(file);
    // The checks that stop the test guard what follows: the image is dereferenced next, and the
    // two sizes are needed before tracks are cut out and looked up by number.
    ASSERT_TRUE(result.image) << c.name << ": " << result.error;
    EXPECT_EQ(result.fault, ImageFault::none);
    const DiskImage& image = *result.image;
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.geometry, g);
    EXPECT_EQ(image.geometry.name, g.name);
    ASSERT_EQ(image.data.size(), g.total_bytes());
    ASSERT_EQ(image.stored_tracks.size(), std::size_t(g.tracks()));

    const std::set<int> stored = c.stored(g);
    // A track that is not stored must come back filled with kBlankSectorByte, even though the
    // source disk may have data there. In dcp_tracks_not_stored this applies to tracks 1 and 2,
    // while tracks 0 and 3 must match the disk.
    const Bytes blank(g.track_bytes(), kBlankSectorByte);
    for (int track = 0; track < g.tracks(); ++track) {
        const bool is_stored = stored.count(track) != 0;
        EXPECT_EQ(image.track_stored(track), is_stored) << "track " << track;
        // Comparing inside EXPECT_TRUE keeps thousands of bytes out of the failure message; the
        // track number is shown instead.
        EXPECT_TRUE(track_of(image.data, g, track) == (is_stored ? track_of(disk, g, track) : blank))
            << "track " << track << " of " << disks_.how;
    }
}

TEST_P(GoodImages, AgreeWithFloptool) {
    const GoodImage& c = GetParam();
    if (!on_path("floptool")) GTEST_SKIP() << "floptool (Debian: mame-tools) is not installed";
    const Geometry& g = geometry_named(c.geometry);
    const Bytes file = c.make(disks_);
    // The file is read before the skips below, so a row that floptool cannot judge still fails
    // here if our reader refuses it.
    const ReadResult ours = read_image(file);
    ASSERT_TRUE(ours.image) << ours.error;

    if (c.floptool == Floptool::not_applicable) GTEST_SKIP() << c.why;
    if (c.floptool == Floptool::identify_only) {
        // A failure recorded here is kept: the skip that follows ends the test but does not turn a
        // failed check into a skipped one.
        EXPECT_NE(floptool_identify(file).find(c.floptool_format), std::string::npos)
            << "floptool does not name the format " << c.floptool_format;
        GTEST_SKIP() << c.why;
    }
    const std::optional<Bytes> theirs = floptool_dump(file, c.floptool_format, g);
    ASSERT_TRUE(theirs) << "floptool refused the " << c.name << " image";
    // The size must be that of the full disk even when only some tracks are stored, since tracks
    // are looked up in this dump by number.
    ASSERT_EQ(theirs->size(), g.total_bytes());
    // Counts the stored tracks passed so far, used only for the packed layout. With tracks 0, 3
    // and 6 stored, our track 6 is compared with floptool's track 2.
    int position = 0;
    for (int track = 0; track < g.tracks(); ++track) {
        // Tracks that are not stored are left out, as our filler byte is our own choice and
        // floptool need not use the same one.
        if (!ours.image->track_stored(track)) continue;
        const int theirs_track = c.floptool == Floptool::stored_tracks_packed ? position++ : track;
        EXPECT_TRUE(track_of(ours.image->data, g, track) == track_of(*theirs, g, theirs_track))
            << "track " << track << " differs from floptool's track " << theirs_track;
    }
}

std::string good_name(const ::testing::TestParamInfo<GoodImage>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Formats, GoodImages, ::testing::ValuesIn(kGoodImages), good_name);

// ---- Broken images -------------------------------------------------------------------

struct BrokenImage {
    const char* name;
    std::function<Bytes(const Disks&)> make;
    ImageFault fault;
};

// The sound files that the broken ones start from. Each matches a row of kGoodImages that must be
// accepted, so a refusal below comes from the change made to it and not from the base file.
Bytes fdi_2hd(const Disks& d) { return fdi(d.hd, k2HD(), 0x90); }
Bytes dcp_2hd(const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, all_tracks(k2HD()), 0); }
Bytes dim_2hd(const Disks& d) { return dim(d.hd, k2HD(), 0); }
Bytes d88_2hd(const Disks& d) { return d88(d.hd, k2HD(), 0x20, in_order(k2HD())); }
Bytes nfd_2hd(const Disks& d) { return nfd(d.hd, k2HD()); }

// Each row pairs its damage with the one cause expected. Offsets follow the writers: 1 + 155 in
// the DCP map is cylinder 77 of a disk that ends at 76, and d88_id(5, 7) + 2 is the number of
// sector 8, so 9 falls outside the track while 1 repeats its first sector. A file with two kinds
// of damage would depend on the order of the reader's checks, so new rows should keep to one.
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
    {"dcp_fits_neither_offset", [](const Disks& d) { return cut(dcp_2hd(d), 2); }, ImageFault::size_mismatch},
    {"dcp_header_only", [](const Disks& d) { return cut(dcp_2hd(d), d.hd.size()); }, ImageFault::size_mismatch},
    {"dcp_n88_basic", [](const Disks& d) { return patched(dcp_2hd(d), 0, {0x11}); }, ImageFault::fm_track},
    {"dcp_media_08", [](const Disks& d) { return patched(dcp_2hd(d), 0, {0x08}); }, ImageFault::uncertain_media},
    {"dcp_unknown_media", [](const Disks& d) { return patched(dcp_2hd(d), 0, {0x42}); }, ImageFault::unknown_media},
    {"dcp_track_past_last_cylinder", [](const Disks& d) { return patched(dcp_2hd(d), 1 + 155, {1}); },
     ImageFault::bad_header},
    {"dcp_all_cylinders_but_map_short",
     [](const Disks& d) { return dcp(d.hd, k2HD(), 0x01, 0xA2, every_third_track(k2HD()), 1); },
     ImageFault::bad_header},
    // DIM
    {"dim_truncated", [](const Disks& d) { return cut(dim_2hd(d), 1); }, ImageFault::size_mismatch},
    {"dim_media_2HS", [](const Disks& d) { return patched(dim_2hd(d), 0, {1}); }, ImageFault::uncertain_media},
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
     ImageFault::fm_track},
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
         // This is the last sector of the last track, with 1024 bytes left behind its ID. A length
         // of 65535 therefore runs past the end of the file; in an earlier sector the same length
         // could still lie inside it.
         return patched(file, d88_id(153, 7) + 14, {0xFF, 0xFF});
     },
     ImageFault::past_end},
    {"d88_fewer_sectors_in_a_track",
     [](const Disks& d) {
         // The first ID of track 0 now claims 7 sectors while the others in the track still say 8
         // and all 8 are present.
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
    {"nfd_revision_1", [](const Disks& d) { return patched(nfd_2hd(d), 13, {'1'}); }, ImageFault::unknown_format},
    {"nfd_one_head", [](const Disks& d) { return patched(nfd_2hd(d), 0x115, {1}); }, ImageFault::unsupported_geometry},
    {"nfd_fm_track", [](const Disks& d) { return patched(nfd_2hd(d), nfd_id(0, 0) + 4, {0}); }, ImageFault::fm_track},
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
         // Setting only the first ID byte to 0xFF is enough for this case to count the slot as
         // unused; the other bytes keep their old values.
         for (int k = 0; k < 8; ++k) file[nfd_id(9, k)] = 0xFF;
         // Track 9's data has to go along with its IDs. Left in place, its 8192 bytes would be
         // surplus at the end of the file, the condition that nfd_trailing_bytes expects to be
         // refused as size_mismatch.
         const auto track = file.begin() + std::ptrdiff_t(kNfdHeader + 9 * k2HD().track_bytes());
         file.erase(track, track + std::ptrdiff_t(k2HD().track_bytes()));
         return file;
     },
     ImageFault::not_uniform},
};

void PrintTo(const BrokenImage& c, std::ostream* out) { *out << c.name; }

// A separate fixture class from GoodImages, so that its test runs over the broken table only.
class BrokenImages : public ImageFiles, public ::testing::WithParamInterface<BrokenImage> {};

TEST_P(BrokenImages, AreRefusedWithTheirCause) {
    const BrokenImage& c = GetParam();
    // The message is checked for form only, not empty and on one line, while the exact cause is
    // checked through the fault value. The wording can therefore change without touching the
    // table.
    const ReadResult result = read_image(c.make(disks_));
    EXPECT_FALSE(result.image) << c.name << " was accepted";
    EXPECT_EQ(result.fault, c.fault) << c.name << ": " << result.error;
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
}

// Gives each case its row name in the test list, so a single kind of damage can be run with a
// filter.
std::string broken_name(const ::testing::TestParamInfo<BrokenImage>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Formats, BrokenImages, ::testing::ValuesIn(kBrokenImages), broken_name);

}  // namespace
}  // namespace velnosta::imager
