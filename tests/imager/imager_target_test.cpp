// The host imaging program against what backs a drive: disk image files,
// real loop devices (1024-byte sectors, read-only, unbound, the wrong size,
// mounted) and the kinds it refuses. Each run goes through run_imager as
// the program's main() does, with the drive table in VELNOSTA_DRIVES form.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "contract/run_images.h"
#include "disks/drive_judgement.h"
#include "imager/imager.h"
#include "support/fake_sysfs.h"
#include "support/locking_process.h"
#include "support/loop_device.h"
#include "support/outcome_words.h"
#include "support/pty.h"
#include "support/test_support.h"
#include "tools/shell_word.h"

namespace velnosta::imager {
namespace {

using velnosta::testing::loop_devices_unavailable;
using velnosta::testing::LoopDevice;
using velnosta::testing::Mount;
using velnosta::testing::TempDir;
using velnosta::testing::UnboundLoopDevice;

constexpr std::size_t k2hdBytes = 77 * 2 * 8 * 1024;

// A 2HD dump whose every 1024-byte sector differs from the next.
std::string patterned_image() { return velnosta::testing::patterned_dump(k2hdBytes, 1024); }

std::string file_bytes(const std::string& path) { return velnosta::testing::file_text(path); }

struct ImagerRun {
    ExitStatus status;
    std::string out;
    std::string err;
    std::vector<ImagerOutcome> told;  // what the program told velnosta, each time it did
};

ImagerRun run(const std::string& program, const std::vector<std::string>& arguments, const std::string& drives,
              bool progress = false, std::function<void(std::span<std::uint8_t>)> read_back = nullptr,
              const std::string& sysfs_root = "/sys", std::function<void()> judged = nullptr,
              std::optional<std::string> run_images = std::nullopt) {
    ImagerRun result{ExitStatus::written, {}, {}, {}};
    ImagerHost host;
    host.drives_variable = drives;
    host.run_images_variable = std::move(run_images);
    host.sysfs_root = sysfs_root;
    host.judged = std::move(judged);
    host.outcome = [&](const ImagerOutcome& told) {
        velnosta::testing::expect_words_fit_row_twenty_five(told);
        result.told.push_back(told);
    };
    host.out = [&](std::string_view text) { result.out += text; };
    host.err = [&](std::string_view text) { result.err += text; };
    host.progress_line = progress;
    host.read_back = std::move(read_back);
    result.status = run_imager(program, arguments, host);
    return result;
}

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
    const std::string drives = "d:92=" + (dir_ / "d.img") + ",b:91=" + (dir_ / "b.img") + ",c:80=" + (dir_ / "c.img") +
                               ",a:90=" + (dir_ / "a.img");
    const ImagerRun result = run("dcu", {"/K", "@" + image_ + ",3"}, drives);
    ASSERT_EQ(result.status, ExitStatus::written) << result.err;
    EXPECT_EQ(file_bytes(dir_ / "d.img"), patterned_image());
    for (const char* name : {"a.img", "b.img", "c.img"}) EXPECT_EQ(file_bytes(dir_ / name), "") << name;
    EXPECT_EQ(result.out.find('\a'), std::string::npos);  // DCU rings when a write fails, not when it is done
    // Unit 4 and the letter c: name no drive of the table; DCU rings unless told -b.
    const ImagerRun unit_4 = run("dcu", {"/K", "@" + image_ + ",4"}, drives);
    EXPECT_EQ(unit_4.status, ExitStatus::refused_target);
    EXPECT_EQ(unit_4.out, "\a");
    EXPECT_EQ(run("dcu", {"-b", "/K", "@" + image_ + ",4"}, drives).out, "");
    EXPECT_EQ(run("dcp", {image_, "c:"}, drives).status, ExitStatus::refused_target);
    EXPECT_EQ(file_bytes(dir_ / "c.img"), "");
}

TEST_F(ImagerTarget, FilesThatAreNoDiskAreLeftAlone) {
    velnosta::testing::write_file(dir_ / "notes.txt", "not a disk\n");
    velnosta::testing::write_file(dir_ / "2hc.img", std::string(80 * 2 * 15 * 512, 'y'));
    std::filesystem::create_hard_link(image_, dir_ / "same");
    struct Case {
        const char* backing;  // beside the image; "" for none
        ExitStatus status;
        const char* says;
    };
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
        const std::string drives = std::string("a:90") + (*c.backing ? "=" + (dir_ / c.backing) : "");
        const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, drives);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.img"));
    EXPECT_EQ(file_bytes(dir_ / "notes.txt"), "not a disk\n");
    EXPECT_EQ(file_bytes(dir_ / "2hc.img"), std::string(80 * 2 * 15 * 512, 'y'));
    EXPECT_EQ(file_bytes(image_), patterned_image());
}

TEST_F(ImagerTarget, DirectoriesFifosSocketsAndCharacterDevicesAreRefusedWithoutHanging) {
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir_ / "socket";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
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
    close(listening);
    // A FIFO named as the image is no image, and is not waited on either.
    EXPECT_EQ(run("dcp", {dir_ / "fifo", "a:"}, "a:90=" + (dir_ / "b.img")).status, ExitStatus::bad_image);
}

TEST_F(ImagerTarget, BadImagesAndBadDriveListsAreRefusedBeforeAnythingIsWritten) {
    velnosta::testing::write_file(dir_ / "odd.img", std::string(1000, 'z'));
    velnosta::testing::write_file(dir_ / "a.img", "");
    const std::string drives = "a:90=" + (dir_ / "a.img");
    const ImagerRun odd = run("zolka", {"/fd", dir_ / "odd.img", "a:"}, drives);
    EXPECT_EQ(odd.status, ExitStatus::bad_image);
    EXPECT_NE(odd.err.find("zolka: bad image: " + (dir_ / "odd.img") + ": "), std::string::npos) << odd.err;
    EXPECT_EQ(run("zolka", {"/fd", dir_ / "none.img", "a:"}, drives).status, ExitStatus::bad_image);
    EXPECT_EQ(run("zolka", {"/fd", dir_.path(), "a:"}, drives).status, ExitStatus::bad_image);
    const ImagerRun bad_list = run("zolka", {"/fd", image_, "a:"}, "a:90=x,,b:91");
    EXPECT_EQ(bad_list.status, ExitStatus::refused_target);
    EXPECT_NE(bad_list.err.find("VELNOSTA_DRIVES: bad entry"), std::string::npos);
    EXPECT_EQ(file_bytes(dir_ / "a.img"), "");
    // A blank where a comma belongs makes one drive of two, backed by a path
    // that does not exist: its message names the likely slip.
    const std::string run_on = "a:90=" + (dir_ / "a.img") + " b:91=" + (dir_ / "b.img");
    const ImagerRun slip = run("zolka", {"/fd", image_, "a:"}, run_on);
    EXPECT_EQ(slip.status, ExitStatus::no_disk);
    EXPECT_NE(slip.err.find("drive a: (" + (dir_ / "a.img") + " b:91=" + (dir_ / "b.img") +
                            "): no disk (the path does not exist and is not created); the path holds a blank and "
                            "then what reads as another entry ('b:91=" +
                            (dir_ / "b.img") + "'): VELNOSTA_DRIVES separates its entries with commas, not blanks"),
              std::string::npos)
        << slip.err;
    ASSERT_EQ(slip.told.size(), 1u);
    EXPECT_EQ(slip.told[0].advice, "separate VELNOSTA_DRIVES entries with commas");
    velnosta::testing::expect_words_fit_row_twenty_five(slip.told[0]);
    EXPECT_EQ(file_bytes(dir_ / "a.img"), "");
}

