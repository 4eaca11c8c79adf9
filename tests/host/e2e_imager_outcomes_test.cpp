// What the user is told of each write, with velnosta's own imaging program
// and no stand-in: one write for each cause the imager knows, in tmux, and
// what row 25, the lines after the end and the command log say of it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/loop_device.h"

namespace velnosta::e2e {
namespace {

using velnosta::testing::LoopDevice;
using velnosta::testing::Mount;

constexpr std::size_t k2hdBytes = 77 * 2 * 8 * 1024;

// A scene made for one row: the drive a: backed by `backing`, and anything
// else the row needs (a loop device, a small file system), taken away with it.
struct Scene {
    std::string backing;
    std::string path_first;   // a directory put first on PATH, or ""
    std::string environment;  // env words for the run
    std::optional<Mount> mount;
    std::optional<LoopDevice> loop;  // over a file on `mount`, perhaps: detached before it goes
    std::string skip;                // why the row cannot run here
    std::function<void()> undo;
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() {
        if (undo) undo();
    }
};

struct Row {
    const char* name;
    const char* image;     // GOOD.HDM or BAD.HDM
    const char* settings;  // configuration lines after the example's
    std::function<void(TmuxSession&, Scene&)> make;
    const char* after;   // row 25 after the command, after "<image> to a: "; "%s" for the drive's device
    const char* reason;  // a part of the closing line's reason; "" for a write done
    const char* tally;   // the summary line's count
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

void empty_file(TmuxSession& session, Scene& scene) {
    scene.backing = session.path("a.img");
    std::ofstream(scene.backing) << "";
}

// A zolka first on PATH that is velnosta's imaging program built with its
// test hooks (a link of that name, as velnosta's own libexec has).
void imager_with_hooks(TmuxSession& session, Scene& scene, const std::string& environment) {
    empty_file(session, scene);
    scene.path_first = session.path("hooks");
    std::filesystem::create_directory(scene.path_first);
    std::filesystem::create_symlink(kImagerWithTestHooks, scene.path_first + "/zolka");
    scene.environment = environment;
}

const Row kRows[] = {
    {"WrittenAndVerified", "GOOD.HDM", "-Zv=on\n", empty_file, "written, verified", "",
     "1 written (1 verified), 0 failed"},
    {"WrittenWithoutVerify", "GOOD.HDM", "-Zv=off\n", empty_file, "written, not verified", "",
     "1 written (0 verified), 0 failed"},
    // velnosta's own imaging program refuses it at Enter, before the first
    // disk; the same program as another file is not asked, and tells it at
    // the write.
    {"BadImage", "BAD.HDM", "", [](TmuxSession& session, Scene& scene) { imager_with_hooks(session, scene, ""); },
     "bad image: check the image file", "BAD.HDM: ", "0 written (0 verified), 1 failed"},
    {"NoDisk", "GOOD.HDM", "", [](TmuxSession& session, Scene& scene) { scene.backing = session.path("missing.img"); },
     "no disk: insert a disk or make the drive file", "no disk (the path does not exist and is not created)",
     "0 written (0 verified), 1 failed"},
    {"WriteProtected", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         scene.backing = session.path("a.img");
         std::ofstream(scene.backing) << "";
         ::chmod(scene.backing.c_str(), 0444);
         // Root writes any file whatever its mode: an immutable one is write-protected for root too.
         if (geteuid() != 0) return;
         const std::string immutable = "chattr +i " + shell_word(scene.backing) + " 2>/dev/null";
         if (std::system(immutable.c_str()) != 0) {
             scene.skip = "this file system takes no immutable flag (chattr +i)";
             return;
         }
         scene.undo = [backing = scene.backing] { std::system(("chattr -i " + shell_word(backing)).c_str()); };
     },
     "write-protected: make the drive file writable", "the drive file is write-protected",
     "0 written (0 verified), 1 failed"},
    {"WriteProtectedDisk", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         scene.skip = velnosta::testing::loop_devices_unavailable();
         if (!scene.skip.empty()) return;
         std::ofstream(session.path("disk.img")) << std::string(k2hdBytes, '\xF6');
         scene.loop.emplace(session.path("disk.img"), "-r --sector-size 1024");
         scene.backing = scene.loop->path();
     },
     "write-protected: remove the write protection", "the disk is write-protected", "0 written (0 verified), 1 failed"},
    {"WrongSectorSize", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         scene.skip = velnosta::testing::loop_devices_unavailable();
         if (!scene.skip.empty()) return;
         std::ofstream(session.path("disk.img")) << std::string(k2hdBytes, '\xF6');
         scene.loop.emplace(session.path("disk.img"), "--sector-size 512");
         scene.backing = scene.loop->path();
     },
     "wrong geometry: losetup --sector-size 1024 %s", "holds 2464 sectors of 512 bytes",
     "0 written (0 verified), 1 failed"},
    {"RefusedTarget", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         scene.backing = session.path("directory");
         std::filesystem::create_directory(scene.backing);
     },
     "refused target: name a disk or a drive file", "is a directory", "0 written (0 verified), 1 failed"},
    {"FullFileSystem", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         if (geteuid() != 0) {
             scene.skip = "mounting a tmpfs needs root";
             return;
         }
         std::filesystem::create_directory(session.path("small"));
         scene.mount.emplace("none", session.path("small"), "tmpfs", "size=64k");
         if (!scene.mount->mounted()) {
             scene.skip = "the kernel mounts no tmpfs here";
             return;
         }
         scene.backing = session.path("small/a.img");
         std::ofstream(scene.backing) << "";
     },
     "I/O error: free room on its file system", "nothing was written", "0 written (0 verified), 1 failed"},
    // A loop device over a sparse file on a tmpfs with room for 40 tracks: the 41st finds none.
    {"PartlyWritten", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         scene.skip = velnosta::testing::loop_devices_unavailable();
         if (!scene.skip.empty()) return;
         std::filesystem::create_directory(session.path("small"));
         scene.mount.emplace("none", session.path("small"), "tmpfs", "size=" + std::to_string(40 * 8192));
         if (!scene.mount->mounted()) {
             scene.skip = "the kernel mounts no tmpfs here";
             return;
         }
         const std::string file = session.path("small/disk.img");
         std::ofstream(file) << "";
         std::filesystem::resize_file(file, k2hdBytes);
         scene.loop.emplace(file, "--sector-size 1024");
         scene.backing = scene.loop->path();
     },
     "I/O error, 40 of 154 tracks written: free room and write again",
     "writing cylinder 20 head 0: No space left on device; 40 of 154 tracks written: the disk now holds part of the "
     "image",
     "0 written (0 verified), 1 failed"},
    {"VerifyMismatch", "GOOD.HDM", "-Zv=on\n",
     [](TmuxSession& session, Scene& scene) { imager_with_hooks(session, scene, "VELNOSTA_TEST_SPOIL_READ_BACK=20"); },
     "verify mismatch: the disk may be bad: use another disk", "cylinder 10 head 0 reads back different from the image",
     "0 written (0 verified), 1 failed"},
    // A signal once the image is written and verified stops the imaging
    // program, not the write: written, and counted so.
    {"StoppedOnceWrittenAndVerified", "GOOD.HDM", "-Zv=on\n",
     [](TmuxSession& session, Scene& scene) {
         imager_with_hooks(session, scene, "VELNOSTA_TEST_STOP_AFTER_VERIFIED=154 VELNOSTA_TEST_STOP_SIGNAL=2");
     },
     "written, verified, then stopped by SIGINT", "", "1 written (1 verified), 0 failed"},
    {"StoppedWhileVerifying", "GOOD.HDM", "-Zv=on\n",
     [](TmuxSession& session, Scene& scene) {
         imager_with_hooks(session, scene, "VELNOSTA_TEST_STOP_AFTER_VERIFIED=20 VELNOSTA_TEST_STOP_SIGNAL=2");
     },
     "broken off by SIGINT: write it again to verify it",
     "broken off while verifying, before cylinder 10 head 0: the image is written, not verified",
     "0 written (0 verified), 1 failed"},
    // A drive file on a tmpfs: read back from memory, the write shows nothing of a medium.
    {"KeptInMemory", "GOOD.HDM", "-Zv=on\n",
     [](TmuxSession& session, Scene& scene) {
         if (geteuid() != 0) {
             scene.skip = "mounting a tmpfs needs root";
             return;
         }
         std::filesystem::create_directory(session.path("memory"));
         scene.mount.emplace("none", session.path("memory"), "tmpfs");
         if (!scene.mount->mounted()) {
             scene.skip = "the kernel mounts no tmpfs here";
             return;
         }
         scene.backing = session.path("memory/a.img");
         std::ofstream(scene.backing) << "";
     },
     "written, not verified: the file system keeps the file in memory", "", "1 written (0 verified), 0 failed"},
    // Not velnosta's imaging program: only how it ended counts.
    {"AStandInThatExitsThree", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         empty_file(session, scene);
         scene.path_first = session.path("standin");
         std::filesystem::create_directory(scene.path_first);
         std::ofstream(scene.path_first + "/zolka") << "#!/bin/sh\nexit 3\n";
         ::chmod((scene.path_first + "/zolka").c_str(), 0755);
     },
     "failed (exit status 3)", "failed (exit status 3)", "0 written (0 verified), 1 failed"},
    // A wrapper that runs the imaging program, which writes, and then fails itself.
    {"AWrapperThatFailsAfterTheImager", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         empty_file(session, scene);
         std::filesystem::create_directories(session.path("real"));
         std::filesystem::create_symlink(kImagerWithTestHooks, session.path("real/zolka"));
         scene.path_first = session.path("wrapper");
         std::filesystem::create_directory(scene.path_first);
         std::ofstream(scene.path_first + "/zolka") << "#!/bin/sh\n"
                                                    << shell_word(session.path("real/zolka")) << " \"$@\"\nexit 1\n";
         ::chmod((scene.path_first + "/zolka").c_str(), 0755);
     },
     "failed (exit status 1)", "failed (exit status 1)", "0 written (0 verified), 1 failed"},
};

