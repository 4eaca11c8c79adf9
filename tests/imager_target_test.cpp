// The host imaging program against what backs a drive: disk image files,
// real loop devices (1024-byte sectors, read-only, unbound, the wrong size,
// mounted) and the kinds it refuses. Each run goes through run_imager as
// the program's main() does, with the drive table in VELNOSTA_DRIVES form.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imager/imager.h"
#include "support/loop_device.h"
#include "test_support.h"

namespace velnosta::imager {
namespace {

using velnosta::testing::loop_devices_unavailable;
using velnosta::testing::LoopDevice;
using velnosta::testing::Mount;
using velnosta::testing::TempDir;
using velnosta::testing::UnboundLoopDevice;

// 77 cylinders, 2 heads and 8 sectors of 1024 bytes make 154 tracks of 8192 bytes, 1,261,568 bytes
// in all. The expected messages and the track arithmetic below spell these figures out, so they
// must change together with this constant.
constexpr std::size_t k2hdBytes = 77 * 2 * 8 * 1024;

// A 2HD dump whose every 1024-byte sector carries its own number.
std::string patterned_image(std::size_t bytes = k2hdBytes) {
    std::string image(bytes, '\0');
    // Sector n starts with the byte 7n mod 256 and counts up from there, wrapping at 256: sector 1
    // starts with 7, sector 2 with 14. A sector or track that lands in its neighbour's place
    // therefore shows up in a comparison. The pattern repeats after 256 sectors, or 32 tracks.
    for (std::size_t i = 0; i < bytes; ++i) image[i] = char((i / 1024 * 7 + i) & 0xFF);
    return image;
}

std::string file_bytes(const std::string& path) { return velnosta::testing::file_text(path); }

// What one run leaves to check: the status it returned and the two text streams, kept apart so
// that a test can require one of them to stay empty.
struct ImagerRun {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs the program in this process with the drive table passed as text, so no environment variable
// needs setting. The read_back hook receives each track read back during a verify and may alter it
// before it is compared, which lets a test stage a bad read; null leaves the verify undisturbed.
ImagerRun run(const std::string& program, const std::vector<std::string>& arguments, const std::string& drives,
              bool progress = false, std::function<void(std::span<std::uint8_t>)> read_back = nullptr) {
    // The status here is a placeholder that run_imager's return value replaces. The two strings
    // start empty and grow through the callbacks below.
    ImagerRun result{ExitStatus::written, {}, {}};
    ImagerHost host;
    host.drives_variable = drives;
    // The callbacks hold a reference to result and append, because the program may deliver its
    // text in several pieces. They are used only while run_imager runs, so the reference stays
    // valid.
    host.out = [&](std::string_view text) { result.out += text; };
    host.err = [&](std::string_view text) { result.err += text; };
    host.progress_line = progress;
    host.read_back = std::move(read_back);
    result.status = run_imager(program, arguments, host);
    return result;
}

// Gives each test its own temporary directory holding a good 2HD image, GAME.HDM. Tests put their
// drive files beside it, so no test sees what another one wrote.
class ImagerTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = dir_ / "GAME.HDM";
        velnosta::testing::write_file(image_, patterned_image());
    }
    TempDir dir_;
    std::string image_;
};

TEST_F(ImagerTarget, AnEmptyFileTakesTheImageAndTheClosingLineSaysWhat) {
    velnosta::testing::write_file(dir_ / "a.img", "");
    const ImagerRun result = run("zolka", {"/fd", "/v", "/f", image_, "a:"}, "a:90=" + (dir_ / "a.img"), true);
    ASSERT_EQ(result.status, ExitStatus::written) << result.err;
    EXPECT_EQ(file_bytes(dir_ / "a.img"), patterned_image());
    EXPECT_EQ(result.err, "");
    // One line rewritten in place while writing, then the closing line.
    for (const char* phase : {"writing  ", "verifying"}) {
        EXPECT_NE(
            result.out.find("\r" + std::string(phase) + " cylinder  0 head 0 [................................]   0%"),
            std::string::npos);
        EXPECT_NE(
            result.out.find("\r" + std::string(phase) + " cylinder 38 head 1 [################................]  50%"),
            std::string::npos);
        EXPECT_NE(
            result.out.find("\r" + std::string(phase) + " cylinder 76 head 1 [################################] 100%"),
            std::string::npos);
    }
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
    EXPECT_NE(
        result.out.find(image_ + " (raw 2HD) -> a: (" + (dir_ / "a.img") +
                        "): 1261568 bytes written, verified; read as a raw 2HD dump: its size is exactly a 2HD disk\n"),
        std::string::npos);
}

TEST_F(ImagerTarget, AFileOfTheImagesSizeIsOverwrittenInPlace) {
    velnosta::testing::write_file(dir_ / "b.img", std::string(k2hdBytes, 'x'));
    std::filesystem::create_symlink(dir_ / "b.img", dir_ / "link");
    const ImagerRun result =
        run("dcp", {"-t", "-e", image_, "b:"}, "a:90=" + (dir_ / "a.img") + ",b:91=" + (dir_ / "link"));
    ASSERT_EQ(result.status, ExitStatus::written) << result.err;
    EXPECT_EQ(file_bytes(dir_ / "b.img"), patterned_image());
    EXPECT_NE(result.out.find("bytes written, not verified; read as a raw 2HD dump: its size is exactly a 2HD disk\n"
                              "time used: "),
              std::string::npos);
    EXPECT_EQ(result.out.find('\a'), std::string::npos);  // DCP rings only with -b
    const ImagerRun bell = run("dcp", {"-b", image_, "b:"}, "b:91=" + (dir_ / "link"));
    EXPECT_EQ(bell.out.back(), '\a');
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.img"));
}

TEST_F(ImagerTarget, DcuUnitsCountTheDriveTableInTheMenusOrder) {
    // The table lists a:, b:, d: (c: holds a hard disk's byte): unit 3 is d:.
    for (const char* name : {"a.img", "b.img", "c.img", "d.img"}) velnosta::testing::write_file(dir_ / name, "");
    // The entries are deliberately out of order. Sorted by letter and without c:, whose byte is
    // 80, the units are a: = 1, b: = 2, d: = 3. Counting in the order written, or counting c: as
    // well, would send unit 3 to another file.
    const std::string drives = "d:92=" + (dir_ / "d.img") + ",b:91=" + (dir_ / "b.img") + ",c:80=" + (dir_ / "c.img") +
                               ",a:90=" + (dir_ / "a.img");
    const ImagerRun result = run("dcu", {"/K", "@" + image_ + ",3"}, drives);
    ASSERT_EQ(result.status, ExitStatus::written) << result.err;
    EXPECT_EQ(file_bytes(dir_ / "d.img"), patterned_image());
    // The other files must still be empty, which shows that the unit number picked one drive and
    // that nothing was tried on the rest first.
    for (const char* name : {"a.img", "b.img", "c.img"}) EXPECT_EQ(file_bytes(dir_ / name), "") << name;
    EXPECT_EQ(result.out.find('\a'), std::string::npos);  // DCU rings when a write fails, not when it is done
    // Unit 4 and the letter c: name no drive of the table; DCU rings unless told -b.
    const ImagerRun unit_4 = run("dcu", {"/K", "@" + image_ + ",4"}, drives);
    EXPECT_EQ(unit_4.status, ExitStatus::refused_target);
    // Standard output holds the bell and nothing else; the explanation of a refusal belongs on the
    // error stream.
    EXPECT_EQ(unit_4.out, "\a");
    // The option -b works in opposite directions: here it silences DCU, while for DCP it asks for
    // the bell.
    EXPECT_EQ(run("dcu", {"-b", "/K", "@" + image_ + ",4"}, drives).out, "");
    EXPECT_EQ(run("dcp", {image_, "c:"}, drives).status, ExitStatus::refused_target);
    EXPECT_EQ(file_bytes(dir_ / "c.img"), "");
}

TEST_F(ImagerTarget, FilesThatAreNoDiskAreLeftAlone) {
    velnosta::testing::write_file(dir_ / "notes.txt", "not a disk\n");
    // 80 cylinders, 2 heads, 15 sectors of 512 bytes: 1,228,800 bytes. This is a size the program
    // knows, so the refusal is about the wrong disk kind and not about an unknown size.
    velnosta::testing::write_file(dir_ / "2hc.img", std::string(80 * 2 * 15 * 512, 'y'));
    // A hard link is the same file under a second name. Comparing path strings would miss it, and
    // the image would be overwritten while it is being read.
    std::filesystem::create_hard_link(image_, dir_ / "same");
    struct Case {
        const char* backing;  // beside the image; "" for none
        ExitStatus status;
        const char* says;
    };
    // The files are made once and shared by all the cases, so the checks after the loop cover
    // every run: one write in any case would still be visible there.
    const Case cases[] = {
        {"missing.img", ExitStatus::no_disk, "not created"},
        {"notes.txt", ExitStatus::refused_target, "size of no known disk"},
        {"2hc.img", ExitStatus::wrong_geometry, "holds a 2HC (1228800 bytes) disk; the image is 2HD"},
        {"GAME.HDM", ExitStatus::refused_target, "the image file itself"},
        {"same", ExitStatus::refused_target, "the image file itself"},
        {"", ExitStatus::refused_target, "no backing path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backing);
        // An empty backing leaves out the equals sign too, giving the bare entry "a:90": a drive
        // that is listed but has nothing behind it.
        const std::string drives = std::string("a:90") + (*c.backing ? "=" + (dir_ / c.backing) : "");
        const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, drives);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // A missing file counts as a drive without a disk. Creating it would turn a mistyped path into
    // a new file that looks like a successful write.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.img"));
    EXPECT_EQ(file_bytes(dir_ / "notes.txt"), "not a disk\n");
    EXPECT_EQ(file_bytes(dir_ / "2hc.img"), std::string(80 * 2 * 15 * 512, 'y'));
    EXPECT_EQ(file_bytes(image_), patterned_image());
}

TEST_F(ImagerTarget, DirectoriesFifosSocketsAndCharacterDevicesAreRefusedWithoutHanging) {
    // Nothing holds the other end of this FIFO, so an ordinary blocking open for reading or for
    // writing alone would wait for ever. The refusal has to come without such a wait.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir_ / "socket";
    // The path must be strictly shorter than sun_path: the copy below adds no terminator, and the
    // zero byte that ends the name comes from the zeroed structure.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding is what creates the socket's entry in the directory. No listen call is needed, since
    // the run has only to recognise the kind of file.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_directory(dir_ / "directory");
    const std::pair<std::string, const char*> cases[] = {
        {dir_ / "fifo", "is a FIFO"},
        {socket_path, "is a socket"},
        {dir_ / "directory", "is a directory"},
        {"/dev/null", "is a character device"},
    };
    for (const auto& [backing, says] : cases) {
        SCOPED_TRACE(backing);
        const ImagerRun result = run("dcp", {image_, "a:"}, "a:90=" + backing);
        EXPECT_EQ(result.status, ExitStatus::refused_target);
        EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    }
    // Closed after the loop, so that the socket is still bound while the program looks at it.
    close(listening);
    // A FIFO named as the image is no image, and is not waited on either.
    EXPECT_EQ(run("dcp", {dir_ / "fifo", "a:"}, "a:90=" + (dir_ / "b.img")).status, ExitStatus::bad_image);
}

TEST_F(ImagerTarget, BadImagesAndBadDriveListsAreRefusedBeforeAnythingIsWritten) {
    // 1000 bytes are less than one 1024-byte sector, so no raw 2HD image can have this size.
    velnosta::testing::write_file(dir_ / "odd.img", std::string(1000, 'z'));
    // An empty file is a target the program accepts, as the first test shows. The refusals below
    // that use it therefore come from the image, and a write would be seen in the last check.
    velnosta::testing::write_file(dir_ / "a.img", "");
    const std::string drives = "a:90=" + (dir_ / "a.img");
    const ImagerRun odd = run("zolka", {"/fd", dir_ / "odd.img", "a:"}, drives);
    EXPECT_EQ(odd.status, ExitStatus::bad_image);
    EXPECT_NE(odd.err.find("zolka: bad image: " + (dir_ / "odd.img") + ": "), std::string::npos) << odd.err;
    EXPECT_EQ(run("zolka", {"/fd", dir_ / "none.img", "a:"}, drives).status, ExitStatus::bad_image);
    EXPECT_EQ(run("zolka", {"/fd", dir_.path(), "a:"}, drives).status, ExitStatus::bad_image);
    // The two commas in a row leave an empty entry in the middle of the list. The request for a:
    // is refused even though an entry for a: stands before it: a bad list is not used in part.
    const ImagerRun bad_list = run("zolka", {"/fd", image_, "a:"}, "a:90=x,,b:91");
    EXPECT_EQ(bad_list.status, ExitStatus::refused_target);
    EXPECT_NE(bad_list.err.find("VELNOSTA_DRIVES: bad entry"), std::string::npos);
    EXPECT_EQ(file_bytes(dir_ / "a.img"), "");
}

TEST_F(ImagerTarget, NamesAreShownWithTheirControlBytesEscaped) {
    // The name carries an escape sequence, a newline and a DEL byte. Printed raw, it could
    // recolour the terminal or split the message over two lines.
    const std::string name = dir_ / "bad\x1B[31m\n\x7F.hdm";
    velnosta::testing::write_file(name, patterned_image());
    const std::string backing = dir_ / "drive\x1B]0;x\a.img";
    // The backing file does not exist yet, so the run fails and its error text has to name both
    // the image and the drive file.
    const ImagerRun missing = run("dcp", {name, "a:"}, "a:90=" + backing);
    EXPECT_EQ(missing.status, ExitStatus::no_disk);
    EXPECT_NE(missing.err.find("bad\\x1B[31m\\x0A\\x7F.hdm"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("drive\\x1B]0;x\\x07.img"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find('\x1B'), std::string::npos);
    // The sole newline is the one that ends the message; the newline inside the image's name must
    // appear as the four characters \x0A.
    EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1);
    // With the file present the same command succeeds, which puts the names through the closing
    // line on standard output as well.
    velnosta::testing::write_file(backing, "");
    const ImagerRun written = run("dcp", {name, "a:"}, "a:90=" + backing);
    ASSERT_EQ(written.status, ExitStatus::written) << written.err;
    EXPECT_EQ(written.out.find('\x1B'), std::string::npos);
}

// A 2HD DCP file that stores every track but `missing`, each filled with its track number.
std::string dcp_without_track(int missing) {
    // The header is 0xA2 = 162 bytes: the disk kind at offset 0, then one flag per track at
    // offsets 1 to 154. The bytes after the flags stay zero.
    std::string file(0xA2, '\0');
    file[0] = '\x01';  // 2HD
    for (int track = 0; track < 154; ++track) file[std::size_t(1 + track)] = track == missing ? '\0' : '\1';
    // Stored tracks follow the header without gaps. With track 3 missing, track 4 begins at 162 +
    // 3 * 8192 = 24738, where track 3 would have been, so a reader has to place the data by the
    // flags and not by file offset.
    for (int track = 0; track < 154; ++track)
        if (track != missing) file += std::string(8192, char(track));
    return file;
}

TEST_F(ImagerTarget, TracksTheImageDoesNotStoreAreWrittenBlankOnlyWithAllTracks) {
    velnosta::testing::write_file(dir_ / "GAME.DCP", dcp_without_track(3));
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        char track_3;  // what the disk holds there afterwards
    };
    const std::string file = dir_ / "GAME.DCP";
    // Track 3 tells the two outcomes apart: 0x11 means the old contents were left alone, 0xE5
    // means a blank track was written. No stored track is filled with 0xE5, as the track numbers
    // end at 153 (0x99).
    const Case cases[] = {
        {"dcp", {"-c", file, "a:"}, '\x11'},
        {"dcp", {"-a", "-c", file, "a:"}, '\xE5'},
        {"dcu", {"-c", "/K", "@" + file + ",1"}, '\x11'},
        {"dcu", {"-a", "-c", "/K", "@" + file + ",1"}, '\xE5'},
        // ZOLKA reads DCP files too, and writes the tracks they store.
        {"zolka", {"/fd", "/v", "/fa", file, "a:"}, '\x11'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments[0] + " " + c.arguments[1]);
        // The disk is refilled for each case; otherwise a blank track written by one case would
        // still be there for the next.
        velnosta::testing::write_file(dir_ / "a.img", std::string(k2hdBytes, '\x11'));
        const ImagerRun result = run(c.program, c.arguments, "a:90=" + (dir_ / "a.img"));
        ASSERT_EQ(result.status, ExitStatus::written) << result.err;
        const bool all = c.track_3 == '\xE5';
        EXPECT_NE(result.out.find(" (DCP 2HD) -> a: "), std::string::npos) << result.out;
        // The count covers what was really written: 1,261,568 bytes with all tracks, or 1,261,568
        // - 8192 = 1,253,376 when track 3 is skipped.
        EXPECT_NE(result.out.find(std::to_string(all ? k2hdBytes : k2hdBytes - 8192) + " bytes written, verified"),
                  std::string::npos)
            << result.out;
        const std::string disk = file_bytes(dir_ / "a.img");
        // A skipped track must leave its place on the disk, not shorten the file. Stopping here on
        // a wrong size also keeps the substr calls below in range.
        ASSERT_EQ(disk.size(), k2hdBytes);
        for (int track = 0; track < 154; ++track)
            ASSERT_EQ(disk.substr(std::size_t(track) * 8192, 8192),
                      std::string(8192, track == 3 ? c.track_3 : char(track)))
                << "track " << track;
    }
}

// Root writes any file whatever its mode: an immutable file is how a file drive is write-protected.
TEST_F(ImagerTarget, AnImmutableFileIsWriteProtectedAndKeepsItsBytes) {
    if (geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
    const std::string disk = dir_ / "a.img";
    velnosta::testing::write_file(disk, std::string(k2hdBytes, 'x'));
    // Sets the flag on construction and clears it on leaving the test by any path, including a
    // failed ASSERT or a skip. While the flag is set not even root can delete the file, so the
    // temporary directory could not be removed.
    struct Immutable {
        std::string path;
        // Uses path, so path has to be declared first: members are initialised in the order of
        // their declaration.
        bool set = std::system(("chattr +i " + velnosta::testing::shell_word(path) + " 2>/dev/null").c_str()) == 0;
        ~Immutable() {
            if (set) std::system(("chattr -i " + velnosta::testing::shell_word(path)).c_str());
        }
    } immutable{disk};
    if (!immutable.set) GTEST_SKIP() << "this file system takes no immutable flag (chattr +i)";
    const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, "a:90=" + disk);
    EXPECT_EQ(result.status, ExitStatus::write_protected) << result.err;
    EXPECT_EQ(file_bytes(disk), std::string(k2hdBytes, 'x'));
}

// ramfs takes no O_DIRECT: the read-back goes through the flushed and dropped page cache instead.
TEST_F(ImagerTarget, WhereODirectIsRefusedTheVerifyStillReadsBackAndCompares) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
    const std::string mount_point = dir_ / "ramfs";
    std::filesystem::create_directory(mount_point);
    // A local object, so it is destroyed before the fixture's temporary directory, which contains
    // the mount point.
    const Mount ramfs("none", mount_point, "ramfs");
    if (!ramfs.mounted()) GTEST_SKIP() << "the kernel mounts no ramfs here";
    velnosta::testing::write_file(mount_point + "/a.img", "");
    const std::string drives = "a:90=" + mount_point + "/a.img";
    int tracks_seen = 0;
    // The hook counts and changes nothing, so this run shows an honest comparison passing: 77 * 2
    // = 154 calls, one per track.
    const ImagerRun good =
        run("dcp", {"-c", image_, "a:"}, drives, false, [&](std::span<std::uint8_t>) { ++tracks_seen; });
    ASSERT_EQ(good.status, ExitStatus::written) << good.err;
    EXPECT_NE(good.out.find("bytes written, verified"), std::string::npos);
    EXPECT_EQ(tracks_seen, 154);
    EXPECT_EQ(file_bytes(mount_point + "/a.img"), patterned_image());
    // Now the hook flips one bit in the bytes read back. The status must change, which shows that
    // the data is really compared on this path and not merely read.
    const ImagerRun bad =
        run("dcp", {"-c", image_, "a:"}, drives, false, [](std::span<std::uint8_t> track) { track[0] ^= 0x80; });
    EXPECT_EQ(bad.status, ExitStatus::verify_mismatch) << bad.err;
}

// Repeats the checks on block devices, where sector size, read-only state and mounting exist. It
// keeps the base fixture's image and directory.
class ImagerLoopDevice : public ImagerTarget {
  protected:
    void SetUp() override {
        const std::string reason = loop_devices_unavailable();
        // The skip returns from SetUp before the image is written, and the test body is then not
        // run, so nothing uses the empty image_.
        if (!reason.empty()) GTEST_SKIP() << reason;
        ImagerTarget::SetUp();
    }
    // A disk file of `bytes` (a fresh 2HD disk by default) for a loop device.
    std::string disk(const std::string& name, std::size_t bytes = k2hdBytes) {
        // The fill differs from the patterned image, so untouched bytes can be told from written
        // ones.
        velnosta::testing::write_file(dir_ / name, std::string(bytes, '\xF6'));
        return dir_ / name;
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the test running with an empty device path.
#define REQUIRE_LOOP(device) \
    if ((device).path().empty()) GTEST_SKIP() << "losetup could not make a loop device here"

TEST_F(ImagerLoopDevice, WritesAndVerifiesA2hdDiskOf1024ByteSectors) {
    const LoopDevice loop(disk("disk.img"), "--sector-size 1024");
    REQUIRE_LOOP(loop);
    const ImagerRun result = run("dcp", {"-c", image_, "a:"}, "a:90=" + loop.path());
    ASSERT_EQ(result.status, ExitStatus::written) << result.err;
    EXPECT_NE(result.out.find("-> a: (" + loop.path() + "): 1261568 bytes written, verified"), std::string::npos);
    // The backing file is read while the loop device is still attached, so the data must have
    // passed through the device to the file by the time the run returns.
    EXPECT_EQ(file_bytes(dir_ / "disk.img"), patterned_image());
}

TEST_F(ImagerLoopDevice, AReadBackThatDiffersIsAVerifyMismatch) {
    const LoopDevice loop(disk("disk.img"), "--sector-size 1024");
    REQUIRE_LOOP(loop);
    int tracks_seen = 0;
    const ImagerRun result =
        run("zolka", {"/fd", "/v", image_, "a:"}, "a:90=" + loop.path(), false, [&](std::span<std::uint8_t> track) {
            // The 20th call is for track 19, counted from 0, and 19 = 9 * 2 + 1 gives cylinder 9,
            // head 1. The change is made to the buffer alone; the disk holds the right data.
            if (++tracks_seen == 20) track[100] ^= 0x01;  // cylinder 9, head 1
        });
    EXPECT_EQ(result.status, ExitStatus::verify_mismatch);
    EXPECT_NE(result.err.find("cylinder 9 head 1 reads back different"), std::string::npos) << result.err;
    // The verify stops at the first track that differs, so the hook sees no 21st call.
    EXPECT_EQ(tracks_seen, 20);
    // Without verify nothing is read back.
    tracks_seen = 0;
    // The same hook is passed, but without /v it must not be called: the count stays 0.
    EXPECT_EQ(run("zolka", {"/fd", image_, "a:"}, "a:90=" + loop.path(), false,
                  [&](std::span<std::uint8_t>) { ++tracks_seen; })
                  .status,
              ExitStatus::written);
    EXPECT_EQ(tracks_seen, 0);
}

TEST_F(ImagerLoopDevice, AReadOnlyDeviceIsWriteProtectedAndKeepsItsBytes) {
    const LoopDevice loop(disk("disk.img"), "-r --sector-size 1024");
    REQUIRE_LOOP(loop);
    const ImagerRun result = run("dcp", {image_, "a:"}, "a:90=" + loop.path());
    EXPECT_EQ(result.status, ExitStatus::write_protected);
    EXPECT_NE(result.err.find("write-protected"), std::string::npos);
    EXPECT_EQ(file_bytes(dir_ / "disk.img"), std::string(k2hdBytes, '\xF6'));
}

TEST_F(ImagerLoopDevice, AnUnboundDeviceHoldsNoDisk) {
    // The device node exists but has no file attached, much as a floppy drive exists with no disk
    // in it.
    const UnboundLoopDevice loop(dir_.path());
    if (loop.path().empty()) GTEST_SKIP() << "no loop device could be added through /dev/loop-control";
    const ImagerRun result = run("dcu", {"/K", "@" + image_ + ",1"}, "a:90=" + loop.path());
    EXPECT_EQ(result.status, ExitStatus::no_disk);
    EXPECT_NE(result.err.find("no disk in the drive"), std::string::npos) << result.err;
}

TEST_F(ImagerLoopDevice, ADiskOfAnotherFormatNamesTheFormatCommand) {
    struct Case {
        const char* name;
        std::size_t bytes;
        const char* options;
        const char* says;
    };
    // Capacity alone is not enough. The first case has the right 1,261,568 bytes, but as 2464
    // sectors of 512; the second has the right sector size, but 1,474,560 / 1024 = 1440 sectors
    // instead of 1232.
    const Case cases[] = {
        // The right capacity in 512-byte sectors, as the kernel shows an unformatted 2HD disk it reads as 1.2 MB.
        {"512.img", k2hdBytes, "--sector-size 512",
         "holds 2464 sectors of 512 bytes; the 2HD image needs 1232 of 1024"},
        // A disk formatted for 1.44 MB.
        {"1440.img", 1474560, "--sector-size 1024", "holds 1440 sectors of 1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop device lives for one turn of the loop, so each case starts with its own device
        // and file.
        const LoopDevice loop(disk(c.name, c.bytes), c.options);
        REQUIRE_LOOP(loop);
        const ImagerRun result = run("zolka", {"/fd", "/f", image_, "a:"}, "a:90=" + loop.path());
        EXPECT_EQ(result.status, ExitStatus::wrong_geometry);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // The command has to name the device itself, so that it can be typed as shown.
        EXPECT_NE(result.err.find("ufiformat -f 1232 " + loop.path()), std::string::npos) << result.err;
        EXPECT_EQ(file_bytes(dir_ / c.name), std::string(c.bytes, '\xF6'));
    }
}

TEST_F(ImagerLoopDevice, AMountedDiskIsRefusedWithTheWordToUnmountIt) {
    // A file system the kernel can mount: FAT12 as a PC-98 disk has it, else ext2.
    const std::string file = disk("fs.img");
    const std::string mount_point = dir_ / "mnt";
    std::filesystem::create_directory(mount_point);
    // Sector size code 3 means 128 << 3 = 1024 bytes, so the options describe the same 77 * 2 * 8
    // layout as the image. This happens before the loop device is attached, which then shows the
    // finished file system.
    const bool fat =
        std::system(("mformat -C -i " + file + " -t 77 -h 2 -s 8 -S 3 -c 1 -m 0xfe -r 6 :: >/dev/null 2>&1").c_str()) ==
        0;
    const LoopDevice loop(file, "--sector-size 1024");
    REQUIRE_LOOP(loop);
    // Optional, so that a failed vfat mount can be dropped before ext2 is tried, and so that the
    // disk can be unmounted before the end of the test.
    std::optional<Mount> mounted;
    if (fat) mounted.emplace(loop.path(), mount_point, "vfat");
    if (!mounted || !mounted->mounted()) {
        mounted.reset();
        if (std::system(("mke2fs -q -F -t ext2 " + loop.path() + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "neither mformat with vfat nor mke2fs with ext2 gives a file system to mount";
        mounted.emplace(loop.path(), mount_point, "ext2");
    }
    if (!mounted->mounted()) GTEST_SKIP() << "the kernel mounts neither vfat nor ext2 here";
    const ImagerRun result = run("dcp", {image_, "a:"}, "a:90=" + loop.path());
    EXPECT_EQ(result.status, ExitStatus::refused_target);
    EXPECT_NE(result.err.find("in use, probably mounted: unmount it (umount " + loop.path() + ")"), std::string::npos)
        << result.err;
    // Unmounting first settles what the file system still has to write. The check then looks
    // anywhere in the file for one whole track of the image, since the file system's own changes
    // rule out comparing the entire file.
    mounted.reset();
    // The file system may have touched its own blocks; none of the image's reached the disk.
    EXPECT_EQ(file_bytes(file).find(patterned_image().substr(40 * 8192, 8192)), std::string::npos);
}

}  // namespace
}  // namespace velnosta::imager