TEST_F(ImagerTarget, NamesAreShownWithTheirControlBytesEscaped) {
    const std::string name = dir_ / "bad\x1B[31m\n\x7F.hdm";
    velnosta::testing::write_file(name, patterned_image());
    const std::string backing = dir_ / "drive\x1B]0;x\a.img";
    const ImagerRun missing = run("dcp", {name, "a:"}, "a:90=" + backing);
    EXPECT_EQ(missing.status, ExitStatus::no_disk);
    EXPECT_NE(missing.err.find("bad\\x1B[31m\\x0A\\x7F.hdm"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("drive\\x1B]0;x\\x07.img"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find('\x1B'), std::string::npos);
    EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1);
    velnosta::testing::write_file(backing, "");
    const ImagerRun written = run("dcp", {name, "a:"}, "a:90=" + backing);
    ASSERT_EQ(written.status, ExitStatus::written) << written.err;
    EXPECT_EQ(written.out.find('\x1B'), std::string::npos);
}

// Whatever becomes of a write, velnosta is told once: the status the program
// ends with, the cause in a few words, what to do about it, the whole reason,
// how many tracks went out and whether they were verified.
TEST_F(ImagerTarget, EveryOutcomeIsToldOnceWithItsCauseAndAdvice) {
    velnosta::testing::write_file(dir_ / "empty.img", "");
    velnosta::testing::write_file(dir_ / "2hc.img", std::string(80 * 2 * 15 * 512, 'y'));
    velnosta::testing::write_file(dir_ / "odd.hdm", "not an image");
    std::filesystem::create_directory(dir_ / "directory");
    struct Case {
        const char* what;
        std::vector<std::string> command;  // the image and the drive a: follow
        std::string image;
        std::string backing;
        ExitStatus status;
        const char* cause;
        const char* advice;  // a part of it; "" for none
        ImagerOutcome::Verified verified;
        int tracks_written;  // -1: not told
    };
    const Case cases[] = {
        {"written and verified",
         {"zolka", "/fd", "/v"},
         image_,
         dir_ / "empty.img",
         ExitStatus::written,
         "written",
         "",
         ImagerOutcome::Verified::yes,
         154},
        {"written",
         {"dcp"},
         image_,
         dir_ / "empty.img",
         ExitStatus::written,
         "written",
         "",
         ImagerOutcome::Verified::no,
         154},
        {"bad image",
         {"dcp"},
         dir_ / "odd.hdm",
         dir_ / "empty.img",
         ExitStatus::bad_image,
         "bad image",
         "check the image file",
         ImagerOutcome::Verified::no,
         -1},
        {"no disk",
         {"dcp"},
         image_,
         dir_ / "missing.img",
         ExitStatus::no_disk,
         "no disk",
         "insert a disk",
         ImagerOutcome::Verified::no,
         -1},
        {"wrong geometry",
         {"dcp"},
         image_,
         dir_ / "2hc.img",
         ExitStatus::wrong_geometry,
         "wrong geometry",
         "use an empty drive file",
         ImagerOutcome::Verified::no,
         -1},
        {"refused target",
         {"dcp"},
         image_,
         dir_ / "directory",
         ExitStatus::refused_target,
         "refused target",
         "name a disk or a drive file",
         ImagerOutcome::Verified::no,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
        arguments.push_back(c.image);
        arguments.emplace_back("a:");
        const ImagerRun result = run(c.command[0], arguments, "a:90=" + c.backing);
        EXPECT_EQ(result.status, c.status) << result.err;
        ASSERT_EQ(result.told.size(), 1u);
        const ImagerOutcome& told = result.told[0];
        EXPECT_EQ(told.status, int(c.status));
        EXPECT_EQ(told.signal, 0);
        EXPECT_EQ(told.cause, c.cause);
        if (*c.advice == '\0')
            EXPECT_EQ(told.advice, "");
        else
            EXPECT_NE(told.advice.find(c.advice), std::string::npos) << told.advice;
        EXPECT_NE(told.reason.find(c.status == ExitStatus::bad_image ? "odd.hdm" : "a:"), std::string::npos)
            << told.reason;
        EXPECT_EQ(told.verified, c.verified);
        EXPECT_EQ(told.tracks_written, c.tracks_written);
        if (c.status == ExitStatus::written) {
            EXPECT_EQ(told.read_as, "read as a raw 2HD dump: its size is exactly a 2HD disk");
        }
        velnosta::testing::write_file(dir_ / "empty.img", "");
    }
}

// A path swapped between the check of the drive and its open for writing
// (here through a symbolic link) is refused; neither file changes.
TEST_F(ImagerTarget, ADriveSwappedAfterItsCheckIsRefused) {
    velnosta::testing::write_file(dir_ / "judged.img", "");
    velnosta::testing::write_file(dir_ / "other.img", std::string(k2hdBytes, 'o'));
    std::filesystem::create_symlink(dir_ / "judged.img", dir_ / "drive");
    const ImagerRun result =
        run("zolka", {"/fd", image_, "a:"}, "a:90=" + (dir_ / "drive"), false, nullptr, "/sys", [&] {
            std::filesystem::remove(dir_ / "drive");
            std::filesystem::create_symlink(dir_ / "other.img", dir_ / "drive");
        });
    EXPECT_EQ(result.status, ExitStatus::refused_target);
    EXPECT_NE(result.err.find("changed between its check and the write: nothing was written"), std::string::npos)
        << result.err;
    EXPECT_EQ(file_bytes(dir_ / "judged.img"), "");
    EXPECT_EQ(file_bytes(dir_ / "other.img"), std::string(k2hdBytes, 'o'));
}

// The files' identities, as velnosta hands them over.
std::string identities_of(const std::vector<std::string>& files) {
    std::vector<FileIdentity> identities;
    for (const std::string& file : files) {
        struct stat status {};
        EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
        identities.push_back({status.st_dev, status.st_ino});
    }
    return run_images_text(identities);
}

// The run's other images are never a target, whatever name leads to one by
// the time of the write: velnosta names them by identity.
TEST_F(ImagerTarget, TheRunsOtherImagesAreNeverWritten) {
    const std::string other = dir_ / "OTHER.HDM";
    velnosta::testing::write_file(other, std::string(k2hdBytes, 'o'));
    velnosta::testing::write_file(dir_ / "a.img", "");
    std::filesystem::create_symlink(other, dir_ / "link");
    const std::string images = identities_of({image_, other});
    struct Case {
        const char* backing;
        std::string run_images;
        ExitStatus status;
        std::string says;
    };
    const Case cases[] = {
        {"OTHER.HDM", images, ExitStatus::refused_target,
         "is another image file of this run: writing it would change that image"},
        {"link", images, ExitStatus::refused_target, "is another image file of this run"},
        {"GAME.HDM", images, ExitStatus::refused_target, "is the image file itself"},
        {"link", "1:2,x", ExitStatus::refused_target,
         "VELNOSTA_RUN_IMAGES: bad value '1:2,x' (expected DEVICE:INODE,...)"},
        {"a.img", images, ExitStatus::written, "bytes written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.backing) + " " + c.run_images);
        const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, "a:90=" + (dir_ / c.backing), false, nullptr,
                                     "/sys", nullptr, c.run_images);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE((result.err + result.out).find(c.says), std::string::npos) << result.err;
    }
    EXPECT_EQ(file_bytes(other), std::string(k2hdBytes, 'o'));
    EXPECT_EQ(file_bytes(image_), patterned_image());
    EXPECT_EQ(file_bytes(dir_ / "a.img"), patterned_image());
}

// Two runs writing one drive file at once: the second finds it locked.
TEST_F(ImagerTarget, ADriveFileBeingWrittenIsRefused) {
    const std::string disk = dir_ / "a.img";
    velnosta::testing::write_file(disk, std::string(k2hdBytes, 'x'));
    const int held = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, "a:90=" + disk);
    close(held);
    EXPECT_EQ(result.status, ExitStatus::refused_target);
    EXPECT_NE(result.err.find("being written by another run"), std::string::npos) << result.err;
    EXPECT_EQ(file_bytes(disk), std::string(k2hdBytes, 'x'));
    // Unlocked, it is written, and locked while it is (seen as it is read
    // back): a flock, and a record lock over the whole file, which QEMU's
    // locks and any other program's conflict with.
    bool locked_while_written = false;
    bool record_locked_while_written = false;
    const ImagerRun verified =
        run("zolka", {"/fd", "/v", image_, "a:"}, "a:90=" + disk, false, [&](std::span<std::uint8_t>) {
            const int probe = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
            locked_while_written = flock(probe, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            struct flock asked {};
            asked.l_type = F_RDLCK;
            asked.l_whence = SEEK_SET;
            asked.l_start = 100;
            asked.l_len = 1;
            record_locked_while_written = fcntl(probe, F_OFD_GETLK, &asked) == 0 && asked.l_type == F_WRLCK;
            close(probe);
        });
    EXPECT_EQ(verified.status, ExitStatus::written) << verified.err;
    EXPECT_TRUE(locked_while_written);
    EXPECT_TRUE(record_locked_while_written);
    EXPECT_EQ(file_bytes(disk), patterned_image());
}

// A drive file another program holds (QEMU running it holds OFD record
// locks; a POSIX lock; a flock) is refused, by the drive check as by the
// write, naming the holder where the kernel tells it; the file keeps its bytes.
TEST_F(ImagerTarget, ADriveFileAnotherProgramHoldsIsRefused) {
    using Kind = velnosta::testing::LockingProcess::Kind;
    const std::string disk = dir_ / "a.img";
    velnosta::testing::write_file(disk, std::string(k2hdBytes, 'x'));
    struct Case {
        const char* what;
        Kind kind;
        bool pid_told;
    };
    const Case cases[] = {
        {"an OFD read lock on a byte", Kind::ofd_read, false},
        {"a POSIX write lock", Kind::posix_write, true},
        {"a shared flock by flock(1)", Kind::flock_shared, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const velnosta::testing::LockingProcess holder(disk, c.kind);
        ASSERT_TRUE(holder.holding()) << "the other process took no lock";
        const std::string said = ": in use by another program" +
                                 (c.pid_told ? " (pid " + std::to_string(holder.pid()) + ")" : std::string()) +
                                 ": close it";
        EXPECT_EQ(velnosta::sense_path(disk), kSenseOtherFailure) << "the drive check lets the write say why";
        const ImagerRun result = run("zolka", {"/fd", "/v", image_, "a:"}, "a:90=" + disk);
        EXPECT_EQ(result.status, ExitStatus::refused_target);
        EXPECT_NE(result.err.find("drive a: (" + disk + ")" + said), std::string::npos) << result.err;
        ASSERT_EQ(result.told.size(), 1u);
        EXPECT_EQ(result.told[0].advice.rfind("close the program that holds it", 0), 0u) << result.told[0].advice;
        EXPECT_EQ(file_bytes(disk), std::string(k2hdBytes, 'x'));
    }
    // Let go, it is written.
    EXPECT_EQ(run("zolka", {"/fd", image_, "a:"}, "a:90=" + disk).status, ExitStatus::written);
}

// A full file system refuses before a byte changes: the drive file's whole
// size is reserved first, for an empty file as for a sparse one.
TEST_F(ImagerTarget, AFullFileSystemRefusesBeforeAByteChanges) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string mount_point = dir_ / "small";
    std::filesystem::create_directory(mount_point);
    const Mount tmpfs("none", mount_point, "tmpfs", "size=" + std::to_string(40 * 8192));
    if (!tmpfs.mounted()) GTEST_SKIP() << "the kernel mounts no tmpfs here";
    const std::string empty = mount_point + "/empty.img";
    const std::string sparse = mount_point + "/sparse.img";
    velnosta::testing::write_file(empty, "");
    velnosta::testing::write_file(sparse, "");
    ASSERT_EQ(truncate(sparse.c_str(), off_t(k2hdBytes)), 0);
    for (const std::string& disk : {empty, sparse}) {
        SCOPED_TRACE(disk);
        const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, "a:90=" + disk);
        EXPECT_EQ(result.status, ExitStatus::io_error);
        EXPECT_NE(result.err.find("no room for the whole disk on its file system (No space left on device): nothing "
                                  "was written"),
                  std::string::npos)
            << result.err;
    }
    EXPECT_EQ(file_bytes(empty), "");
    EXPECT_EQ(file_bytes(sparse), std::string(k2hdBytes, '\0'));
}

// Paths that lead nowhere a disk could be: refused, not taken for an I/O error.
TEST_F(ImagerTarget, ASymlinkLoopAndAnOverlongPathAreRefusedTargets) {
    std::filesystem::create_symlink(dir_ / "loop-b", dir_ / "loop-a");
    std::filesystem::create_symlink(dir_ / "loop-a", dir_ / "loop-b");
    const std::pair<std::string, const char*> cases[] = {
        {dir_ / "loop-a", "a loop of symbolic links"},
        {dir_ / (std::string(300, 'x') + ".img"), "the path is too long"},
    };
    for (const auto& [backing, says] : cases) {
        const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, "a:90=" + backing);
        EXPECT_EQ(result.status, ExitStatus::refused_target) << result.err;
        EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    }
}

