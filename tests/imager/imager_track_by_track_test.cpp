// Disks whose tracks are not all alike (the N88-BASIC disk, a track of
// other sectors), laid out by the tests' own writers as D88, NFD r1, DCP
// media 0x11 and HDB: on a Greaseweazle drive handed to the stand-in gw as a
// D88 the imager makes of their sectors, which the tests read back with their
// own D88 reading and with MAME's floptool; refused before gw runs where gw
// would not write them right, and refused by the drives of one uniform
// geometry with the advice to use a Greaseweazle drive.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "imager/formats/track_layout.h"
#include "imager/image_fit.h"
#include "imager/imager.h"
#include "support/disk_images.h"
#include "support/floptool_sectors.h"
#include "support/gw_stand_in.h"
#include "support/loop_device.h"
#include "support/outcome_words.h"
#include "support/test_support.h"

namespace velnosta::imager {
namespace {

using velnosta::testing::Bytes;
using velnosta::testing::d88_file;
using velnosta::testing::dcp_n88_file;
using velnosta::testing::disk_of_d88;
using velnosta::testing::file_lines;
using velnosta::testing::n88_basic_disk;
using velnosta::testing::nfd_r1_file;
using velnosta::testing::read_bytes;
using velnosta::testing::sector_bytes;
using velnosta::testing::TempDir;
using velnosta::testing::test_track;
using velnosta::testing::TestDisk;
using velnosta::testing::TestTrack;
using velnosta::testing::two_hd_disk;
using velnosta::testing::write_bytes;

constexpr std::string_view kN88Layout = "track 0 FM, 26 x 128; 153 tracks MFM, 26 x 256";

// The N88-BASIC disk whose tracks `stored` holds, the others blank sectors of its layout.
TestDisk with_only(TestDisk disk, const std::vector<int>& stored) {
    for (std::size_t track = 0; track < disk.size(); ++track)
        if (std::find(stored.begin(), stored.end(), int(track)) == stored.end())
            for (auto& sector : disk[track]) std::fill(sector.data.begin(), sector.data.end(), kBlankSectorByte);
    return disk;
}

std::vector<int> every_third_from_1() {
    std::vector<int> tracks;
    for (int track = 1; track < 154; track += 3) tracks.push_back(track);
    return tracks;
}

std::vector<int> all_154() {
    std::vector<int> tracks(154);
    std::iota(tracks.begin(), tracks.end(), 0);
    return tracks;
}

// A 2HD disk with track 5 of 9 sectors of 512 bytes.
TestDisk two_hd_with_a_track_of_9_x_512() {
    TestDisk disk = two_hd_disk(6);
    disk[5] = test_track(5, 9, 2, false, 6);
    return disk;
}

struct TrackByTrackCase {
    const char* name;
    const char* file_name;
    std::function<Bytes()> file;
    std::function<TestDisk()> disk;  // what gw is to be handed
    std::string shown;               // the closing line's " (FORMAT GEOMETRY) -> ..." after the file name, to "; "
    std::string read_as;
    const char* floptool_reads_also = nullptr;  // floptool's format for the file itself, where its reading keeps FM
};

const TrackByTrackCase kCases[] = {
    {"n88_d88", "N88.D88", [] { return d88_file(n88_basic_disk(5)); }, [] { return n88_basic_disk(5); },
     " (D88 N88-BASIC) -> a: (gw:A): 1021696 bytes written, verified", "read as D88: " + std::string(kN88Layout)},
    {"n88_nfd_r1", "N88.NFD", [] { return nfd_r1_file(n88_basic_disk(5)); }, [] { return n88_basic_disk(5); },
     " (NFD N88-BASIC) -> a: (gw:A): 1021696 bytes written, verified", "read as NFD r1: " + std::string(kN88Layout)},
    {"n88_dcp", "N88.DCP", [] { return dcp_n88_file(n88_basic_disk(5), all_154()); }, [] { return n88_basic_disk(5); },
     " (DCP N88-BASIC) -> a: (gw:A): 1021696 bytes written, verified",
     "read as DCP: 154 of 154 tracks stored from 0xA2; " + std::string(kN88Layout), "dcx"},
    // Tracks not stored go as blank sectors of the layout, track 0 among them: gw writes whole disks.
    {"n88_dcp_tracks_not_stored", "N88.DCP", [] { return dcp_n88_file(n88_basic_disk(5), every_third_from_1()); },
     [] { return with_only(n88_basic_disk(5), every_third_from_1()); },
     " (DCP N88-BASIC) -> a: (gw:A): 1021696 bytes written, verified",
     "read as DCP: 51 of 154 tracks stored from 0xA2; " + std::string(kN88Layout)},
    {"n88_hdb", "N88.HDB", [] { return sector_bytes(n88_basic_disk(5)); }, [] { return n88_basic_disk(5); },
     " (HDB HDB) -> a: (gw:A): 1021696 bytes written, verified",
     "read by its name as an HDB file of the N88-BASIC layout (" + std::string(kN88Layout) +
         "): byte for byte to a drive file, track by track to gw"},
    {"d88_2HD_with_a_track_of_9_x_512", "GAME.D88", [] { return d88_file(two_hd_with_a_track_of_9_x_512()); },
     two_hd_with_a_track_of_9_x_512, " (D88 2HD) -> a: (gw:A): 1257984 bytes written, verified",
     "read as D88: 153 tracks MFM, 8 x 1024; track 5 MFM, 9 x 512"},
};

void PrintTo(const TrackByTrackCase& c, std::ostream* out) { *out << c.name; }

// The stand-in gw's fixture, with the imager run on a Greaseweazle drive.
class StandInGw : public velnosta::testing::GwStandIn {
  protected:
    struct Run {
        ExitStatus status = ExitStatus::written;
        std::string out;
        std::string err;
        std::optional<ImagerOutcome> told;
    };
    // The image written to `dir_/name` and given to `program` with `switches` for drive `drive`.
    Run run(const std::string& program, std::vector<std::string> switches, const std::string& name, const Bytes& file,
            const std::string& drive, const std::string& drives) {
        write_bytes(dir_ / name, file);
        switches.push_back(dir_ / name);
        switches.push_back(drive);
        Run result;
        ImagerHost host;
        host.drives_variable = drives;
        host.out = [&](std::string_view text) { result.out += text; };
        host.err = [&](std::string_view text) { result.err += text; };
        host.outcome = [&](const ImagerOutcome& told) {
            velnosta::testing::expect_words_fit_row_twenty_five(told);
            result.told = told;
        };
        result.status = run_imager(program, switches, host);
        return result;
    }
    Run run_on_gw(const std::string& name, const Bytes& file, const std::string& program = "zolka",
                  const std::vector<std::string>& switches = {"/fd", "/v"}) {
        return run(program, switches, name, file, "a:", "a:90=gw:A");
    }
};

std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

class TrackByTrackImages : public StandInGw, public ::testing::WithParamInterface<TrackByTrackCase> {};

// gw is handed a D88 of the image's own sectors, FM track 0 and the track of
// other sectors as they are, every track in order; without --format, as gw
// knows a D88 itself; in a private file removed afterwards.
TEST_P(TrackByTrackImages, GoToGwAsAD88OfTheirOwnSectors) {
    const TrackByTrackCase& c = GetParam();
    const Run written = run_on_gw(c.file_name, c.file());
    ASSERT_EQ(written.status, ExitStatus::written) << written.err;
    EXPECT_EQ(last_line(written.out), std::string(dir_ / c.file_name) + c.shown + "; " + c.read_as);
    ASSERT_TRUE(written.told);
    EXPECT_EQ(written.told->status, 0);
    EXPECT_EQ(written.told->tracks_written, 154);
    EXPECT_EQ(written.told->tracks_total, 154);
    EXPECT_EQ(written.told->verified, ImagerOutcome::Verified::yes);
    EXPECT_EQ(written.told->read_as, c.read_as);

    ASSERT_EQ(calls(), 1);
    std::vector<std::string> arguments = file_lines(call(1) + "/args");
    ASSERT_EQ(arguments.size(), 3u);
    const std::filesystem::path handed = arguments.back();
    arguments.pop_back();
    EXPECT_EQ(arguments, (std::vector<std::string>{"write", "--drive=A"})) << "no --format for a D88";
    EXPECT_EQ(handed.parent_path(), temporary_directory());
    EXPECT_EQ(handed.extension(), ".d88");
    EXPECT_EQ(file_lines(call(1) + "/mode"), std::vector<std::string>{"600"});
    EXPECT_TRUE(temporary_directory_empty()) << "the D88 for gw is left behind";

    const std::optional<TestDisk> disk = disk_of_d88(read_bytes(call(1) + "/image"));
    ASSERT_TRUE(disk) << "gw was not handed one D88 of whole tracks";
    const TestDisk expected = c.disk();
    ASSERT_EQ(disk->size(), expected.size());
    for (std::size_t track = 0; track < expected.size(); ++track)
        EXPECT_TRUE((*disk)[track] == expected[track]) << "track " << track;
}

// MAME's floptool, a reader with code of its own, lays out the D88 handed to
// gw track by track; its sectors, read back from the flux, are the image's.
// Its D88 reader records FM sectors as MFM, so their recording is compared
// where floptool reads the file itself (DCP), not through the D88.
TEST_P(TrackByTrackImages, AgreeWithFloptool) {
    const TrackByTrackCase& c = GetParam();
    const Run written = run_on_gw(c.file_name, c.file());
    ASSERT_EQ(written.status, ExitStatus::written) << written.err;
    const velnosta::testing::FloptoolReading theirs =
        velnosta::testing::floptool_sectors(read_bytes(call(1) + "/image"), "d88", dir_.path());
    if (!theirs.disk) GTEST_SKIP() << theirs.why;
    const TestDisk expected = c.disk();
    ASSERT_EQ(theirs.disk->size(), expected.size());
    for (std::size_t track = 0; track < expected.size(); ++track) {
        TestTrack as_mfm = expected[track];
        for (auto& sector : as_mfm) sector.fm = false;
        TestTrack read = (*theirs.disk)[track];
        for (auto& sector : read) sector.fm = false;
        EXPECT_TRUE(read == as_mfm) << "track " << track << ": floptool reads " << read.size() << " sectors";
    }
    if (c.floptool_reads_also == nullptr) return;
    const velnosta::testing::FloptoolReading file =
        velnosta::testing::floptool_sectors(c.file(), c.floptool_reads_also, dir_.path());
    ASSERT_TRUE(file.disk) << file.why;
    ASSERT_EQ(file.disk->size(), expected.size());
    EXPECT_TRUE((*file.disk)[0] == expected[0]) << "track 0, FM, as floptool reads the file itself";
    const std::optional<TestDisk> handed = disk_of_d88(read_bytes(call(1) + "/image"));
    ASSERT_TRUE(handed);
    for (std::size_t track = 0; track < expected.size(); ++track)
        EXPECT_TRUE((*file.disk)[track] == (*handed)[track]) << "track " << track << " of the D88 handed to gw";
}

std::string case_name(const ::testing::TestParamInfo<TrackByTrackCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Formats, TrackByTrackImages, ::testing::ValuesIn(kCases), case_name);

// ---- What gw would not write right, refused before it runs ----------------------------

TestDisk n88_with(const std::function<void(TestDisk&)>& change) {
    TestDisk disk = n88_basic_disk(7);
    change(disk);
    return disk;
}

TEST_F(StandInGw, WhatGwWouldNotWriteRightIsRefusedBeforeItRuns) {
    struct Case {
        const char* name;
        const char* file_name;
        Bytes file;
        std::string says;
    };
    using velnosta::testing::D88Marks;
    TestDisk two_dd;
    for (int track = 0; track < 160; ++track) two_dd.push_back(test_track(track, 8, 2, false, 8));
    two_dd[0] = test_track(0, 16, 0, true, 8);
    TestDisk too_full = two_hd_disk(9);
    too_full[5] = test_track(5, 10, 3, false, 9);
    const Case cases[] = {
        {"FM and MFM sectors in one track", "MIXED.D88", d88_file(n88_with([](TestDisk& d) { d[0][4].fm = false; })),
         "D88: track 0 (cylinder 0 head 0) holds FM and MFM sectors"},
        {"a deleted data mark", "DELETED.D88", d88_file(n88_basic_disk(7), 0x20, D88Marks{7, 2, 0x10, 0}),
         "D88: track 7 sector 3 has a deleted data mark"},
        {"an FDC error status", "STATUS.D88", d88_file(n88_basic_disk(7), 0x20, D88Marks{7, 2, 0, 0xA0}),
         "D88: track 7 sector 3 has an error status"},
        {"sector data of another size than 128 << N", "SHORT.D88",
         d88_file(n88_with([](TestDisk& d) { d[9][0].data.resize(200); })),
         "D88: track 9 sector 1 has size code 1 and 200 bytes of data"},
        {"N of 7", "HUGE.D88", d88_file(n88_with([](TestDisk& d) { d[9] = test_track(9, 1, 7, false, 7); })),
         "D88: track 9 sector 1 has size code 7: sectors of 16384 bytes or more fit no track"},
        {"a duplicate sector", "TWICE.D88", d88_file(n88_with([](TestDisk& d) { d[11][5].record = 3; })),
         "D88: track 11 sector 3 is there twice"},
        {"an MFM track too full for 360 rpm", "FULL.D88", d88_file(too_full),
         "D88: track 5 (cylinder 2 head 1) holds MFM, 10 x 1024: it needs 11006 bytes, more than the 10416 a "
         "360-rpm track has room for"},
        {"an FM track too full for 360 rpm", "FULLFM.NFD",
         nfd_r1_file(n88_with([](TestDisk& d) { d[0] = test_track(0, 26, 1, true, 7); })),
         "NFD: track 0 (cylinder 0 head 0) holds FM, 26 x 256: it needs 7587 bytes, more than the 5208 a 360-rpm "
         "track has room for"},
        {"a 2DD disk", "TWODD.D88", d88_file(two_dd, 0x10),
         "D88: a 2DD disk whose tracks are not all alike: such a disk goes to gw as a D88, which gw writes right "
         "only for the 360-rpm 2HD family (2HD, 2HC, N88-BASIC)"},
        {"a 1.44 MB disk", "HD144.NFD", nfd_r1_file(n88_basic_disk(7), 0x30),
         "NFD: a 1.44MB disk whose tracks are not all alike: such a disk goes to gw as a D88, which gw writes "
         "right only for the 360-rpm 2HD family (2HD, 2HC, N88-BASIC)"},
        {"part of a disk", "PART.D88", d88_file(n88_with([](TestDisk& d) { d.resize(80); })),
         "D88: the disk holds 40 cylinders, and a whole 2HD disk 77: a disk whose tracks are not all alike is "
         "written whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_ / "calls");
        const Run refused = run_on_gw(c.file_name, c.file);
        EXPECT_EQ(refused.status, ExitStatus::bad_image) << refused.err;
        EXPECT_EQ(last_line(refused.err), "zolka: bad image: " + (dir_ / c.file_name) + ": " + c.says);
        EXPECT_EQ(calls(), 0) << "gw ran";
        EXPECT_TRUE(temporary_directory_empty());
    }
}

// No file reaches past cylinder 81 (the D88 and NFD tables end there); the
// judgement holds a disk that would to it all the same, as gw's D88 ends there.
TEST(TrackByTrackJudgement, ADiskPastCylinder81IsRefused) {
    DiskImage image{"D88", {}, {}, {}};
    for (const int cylinders : {82, 83}) {
        SCOPED_TRACE(cylinders);
        image.tracks.clear();
        image.data.clear();
        for (int track = 0; track < cylinders * 2; ++track) {
            image.tracks.push_back(
                {{std::uint8_t(track / 2), std::uint8_t(track % 2), 1, 3, Recording::mfm, image.data.size()}});
            image.data.resize(image.data.size() + 1024);
        }
        image.stored_tracks.assign(image.tracks.size(), true);
        const ReadResult judged = formats::accept_track_by_track(
            "D88", image, "2HD", [](const Said& layout) { return Said(std::string("read as D88: ")) + layout; });
        if (cylinders == 82) {
            EXPECT_TRUE(judged.image) << judged.error;
        } else {
            EXPECT_EQ(judged.fault, ImageFault::unsupported_geometry);
            EXPECT_EQ(judged.error,
                      "D88: the disk reaches cylinder 82, past cylinder 81, the last a drive and gw's "
                      "D88 reach");
        }
    }
}

// The room of a track: what the rotation holds at the recording's rate, and
// what the sectors need with the System 34 and 3740 overheads.
TEST(TrackRoom, TheN88BasicTracksFitAndAClearlyFullTrackDoesNot) {
    const formats::Medium& hd = formats::medium_named("2HD");
    EXPECT_EQ(formats::track_room(hd, Recording::mfm), 10416u);  // 500 kbps at 360 rpm
    EXPECT_EQ(formats::track_room(hd, Recording::fm), 5208u);
    struct Case {
        const char* name;
        Recording recording;
        int sectors;
        std::size_t bytes;
        std::size_t needs;
        bool fits;
    };
    const Case cases[] = {
        {"N88-BASIC track 0", Recording::fm, 26, 128, 26 * (33 + 128) + 73, true},
        {"N88-BASIC's other tracks", Recording::mfm, 26, 256, 26 * (62 + 256) + 146, true},
        {"2HD", Recording::mfm, 8, 1024, 8 * (62 + 1024) + 146, true},
        {"2HC", Recording::mfm, 15, 512, 15 * (62 + 512) + 146, true},
        {"ten sectors of 1024", Recording::mfm, 10, 1024, 10 * (62 + 1024) + 146, false},
        {"FM sectors of 256", Recording::fm, 26, 256, 26 * (33 + 256) + 73, false},
        {"1.44 MB at 360 rpm", Recording::mfm, 18, 512, 18 * (62 + 512) + 146, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::size_t> sizes(std::size_t(c.sectors), c.bytes);
        EXPECT_EQ(formats::track_needs(c.recording, sizes), c.needs);
        EXPECT_EQ(formats::track_fits(hd, c.recording, sizes), c.fits);
    }
    // At 300 rpm a 1.44 MB track has its room.
    EXPECT_TRUE(
        formats::track_fits(formats::medium_named("1.44MB"), Recording::mfm, std::vector<std::size_t>(18, 512)));
}

// ---- The raw path, and the drives of one uniform geometry ------------------------------

// A D88 whose every track is alike is a raw 2HD dump to gw, with --format, as before.
TEST_F(StandInGw, AUniformD88KeepsTheRawPath) {
    const TestDisk disk = two_hd_disk(10);
    const Run written = run_on_gw("GAME.D88", d88_file(disk));
    ASSERT_EQ(written.status, ExitStatus::written) << written.err;
    EXPECT_NE(written.out.find(" (D88 2HD) -> a: (gw:A): 1261568 bytes written, verified; read as D88 (a header of "
                               "0x2B0 bytes)\n"),
              std::string::npos)
        << written.out;
    std::vector<std::string> arguments = file_lines(call(1) + "/args");
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(std::filesystem::path(arguments.back()).extension(), ".img");
    arguments.pop_back();
    EXPECT_EQ(arguments, (std::vector<std::string>{"write", "--drive=A", "--format=pc98.2hd"}));
    EXPECT_TRUE(read_bytes(call(1) + "/image") == sector_bytes(disk));
}

// A drive file, a loop device (as a USB floppy drive) and the floppy driver
// hold one uniform geometry: a disk laid out track by track is refused there
// with the advice to use a Greaseweazle drive, before anything is opened for
// writing; an HDB file still goes to a drive file byte for byte.
TEST_F(StandInGw, DrivesOfOneGeometryRefuseThemWithTheGreaseweazleAdvice) {
    struct Case {
        const char* file_name;
        Bytes file;
        const char* geometry;
        bool hdb;
    };
    const TestDisk n88 = n88_basic_disk(11);
    const Case cases[] = {
        {"N88.D88", d88_file(n88), "N88-BASIC", false},
        {"N88.NFD", nfd_r1_file(n88), "N88-BASIC", false},
        {"N88.DCP", dcp_n88_file(n88, all_154()), "N88-BASIC", false},
        {"GAME.D88", d88_file(two_hd_with_a_track_of_9_x_512()), "2HD", false},
        {"N88.HDB", sector_bytes(n88), "HDB", true},
    };
    const std::string why_no_loop = velnosta::testing::loop_devices_unavailable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        const std::string advice =
            c.hdb ? "write it to a drive file or a Greaseweazle drive" : "write it on a Greaseweazle drive (gw:A)";
        write_bytes(dir_ / "a.img", {});
        const Run file = run("zolka", {"/fd", "/v"}, c.file_name, c.file, "a:", "a:90=" + (dir_ / "a.img"));
        if (c.hdb) {
            ASSERT_EQ(file.status, ExitStatus::written) << file.err;
            EXPECT_TRUE(read_bytes(dir_ / "a.img") == c.file) << "an HDB file goes to a drive file byte for byte";
        } else {
            EXPECT_EQ(file.status, ExitStatus::refused_target) << file.out;
            EXPECT_NE(file.err.find("drive a: (" + (dir_ / "a.img") + ") holds one uniform geometry only, and this " +
                                    c.geometry + " image is laid out track by track ("),
                      std::string::npos)
                << file.err;
            ASSERT_TRUE(file.told);
            EXPECT_EQ(file.told->advice, advice);
            EXPECT_TRUE(read_bytes(dir_ / "a.img").empty()) << "the drive file was written";
        }

        // The floppy driver is judged so too (no floppy controller here to show it).
        const ReadResult read = read_image(c.file, {.file_name = c.file_name});
        ASSERT_TRUE(read.image) << read.error;
        const std::optional<ImageRefusal> floppy = image_refusal(*read.image, BackingKind::floppy_driver);
        ASSERT_TRUE(floppy);
        EXPECT_EQ(floppy->advice, advice);

        if (!why_no_loop.empty()) continue;
        const std::string disk = dir_ / "disk.img";
        const Bytes before(1261568, 0x55);
        write_bytes(disk, before);
        const velnosta::testing::LoopDevice loop(disk, "--sector-size 1024");
        ASSERT_FALSE(loop.path().empty()) << "losetup failed";
        const Run device = run("zolka", {"/fd", "/v"}, c.file_name, c.file, "c:", "c:92=" + loop.path());
        EXPECT_EQ(device.status, ExitStatus::refused_target) << device.out;
        EXPECT_NE(device.err.find("drive c: (" + loop.path() + ") holds one uniform geometry only"), std::string::npos)
            << device.err;
        ASSERT_TRUE(device.told);
        EXPECT_EQ(device.told->advice, advice);
        EXPECT_TRUE(read_bytes(disk) == before) << "the loop device's file was written";
    }
    EXPECT_EQ(calls(), 0);
    if (!why_no_loop.empty()) GTEST_SKIP() << "drive files and the floppy driver's judgement checked; " << why_no_loop;
}

// ---- gw's word decides, as for every write ---------------------------------------------

TEST_F(StandInGw, GwsMessagesDecideTheWriteAsForEveryImage) {
    struct Case {
        const char* scenario;
        std::vector<std::string> switches;
        ExitStatus status;
        std::string line;  // the end of the last line
        int tracks_written;
    };
    const Case cases[] = {
        {"success-no-verify",
         {"/fd"},
         ExitStatus::written,
         "1021696 bytes written, not verified; read as D88: " + std::string(kN88Layout),
         154},
        {"write-protected",
         {"/fd", "/v"},
         ExitStatus::write_protected,
         "drive a: (gw:A): the disk is write-protected",
         0},
        {"no-disk",
         {"/fd", "/v"},
         ExitStatus::no_disk,
         "drive a: (gw:A): no disk in the drive (gw found no index pulse)",
         0},
        {"verify-failure",
         {"/fd", "/v"},
         ExitStatus::verify_mismatch,
         "drive a: (gw:A): a track read back differs from the image (gw: Failed to verify Track 0.1) (3 verify "
         "retries)",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ::setenv("GW_STANDIN_SCENARIO", c.scenario, 1);
        const Run run = run_on_gw("N88.D88", d88_file(n88_basic_disk(12)), "zolka", c.switches);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string last = last_line(c.status == ExitStatus::written ? run.out : run.err);
        EXPECT_TRUE(last.ends_with(c.line)) << last;
        ASSERT_TRUE(run.told);
        EXPECT_EQ(run.told->status, int(c.status));
        EXPECT_EQ(run.told->tracks_written, c.tracks_written);
        EXPECT_EQ(run.told->tracks_total, 154);
        EXPECT_EQ(run.told->read_as, "read as D88: " + std::string(kN88Layout));
        EXPECT_TRUE(temporary_directory_empty());
    }
}

}  // namespace
}  // namespace velnosta::imager