class ImagerOutcomes : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
};

// Two images over a:, key wait on: row 25 tells what became of the first
// while the prompt of the second waits; ESC there ends the run.
TEST_P(ImagerOutcomes, RowTwentyFiveTheClosingLinesAndTheLogTellTheCauseAndTheAdvice) {
    const Row& row = GetParam();
    TmuxSession session;
    Scene scene;
    row.make(session, scene);
    if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;
    std::ofstream(session.path("GOOD.HDM")) << patterned_dump(k2hdBytes, 1024);
    std::ofstream(session.path("BAD.HDM")) << "not an image";
    std::ofstream(session.path("SECOND.HDM")) << patterned_dump(k2hdBytes, 1024);
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n" << row.settings;
    const std::string log = session.path("velnosta.log");
    const std::string path = (scene.path_first.empty() ? "" : scene.path_first + ":") + "/usr/bin:/bin";
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(100, 30,
                              "env TERM=xterm-256color PATH=" + shell_word(path) + " " + scene.environment +
                                  " VELNOSTA_LOG=" + shell_word(log) +
                                  " VELNOSTA_DRIVES=" + shell_word("a:90=" + scene.backing) + " " +
                                  shell_word(kBinary) + " " + row.image + " SECOND.HDM"));
    ASSERT_TRUE(session.shows("Floppy Disk Drive a:")) << session.pane();
    session.send_keys("Enter");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find(row.image) != std::string::npos; }))
        << session.pane();
    session.send_keys("Space");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find("SECOND.HDM [2/2]") != std::string::npos; }))
        << session.pane();
    const std::string expected = std::string(row.image) + " to a: " + with_device(row.after, scene.backing);
    EXPECT_TRUE(eventually([&] { return pane_row(session, 25) == expected; }))
        << "[" << pane_row(session, 25) << "]\n[" << expected << "]";
    // Nothing the command printed stays past the screen's 80 columns.
    for (const std::string& line : lines_of(session.pane()))
        EXPECT_LE(trimmed(line).size(), std::size_t(80 * 3)) << line;  // UTF-8: at most three bytes a column
    for (int r = 1; r <= 30; ++r) {
        const std::string shown = pane_row(session, r);
        std::size_t columns = 0;
        for (unsigned char c : shown) columns += (c & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << "row " << r << ": " << shown;
    }
    session.send_keys("Escape");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(session.status(), 1) << "ESC at a prompt ends the run as a failure, whatever was written";

    std::vector<std::string> closing;
    for (const std::string& line : lines_of(session.pane("-J")))
        if (line.starts_with("velnosta: ")) closing.push_back(trimmed(line));
    const bool failed = *row.reason != '\0';
    ASSERT_EQ(closing.size(), failed ? 2u : 1u) << session.pane("-J");
    // The lines after the end say the cause and the advice as row 25 did, then the whole reason.
    const std::string after = with_device(row.after, scene.backing);
    if (failed) {
        EXPECT_TRUE(closing[0].starts_with("velnosta: " + std::string(row.image) + " to a: " + after)) << closing[0];
        EXPECT_NE(closing[0].find(row.reason), std::string::npos) << closing[0];
    }
    EXPECT_EQ(closing.back(), "velnosta: ended by ESC at file 2 of 2: " + std::string(row.tally));

    const std::vector<std::string> logged = lines_of(file_text(log));
    ASSERT_EQ(logged.size(), 1u) << file_text(log);
    std::vector<std::string> fields;
    std::istringstream entry(trimmed(logged[0]));
    for (std::string field; std::getline(entry, field, '\t');) fields.push_back(field);
    const bool told = std::string_view(row.after).starts_with("failed (") == false;
    ASSERT_EQ(fields.size(), told ? 7u : 6u) << logged[0];
    if (told) {
        EXPECT_TRUE(fields[6].starts_with(after)) << fields[6];
        EXPECT_NE(fields[6].find(row.reason), std::string::npos) << fields[6];
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ImagerOutcomes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// A log on a full file system never ends in half a line: the line that does
// not fit is not written, nothing after it is, and the end says so.
TEST(CommandLog, OnAFullFileSystemNeverEndsInHalfALine) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TmuxSession session;
    std::filesystem::create_directory(session.path("small"));
    const Mount tmpfs("none", session.path("small"), "tmpfs", "size=4k");
    if (!tmpfs.mounted()) GTEST_SKIP() << "the kernel mounts no tmpfs here";
    const std::string log = session.path("small/velnosta.log");
    std::ofstream(log) << std::string(4096 - 700, 'x') << "\n";  // room for two or three lines more
    std::filesystem::create_directory(session.path("bin"));
    std::ofstream(session.path("bin/zolka")) << "#!/bin/sh\nexit 0\n";
    ::chmod(session.path("bin/zolka").c_str(), 0755);
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";  // twelve files for one drive: a key for each
    std::ofstream(session.path("a.img")) << "";
    std::string images;
    for (int k = 1; k <= 12; ++k) images += " IMAGE-WITH-A-LONG-NAME-" + std::to_string(k) + ".HDM";
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(100, 30,
                              "env TERM=xterm-256color PATH=" + shell_word(session.path("bin") + ":/usr/bin:/bin") +
                                  " VELNOSTA_LOG=" + shell_word(log) + " VELNOSTA_DRIVES=" +
                                  shell_word("a:90=" + session.path("a.img")) + " " + shell_word(kBinary) + images));
    ASSERT_TRUE(session.shows("Floppy Disk Drive a:")) << session.pane();
    session.send_keys("Space Enter");
    ASSERT_TRUE(answer_prompts(session, 12)) << session.pane();
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    const std::string written = file_text(log);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n') << "the log ends in half a line";
    const std::vector<std::string> lines = lines_of(written);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LT(lines.size(), 13u) << "every line fitted: the file system was not full";
    for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_NE(lines[k].find("\texit status 0"), std::string::npos);
    EXPECT_NE(
        session.pane("-J").find("velnosta: the command log " + log + " cannot be written: No space left on device"),
        std::string::npos)
        << session.pane("-J");
}

}  // namespace
}  // namespace velnosta::e2e