// The eighth drive of a list is past the table the menu shows.
TEST_F(ImagerTarget, ADrivePastTheTablesSevenIsNamedAsSuch) {
    std::string drives;
    for (char letter = 'a'; letter <= 'h'; ++letter)
        drives += std::string(drives.empty() ? "" : ",") + letter + ":9" + char('0' + (letter - 'a') % 4) + "=" +
                  (dir_ / (std::string(1, letter) + ".img"));
    const ImagerRun result = run("zolka", {"/fd", image_, "h:"}, drives);
    EXPECT_EQ(result.status, ExitStatus::refused_target);
    EXPECT_NE(result.err.find("drive h: is past the drive table's 7 drives"), std::string::npos) << result.err;
    EXPECT_NE(run("zolka", {"/fd", image_, "z:"}, drives).err.find("drive z: is not in the drive table"),
              std::string::npos);
}

// Run by hand without VELNOSTA_DRIVES, the imaging program finds the USB
// floppy drives as velnosta does: after /dev/fd0 to /dev/fd3.
TEST_F(ImagerTarget, WithoutADriveTableUsbFloppyDrivesAreFound) {
    velnosta::testing::lay_out(dir_ / "sys", {{"sdq", "1-2", "04", "2464"}});
    int floppies = 0;
    for (int unit = 0; unit < 4; ++unit) floppies += std::filesystem::exists("/dev/fd" + std::to_string(unit));
    const std::string letter = std::string(1, char('a' + floppies)) + ":";
    ImagerRun result{ExitStatus::written, {}, {}, {}};
    ImagerHost host;
    host.out = [&](std::string_view text) { result.out += text; };
    host.err = [&](std::string_view text) { result.err += text; };
    host.sysfs_root = dir_ / "sys";
    const std::vector<std::string> arguments = {"/fd", image_, letter};
    result.status = run_imager("zolka", arguments, host);
    // No such device here: the drive is the one sysfs named.
    EXPECT_EQ(result.status, ExitStatus::no_disk) << result.err;
    EXPECT_NE(result.err.find("drive " + letter + " (/dev/sdq)"), std::string::npos) << result.err;
}

// A 2HD DCP file that stores every track but `missing`, each filled with its track number.
std::string dcp_without_track(int missing) {
    std::string file(0xA2, '\0');
    file[0] = '\x01';  // 2HD
    for (int track = 0; track < 154; ++track) file[std::size_t(1 + track)] = track == missing ? '\0' : '\1';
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
        velnosta::testing::write_file(dir_ / "a.img", std::string(k2hdBytes, '\x11'));
        const ImagerRun result = run(c.program, c.arguments, "a:90=" + (dir_ / "a.img"));
        ASSERT_EQ(result.status, ExitStatus::written) << result.err;
        const bool all = c.track_3 == '\xE5';
        EXPECT_NE(result.out.find(" (DCP 2HD) -> a: "), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(std::to_string(all ? k2hdBytes : k2hdBytes - 8192) + " bytes written, verified"),
                  std::string::npos)
            << result.out;
        const std::string disk = file_bytes(dir_ / "a.img");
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
    struct Immutable {
        std::string path;
        bool set = std::system(("chattr +i " + velnosta::shell_word(path) + " 2>/dev/null").c_str()) == 0;
        ~Immutable() {
            if (set) std::system(("chattr -i " + velnosta::shell_word(path)).c_str());
        }
    } immutable{disk};
    if (!immutable.set) GTEST_SKIP() << "this file system takes no immutable flag (chattr +i)";
    const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, "a:90=" + disk);
    EXPECT_EQ(result.status, ExitStatus::write_protected) << result.err;
    EXPECT_EQ(file_bytes(disk), std::string(k2hdBytes, 'x'));
    // Found so by the check or by the open for writing after it (made
    // immutable in between), it is the same state with the same advice.
    ASSERT_EQ(result.told.size(), 1u);
    EXPECT_EQ(result.told[0].advice, "make the drive file writable");
    std::system(("chattr -i " + velnosta::shell_word(disk)).c_str());
    const ImagerRun at_the_write = run("zolka", {"/fd", image_, "a:"}, "a:90=" + disk, false, nullptr, "/sys", [&] {
        ASSERT_EQ(std::system(("chattr +i " + velnosta::shell_word(disk)).c_str()), 0);
    });
    EXPECT_EQ(at_the_write.status, ExitStatus::write_protected) << at_the_write.err;
    EXPECT_NE(at_the_write.err.find("opening for writing"), std::string::npos) << at_the_write.err;
    ASSERT_EQ(at_the_write.told.size(), 1u);
    EXPECT_EQ(at_the_write.told[0].advice, result.told[0].advice);
    EXPECT_EQ(file_bytes(disk), std::string(k2hdBytes, 'x'));
}

// A file system that keeps its files in memory (tmpfs, ramfs, which also
// refuses O_DIRECT) serves the read-back from there: the tracks are still
// compared, and the write is told as written and not verified, with why.
TEST_F(ImagerTarget, AFileSystemThatKeepsTheFileInMemoryLeavesTheWriteNotVerified) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs or a ramfs needs root";
    for (const char* kind : {"tmpfs", "ramfs"}) {
        SCOPED_TRACE(kind);
        const std::string mount_point = dir_ / kind;
        std::filesystem::create_directory(mount_point);
        const Mount in_memory("none", mount_point, kind);
        if (!in_memory.mounted()) GTEST_SKIP() << "the kernel mounts no " << kind << " here";
        velnosta::testing::write_file(mount_point + "/a.img", "");
        const std::string drives = "a:90=" + mount_point + "/a.img";
        int tracks_seen = 0;
        const ImagerRun good =
            run("dcp", {"-c", image_, "a:"}, drives, false, [&](std::span<std::uint8_t>) { ++tracks_seen; });
        ASSERT_EQ(good.status, ExitStatus::written) << good.err;
        EXPECT_NE(good.out.find("1261568 bytes written, not verified: the file system keeps the file in memory; read "
                                "as a raw 2HD dump"),
                  std::string::npos)
            << good.out;
        EXPECT_EQ(tracks_seen, 154);
        EXPECT_TRUE(file_bytes(mount_point + "/a.img") == patterned_image());
        ASSERT_EQ(good.told.size(), 1u);
        EXPECT_EQ(good.told[0].verified, ImagerOutcome::Verified::no);
        EXPECT_EQ(outcome_in_few_words(good.told[0]),
                  "written, not verified: the file system keeps the file in memory");
        const ImagerRun bad =
            run("dcp", {"-c", image_, "a:"}, drives, false, [](std::span<std::uint8_t> track) { track[0] ^= 0x80; });
        EXPECT_EQ(bad.status, ExitStatus::verify_mismatch) << bad.err;
        // Without a verify nothing is said of memory.
        const ImagerRun unasked = run("dcp", {image_, "a:"}, drives);
        EXPECT_NE(unasked.out.find("bytes written, not verified; read as"), std::string::npos) << unasked.out;
    }
}

// ---- A write broken off by a signal -------------------------------------------

struct Interruption {
    const char* name;
    bool from_the_terminal;  // Ctrl-C typed on the terminal, else a kill
    int signal_number;
    const char* signal_name;
};

void PrintTo(const Interruption& interruption, std::ostream* out) { *out << interruption.name; }

class ImagerInterrupted : public ImagerTarget, public ::testing::WithParamInterface<Interruption> {};

// Whether `signal_number` is pending for the process, as /proc shows it.
bool signal_pending(pid_t process, int signal_number) {
    std::istringstream status(file_bytes("/proc/" + std::to_string(process) + "/status"));
    const std::uint64_t bit = std::uint64_t(1) << (signal_number - 1);
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
            if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
    return false;
}

// The imaging program with its test hooks on a pty of its own, stopped by
// itself after 37 tracks: the signal then comes between two tracks, and it
// says how many are on the disk before it dies of that signal.
TEST_P(ImagerInterrupted, TheLineCountsTheTracksWrittenAndTheProgramDiesOfTheSignal) {
    const Interruption& interruption = GetParam();
    const std::string disk = dir_ / "a.img";
    velnosta::testing::write_file(disk, std::string(k2hdBytes, 'x'));
    velnosta::testing::Pty pty(80, 25);
    if (!pty.ready()) GTEST_SKIP() << pty.unavailable();
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int terminal = open(pty.slave_path().c_str(), O_RDWR);
        ioctl(terminal, TIOCSCTTY, 0);
        for (int descriptor = 0; descriptor < 3; ++descriptor) dup2(terminal, descriptor);
        setenv("VELNOSTA_DRIVES", ("a:90=" + disk).c_str(), 1);
        setenv("VELNOSTA_TEST_STOP_AFTER_TRACKS", "37", 1);
        execl(VELNOSTA_IMAGER_WITH_TEST_HOOKS, "zolka", "/fd", image_.c_str(), "a:", nullptr);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    if (interruption.from_the_terminal)
        pty.type("\x03");  // the terminal's Ctrl-C: a SIGINT to the job, waiting until it goes on
    else
        kill(child, interruption.signal_number);
    // The terminal turns the key into the signal a moment later: the job goes
    // on only once the signal waits for it.
    ASSERT_TRUE(velnosta::testing::eventually([&] { return signal_pending(child, interruption.signal_number); }));
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "ended with " << status;
    EXPECT_EQ(WTERMSIG(status), interruption.signal_number);
    const std::string shown = pty.shown();
    EXPECT_NE(shown.find("zolka: stopped by " + std::string(interruption.signal_name) + ": "), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("broken off before cylinder 18 head 1; 37 of 154 tracks written: the disk now holds part of "
                         "the image"),
              std::string::npos)
        << shown;
    const std::string held = file_bytes(disk);
    EXPECT_EQ(held.substr(0, 37 * 8192), patterned_image().substr(0, 37 * 8192));
    EXPECT_EQ(held.substr(37 * 8192), std::string(k2hdBytes - 37 * 8192, 'x'));
}

const Interruption kInterruptions[] = {
    {"CtrlC", true, SIGINT, "SIGINT"},
    {"Sigterm", false, SIGTERM, "SIGTERM"},
    {"Sighup", false, SIGHUP, "SIGHUP"},
    {"Sigquit", false, SIGQUIT, "SIGQUIT"},
};

INSTANTIATE_TEST_SUITE_P(Table, ImagerInterrupted, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& row) { return std::string(row.param.name); });

// Where in the write a signal comes decides what the disk holds, and so the
// word on it: before the first track nothing was written; once the last
// track is written (and verified, where asked) the disk is written and only
// the program is stopped; while verifying the image is written, not verified.
struct SignalPlace {
    const char* name;
    std::vector<std::string> switches;  // zolka's, before the image and the drive
    const char* hook;                   // the hook that stops the program there
    const char* count;
    const char* says;       // a line the program says, "%i" for the image and "%d" for the drive file
    const char* few_words;  // what row 25 says of it
    bool whole;             // the image on the disk before the signal came
};

void PrintTo(const SignalPlace& place, std::ostream* out) { *out << place.name; }

const SignalPlace kSignalPlaces[] = {
    {"BeforeTheFirstTrack",
     {"/fd"},
     "VELNOSTA_TEST_STOP_AFTER_TRACKS",
     "0",
     "zolka: stopped by SIGINT: %i: drive a: (%d): broken off before the first track: nothing of the image was "
     "written",
     "broken off by SIGINT: write it again",
     false},
    {"AfterTheLastTrack",
     {"/fd"},
     "VELNOSTA_TEST_STOP_AFTER_TRACKS",
     "154",
     "zolka: stopped by SIGINT once the image was written",
     "written, not verified, then stopped by SIGINT",
     true},
    {"AfterTheLastTrackVerified",
     {"/fd", "/v"},
     "VELNOSTA_TEST_STOP_AFTER_VERIFIED",
     "154",
     "zolka: stopped by SIGINT once the image was written and verified",
     "written, verified, then stopped by SIGINT",
     true},
    {"WhileVerifying",
     {"/fd", "/v"},
     "VELNOSTA_TEST_STOP_AFTER_VERIFIED",
     "20",
     "zolka: stopped by SIGINT: %i: drive a: (%d): broken off while verifying, before cylinder 10 head 0: the image "
     "is written, not verified",
     "broken off by SIGINT: write it again to verify it",
     false},
};

class ImagerSignalPlace : public ImagerTarget, public ::testing::WithParamInterface<SignalPlace> {};

// The program with its test hooks stops itself at the place, gets SIGINT
// there and dies of it, after its lines and its word on the outcome channel.
TEST_P(ImagerSignalPlace, TheWordTellsWhatTheDiskHolds) {
    const SignalPlace& place = GetParam();
    const std::string disk = dir_ / "a.img";
    velnosta::testing::write_file(disk, std::string(k2hdBytes, 'x'));
    const std::string said = dir_ / "said";
    const std::string channel = dir_ / "outcome";
    const int outcome = open(channel.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(outcome, 0);
    struct stat status {};
    ASSERT_EQ(fstat(outcome, &status), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int output = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(output, 1);
        dup2(output, 2);
        dup2(outcome, 3);
        fcntl(3, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
        setenv("VELNOSTA_DRIVES", ("a:90=" + disk).c_str(), 1);
        setenv(place.hook, place.count, 1);
        setenv("VELNOSTA_OUTCOME", ("3:" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)).c_str(),
               1);
        std::vector<const char*> argv = {"zolka"};
        for (const std::string& word : place.switches) argv.push_back(word.c_str());
        argv.push_back(image_.c_str());
        argv.push_back("a:");
        argv.push_back(nullptr);
        execv(VELNOSTA_IMAGER_WITH_TEST_HOOKS, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    int ended = 0;
    ASSERT_EQ(waitpid(child, &ended, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(ended)) << ended << ": " << file_bytes(said);
    kill(child, SIGINT);
    ASSERT_TRUE(velnosta::testing::eventually([&] { return signal_pending(child, SIGINT); }));
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &ended, 0), child);
    close(outcome);
    ASSERT_TRUE(WIFSIGNALED(ended)) << "ended with " << ended;
    EXPECT_EQ(WTERMSIG(ended), SIGINT) << "the program ends by the signal, whatever the disk holds";
    std::string says = place.says;
    for (const auto& [mark, by] : {std::pair<std::string, std::string>{"%i", image_}, {"%d", disk}})
        if (const std::size_t at = says.find(mark); at != std::string::npos) says.replace(at, 2, by);
    EXPECT_NE(file_bytes(said).find(says + "\n"), std::string::npos) << file_bytes(said);
    const std::optional<ImagerOutcome> told = parse_outcome_line(file_bytes(channel));
    ASSERT_TRUE(told) << file_bytes(channel);
    EXPECT_EQ(told->signal, SIGINT);
    EXPECT_EQ(told->written(), place.whole);
    EXPECT_EQ(outcome_in_few_words(*told), place.few_words);
    velnosta::testing::expect_words_fit_row_twenty_five(*told);
    EXPECT_TRUE(
        file_bytes(disk) ==
        (place.whole || std::string(place.name) == "WhileVerifying" ? patterned_image() : std::string(k2hdBytes, 'x')));
}

INSTANTIATE_TEST_SUITE_P(Table, ImagerSignalPlace, ::testing::ValuesIn(kSignalPlaces),
                         [](const ::testing::TestParamInfo<SignalPlace>& row) { return std::string(row.param.name); });

// ---- A user who is not root ---------------------------------------------------

// Runs `body` as the user nobody in a child; its exit status is the result.
int as_nobody(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

class ImagerLoopDevice : public ImagerTarget {
  protected:
    void SetUp() override {
        const std::string reason = loop_devices_unavailable();
        if (!reason.empty()) GTEST_SKIP() << reason;
        ImagerTarget::SetUp();
    }
    // A disk file of `bytes` (a fresh 2HD disk by default) for a loop device.
    std::string disk(const std::string& name, std::size_t bytes = k2hdBytes) {
        velnosta::testing::write_file(dir_ / name, std::string(bytes, '\xF6'));
        return dir_ / name;
    }
};

#define REQUIRE_LOOP(device) \
    if ((device).path().empty()) GTEST_SKIP() << "losetup could not make a loop device here"

TEST_F(ImagerLoopDevice, WritesAndVerifiesA2hdDiskOf1024ByteSectors) {
    const LoopDevice loop(disk("disk.img"), "--sector-size 1024");
    REQUIRE_LOOP(loop);
    const ImagerRun result = run("dcp", {"-c", image_, "a:"}, "a:90=" + loop.path());
    ASSERT_EQ(result.status, ExitStatus::written) << result.err;
    EXPECT_NE(result.out.find("-> a: (" + loop.path() + "): 1261568 bytes written, verified"), std::string::npos);
    EXPECT_EQ(file_bytes(dir_ / "disk.img"), patterned_image());
}

TEST_F(ImagerLoopDevice, AReadBackThatDiffersIsAVerifyMismatch) {
    const LoopDevice loop(disk("disk.img"), "--sector-size 1024");
    REQUIRE_LOOP(loop);
    int tracks_seen = 0;
    const ImagerRun result =
        run("zolka", {"/fd", "/v", image_, "a:"}, "a:90=" + loop.path(), false, [&](std::span<std::uint8_t> track) {
            if (++tracks_seen == 20) track[100] ^= 0x01;  // cylinder 9, head 1
        });
    EXPECT_EQ(result.status, ExitStatus::verify_mismatch);
    EXPECT_NE(result.err.find("cylinder 9 head 1 reads back different"), std::string::npos) << result.err;
    EXPECT_EQ(tracks_seen, 20);
    // Without verify nothing is read back.
    tracks_seen = 0;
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

// Without sysfs (a chroot that lacks /sys) what kind of disk a block device
// is cannot be told: it is refused for that reason, not called a fixed disk.
TEST_F(ImagerLoopDevice, WithoutSysfsABlockDeviceCannotBeJudged) {
    const LoopDevice loop(disk("disk.img"), "--sector-size 1024");
    REQUIRE_LOOP(loop);
    const std::string missing = dir_ / "no-sys";
    const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, "a:90=" + loop.path(), false, nullptr, missing);
    EXPECT_EQ(result.status, ExitStatus::refused_target);
    EXPECT_NE(result.err.find("drive a: (" + loop.path() + ") cannot be judged: " + missing +
                              " is not mounted, so whether it is a removable disk or a loop device cannot be told"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("not a removable disk"), std::string::npos) << result.err;
    ASSERT_EQ(result.told.size(), 1u);
    EXPECT_EQ(result.told[0].advice, "mount sysfs on " + missing);
    EXPECT_EQ(file_bytes(dir_ / "disk.img"), std::string(k2hdBytes, '\xF6'));
}

TEST_F(ImagerLoopDevice, AnUnboundDeviceHoldsNoDisk) {
    const UnboundLoopDevice loop(dir_.path());
    if (loop.path().empty()) GTEST_SKIP() << "no loop device could be added through /dev/loop-control";
    const ImagerRun result = run("dcu", {"/K", "@" + image_ + ",1"}, "a:90=" + loop.path());
    EXPECT_EQ(result.status, ExitStatus::no_disk);
    EXPECT_NE(result.err.find("no disk in the drive"), std::string::npos) << result.err;
}

TEST_F(ImagerLoopDevice, ADiskOfAnotherFormatNamesWhatWouldMakeItFit) {
    struct Case {
        const char* name;
        std::size_t bytes;
        const char* options;
        const char* says;
        std::string advice;  // "%s" for the device
        std::string advice_for(const std::string& device) const {
            std::string text = advice;
            if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, device);
            return text;
        }
    };
    const Case cases[] = {
        // The right capacity in 512-byte sectors: the loop device was attached without --sector-size.
        {"512.img", k2hdBytes, "--sector-size 512", "holds 2464 sectors of 512 bytes; the 2HD image needs 1232 of 1024",
         "attach it with 1024-byte sectors (losetup --sector-size 1024 %s)"},
        // A file of a 1.44 MB disk's size.
        {"1440.img", 1474560, "--sector-size 1024", "holds 1440 sectors of 1024 bytes",
         "its file must hold 1261568 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopDevice loop(disk(c.name, c.bytes), c.options);
        REQUIRE_LOOP(loop);
        const ImagerRun result = run("zolka", {"/fd", "/f", image_, "a:"}, "a:90=" + loop.path());
        EXPECT_EQ(result.status, ExitStatus::wrong_geometry);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.advice_for(loop.path())), std::string::npos) << result.err;
        // ufiformat formats the disk of a USB floppy drive, not a loop device's file.
        EXPECT_EQ(result.err.find("ufiformat"), std::string::npos) << result.err;
        EXPECT_EQ(file_bytes(dir_ / c.name), std::string(c.bytes, '\xF6'));
    }
}

// A USB floppy drive (as sysfs shows it: below an interface of the UFI
// subclass) with a disk of the wrong format is told to format it, where no
// format switch asks for the format (see imager_format_step_test.cpp).
TEST_F(ImagerLoopDevice, AUsbFloppyDriveIsToldToFormatTheDisk) {
    const LoopDevice loop(disk("1440.img", 1474560), "--sector-size 1024");
    REQUIRE_LOOP(loop);
    struct stat status {};
    ASSERT_EQ(stat(loop.path().c_str(), &status), 0);
    // The loop device answers as the disk of a USB floppy drive would.
    velnosta::testing::lay_out(dir_ / "sys", {{"sdq", "1-2", "04", "2880", status.st_rdev}});
    const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, "a:90=" + loop.path(), false, nullptr, dir_ / "sys");
    EXPECT_EQ(result.status, ExitStatus::wrong_geometry);
    EXPECT_NE(result.err.find("holds 1440 sectors of 1024 bytes; the 2HD image needs 1232 of 1024: format the disk "
                              "for it (ufiformat -f 1232 " +
                              loop.path() + ")"),
              std::string::npos)
        << result.err;
}

// Written behind a loop device, a file would leave the device's cache stale,
// and a file system mounted from it would write its own blocks back over the
// image at umount: both are refused, naming the loop device.
TEST_F(ImagerLoopDevice, ADriveFileBehindALoopDeviceIsRefusedMountedOrNot) {
    const std::string file = disk("disk.img");
    const LoopDevice loop(file, "--sector-size 1024");
    REQUIRE_LOOP(loop);
    const ImagerRun attached = run("zolka", {"/fd", image_, "a:"}, "a:90=" + file);
    EXPECT_EQ(attached.status, ExitStatus::refused_target);
    EXPECT_NE(attached.err.find("in use by " + loop.path() + ": detach it (losetup -d " + loop.path() + ")"),
              std::string::npos)
        << attached.err;
    EXPECT_EQ(file_bytes(file), std::string(k2hdBytes, '\xF6'));

    if (std::system(("mke2fs -q -F -t ext2 " + loop.path() + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "mke2fs cannot make the file system to mount";
    const std::string made = file_bytes(file);
    const std::string mount_point = dir_ / "mnt";
    std::filesystem::create_directory(mount_point);
    {
        const Mount mounted(loop.path(), mount_point, "ext2");
        if (!mounted.mounted()) GTEST_SKIP() << "the kernel mounts no ext2 here";
        const ImagerRun behind_a_mount = run("dcp", {image_, "a:"}, "a:90=" + file);
        EXPECT_EQ(behind_a_mount.status, ExitStatus::refused_target);
        EXPECT_NE(behind_a_mount.err.find("in use by " + loop.path()), std::string::npos) << behind_a_mount.err;
    }
    EXPECT_EQ(file_bytes(file).find(patterned_image().substr(40 * 8192, 8192)), std::string::npos)
        << "the image reached the file behind the mount";
    EXPECT_EQ(made.size(), k2hdBytes);
}

// A loop device over an image of the run, also through a loop device over
// that one, is that image: refused, the image unchanged.
TEST_F(ImagerLoopDevice, ALoopDeviceOverAnImageOfTheRunIsRefusedThroughEveryLoopDevice) {
    const std::string other = disk("OTHER.HDM");
    const LoopDevice loop(other, "--sector-size 1024");
    REQUIRE_LOOP(loop);
    const LoopDevice stacked(loop.path(), "--sector-size 1024");
    REQUIRE_LOOP(stacked);
    const LoopDevice own(image_, "--sector-size 1024");
    REQUIRE_LOOP(own);
    const LoopDevice own_stacked(own.path(), "--sector-size 1024");
    REQUIRE_LOOP(own_stacked);
    const std::string images = identities_of({image_, other});
    struct Case {
        std::string device;
        const char* says;
    };
    const Case cases[] = {
        {loop.path(), "is another image file of this run, through the loop device"},
        {stacked.path(), "is another image file of this run, through the loop device"},
        {own_stacked.path(), "is the image file itself, through the loop device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const ImagerRun result =
            run("dcp", {image_, "a:"}, "a:90=" + c.device, false, nullptr, "/sys", nullptr, images);
        EXPECT_EQ(result.status, ExitStatus::refused_target);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    EXPECT_EQ(file_bytes(other), std::string(k2hdBytes, '\xF6'));
    EXPECT_EQ(file_bytes(image_), patterned_image());
}

// A loop device whose file another program holds (here an OFD lock, as QEMU
// takes) is refused, through a loop device over it too.
TEST_F(ImagerLoopDevice, ALoopDeviceWhoseFileAnotherProgramHoldsIsRefused) {
    const std::string file = disk("disk.img");
    const LoopDevice loop(file, "--sector-size 1024");
    REQUIRE_LOOP(loop);
    const LoopDevice stacked(loop.path(), "--sector-size 1024");
    REQUIRE_LOOP(stacked);
    const velnosta::testing::LockingProcess holder(file, velnosta::testing::LockingProcess::Kind::ofd_read);
    ASSERT_TRUE(holder.holding());
    for (const std::string& device : {loop.path(), stacked.path()}) {
        SCOPED_TRACE(device);
        const ImagerRun result = run("dcp", {image_, "a:"}, "a:90=" + device);
        EXPECT_EQ(result.status, ExitStatus::refused_target);
        EXPECT_NE(result.err.find("(" + device + "): its file is in use by another program: close it"),
                  std::string::npos)
            << result.err;
    }
    EXPECT_EQ(file_bytes(file), std::string(k2hdBytes, '\xF6'));
}

// Two loop devices over one file: writing through one leaves the other's cache stale.
TEST_F(ImagerLoopDevice, ALoopDeviceWhoseFileBacksAnotherIsRefused) {
    const std::string file = disk("disk.img");
    const LoopDevice first(file, "--sector-size 1024");
    const LoopDevice second(file, "--sector-size 1024");
    REQUIRE_LOOP(first);
    REQUIRE_LOOP(second);
    const ImagerRun result = run("dcp", {image_, "a:"}, "a:90=" + second.path());
    EXPECT_EQ(result.status, ExitStatus::refused_target);
    EXPECT_NE(
        result.err.find("its file also backs " + first.path() + ": detach that one (losetup -d " + first.path() + ")"),
        std::string::npos)
        << result.err;
    EXPECT_EQ(file_bytes(file), std::string(k2hdBytes, '\xF6'));
}

// A loop device over a sparse file on a file system too small for the disk:
// the write of the track that finds no room fails (written past the loop
// device's cache, it reaches the file at once), and the line counts the
// tracks that were on the disk before it.
TEST_F(ImagerLoopDevice, AWriteThatFailsPartWayCountsTheTracksOnTheDisk) {
    const std::string mount_point = dir_ / "small";
    std::filesystem::create_directory(mount_point);
    // Room for 40 tracks of 8 KiB: the 41st finds none.
    constexpr int kTracksWithRoom = 40;
    const Mount tmpfs("none", mount_point, "tmpfs", "size=" + std::to_string(kTracksWithRoom * 8192));
    if (!tmpfs.mounted()) GTEST_SKIP() << "the kernel mounts no tmpfs here";
    const std::string file = mount_point + "/disk.img";
    velnosta::testing::write_file(file, "");
    ASSERT_EQ(truncate(file.c_str(), off_t(k2hdBytes)), 0);
    const LoopDevice loop(file, "--sector-size 1024");
    REQUIRE_LOOP(loop);
    const ImagerRun result = run("zolka", {"/fd", image_, "a:"}, "a:90=" + loop.path());
    EXPECT_EQ(result.status, ExitStatus::io_error) << result.err;
    EXPECT_NE(result.err.find("writing cylinder 20 head 0: No space left on device; 40 of 154 tracks written: the "
                              "disk now holds part of the image\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(file_bytes(file).substr(0, kTracksWithRoom * 8192), patterned_image().substr(0, kTracksWithRoom * 8192));
    ASSERT_EQ(result.told.size(), 1u);
    EXPECT_EQ(result.told[0].cause, "I/O error");
    EXPECT_EQ(result.told[0].tracks_written, kTracksWithRoom);
    EXPECT_EQ(result.told[0].tracks_total, 154);
    EXPECT_TRUE(result.told[0].partly_written());
}

// A loop device reads its file through the file's page cache: a read-back
// shows the medium only once that cache is emptied and seen to be empty. On
// a tmpfs it cannot be: written, not verified. A file this user cannot open
// cannot be emptied: not verified, a failure with the reason.
TEST_F(ImagerLoopDevice, AReadBackThroughTheLoopDevicesFileGoesPastItsCache) {
    const std::string mount_point = dir_ / "memory";
    std::filesystem::create_directory(mount_point);
    {
        const Mount tmpfs("none", mount_point, "tmpfs");
        if (!tmpfs.mounted()) GTEST_SKIP() << "the kernel mounts no tmpfs here";
        const std::string file = mount_point + "/disk.img";
        velnosta::testing::write_file(file, std::string(k2hdBytes, '\xF6'));
        const LoopDevice loop(file, "--sector-size 1024");
        REQUIRE_LOOP(loop);
        const ImagerRun in_memory = run("dcp", {"-c", image_, "a:"}, "a:90=" + loop.path());
        EXPECT_EQ(in_memory.status, ExitStatus::written) << in_memory.err;
        EXPECT_NE(in_memory.out.find("1261568 bytes written, not verified: the file system keeps the file in memory"),
                  std::string::npos)
            << in_memory.out;
        EXPECT_TRUE(file_bytes(file) == patterned_image());
    }

    // The file root's alone, the device node open to all.
    const LoopDevice loop(disk("disk.img"), "--sector-size 1024");
    REQUIRE_LOOP(loop);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(image_.c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir_ / "disk.img").c_str(), 0600), 0);
    struct stat status {};
    ASSERT_EQ(stat(loop.path().c_str(), &status), 0);
    const std::string node = dir_ / "open-node";
    ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0666, status.st_rdev), 0);
    ASSERT_EQ(chmod(node.c_str(), 0666), 0);  // whatever the umask
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int result = as_nobody([&] {
        close(pipe_ends[0]);
        const ImagerRun run_as_nobody = run("dcp", {"-c", image_, "a:"}, "a:90=" + node);
        std::string said = run_as_nobody.err;
        if (!run_as_nobody.told.empty()) said += "\n" + outcome_in_few_words(run_as_nobody.told[0]);
        (void)!write(pipe_ends[1], said.data(), said.size());
        return int(run_as_nobody.status);
    });
    close(pipe_ends[1]);
    std::string said;
    char buffer[1024];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(got));
    close(pipe_ends[0]);
    EXPECT_EQ(result, int(ExitStatus::verify_mismatch)) << said;
    EXPECT_NE(said.find("dcp: not verified: " + image_ + ": drive a: (" + node + "): the file behind " + loop.path() +
                        " (" + (dir_ / "disk.img") +
                        ") cannot be opened to empty its cache: Permission denied: the image is written, not verified"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\nnot verified: ask for access to the loop device's file"), std::string::npos) << said;
    EXPECT_TRUE(file_bytes(dir_ / "disk.img") == patterned_image());
}

TEST_F(ImagerLoopDevice, AMountedDiskIsRefusedWithTheWordToUnmountIt) {
    // A file system the kernel can mount: FAT12 as a PC-98 disk has it, else ext2.
    const std::string file = disk("fs.img");
    const std::string mount_point = dir_ / "mnt";
    std::filesystem::create_directory(mount_point);
    const bool fat =
        std::system(("mformat -C -i " + file + " -t 77 -h 2 -s 8 -S 3 -c 1 -m 0xfe -r 6 :: >/dev/null 2>&1").c_str()) ==
        0;
    const LoopDevice loop(file, "--sector-size 1024");
    REQUIRE_LOOP(loop);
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
    mounted.reset();
    // The file system may have touched its own blocks; none of the image's reached the disk.
    EXPECT_EQ(file_bytes(file).find(patterned_image().substr(40 * 8192, 8192)), std::string::npos);
}

// A device node this user may not open is a permission to ask for, not a
// write-protected disk: the writer says so (and the drive check, for which it
// is no status of its own, lets the write say it).
TEST_F(ImagerLoopDevice, ADeviceThisUserMayNotOpenIsAPermissionNotWriteProtection) {
    const LoopDevice loop(disk("disk.img"), "--sector-size 1024");
    REQUIRE_LOOP(loop);
    // The node root alone may open, an image anyone may read.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(image_.c_str(), 0644), 0);
    struct stat status {};
    ASSERT_EQ(stat(loop.path().c_str(), &status), 0);
    const std::string node = dir_ / "closed-node";
    ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, status.st_rdev), 0);
    std::string said;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int result = as_nobody([&] {
        close(pipe_ends[0]);
        const ImagerRun run_as_nobody = run("zolka", {"/fd", image_, "a:"}, "a:90=" + node);
        (void)!write(pipe_ends[1], run_as_nobody.err.data(), run_as_nobody.err.size());
        return int(run_as_nobody.status);
    });
    close(pipe_ends[1]);
    char buffer[1024];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(got));
    close(pipe_ends[0]);
    EXPECT_EQ(result, int(ExitStatus::refused_target)) << said;
    EXPECT_NE(said.find("permission denied: join the disk group"), std::string::npos) << said;
    EXPECT_EQ(said.find("write-protected"), std::string::npos) << said;
    EXPECT_EQ(file_bytes(dir_ / "disk.img"), std::string(k2hdBytes, '\xF6'));
}

}  // namespace
}  // namespace velnosta::imager
