// What the user is told of each write, with velnosta's own imaging program
// and no stand-in: one write for each cause the imager knows, in tmux, and
// what row 25, the lines after the end and the command log say of it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "contract/outcome_line.h"
#include "contract/sjis.h"
#include "support/e2e.h"
#include "support/loop_device.h"
#include "support/terminals.h"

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
    const char* reason;  // a part of the log's reason; "" for a write done
    const char* detail;  // the closing line below the write's, after its two blanks; "" for none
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
    {"WrittenAndVerified", "GOOD.HDM", "-Zv=on\n", empty_file, "written, verified", "", "",
     "1 written (1 verified), 0 failed"},
    {"WrittenWithoutVerify", "GOOD.HDM", "-Zv=off\n", empty_file, "written, not verified", "", "",
     "1 written (0 verified), 0 failed"},
    // velnosta's own imaging program refuses it at Enter, before the first
    // disk; the same program as another file is not asked, and tells it at
    // the write.
    {"BadImage", "BAD.HDM", "", [](TmuxSession& session, Scene& scene) { imager_with_hooks(session, scene, ""); },
     "bad image: check the image file", "BAD.HDM: ", "not a disk image of a known format or size (12 bytes)",
     "0 written (0 verified), 1 failed"},
    {"NoDisk", "GOOD.HDM", "", [](TmuxSession& session, Scene& scene) { scene.backing = session.path("missing.img"); },
     "no disk: insert a disk or make the drive file", "no disk (the path does not exist and is not created)",
     "%s: the path does not exist and is not created", "0 written (0 verified), 1 failed"},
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
     "%s: the drive file is write-protected (Operation not permitted)", "0 written (0 verified), 1 failed"},
    {"WriteProtectedDisk", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         scene.skip = velnosta::testing::loop_devices_unavailable();
         if (!scene.skip.empty()) return;
         std::ofstream(session.path("disk.img")) << std::string(k2hdBytes, '\xF6');
         scene.loop.emplace(session.path("disk.img"), "-r --sector-size 1024");
         scene.backing = scene.loop->path();
     },
     "write-protected: remove the write protection", "the disk is write-protected", "%s",
     "0 written (0 verified), 1 failed"},
    {"WrongSectorSize", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         scene.skip = velnosta::testing::loop_devices_unavailable();
         if (!scene.skip.empty()) return;
         std::ofstream(session.path("disk.img")) << std::string(k2hdBytes, '\xF6');
         scene.loop.emplace(session.path("disk.img"), "--sector-size 512");
         scene.backing = scene.loop->path();
     },
     "wrong geometry: losetup --sector-size 1024 %s", "holds 2464 sectors of 512 bytes",
     "%s holds 2464 sectors of 512 bytes; the 2HD image needs 1232 of 1024: attach it with 1024-byte sectors",
     "0 written (0 verified), 1 failed"},
    {"RefusedTarget", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         scene.backing = session.path("directory");
         std::filesystem::create_directory(scene.backing);
     },
     "refused target: name a disk or a drive file", "is a directory",
     "%s is a directory, not a disk or disk image file", "0 written (0 verified), 1 failed"},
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
     "I/O error: free room on its file system", "nothing was written",
     "%s: no room for the whole disk on its file system (No space left on device): nothing was written",
     "0 written (0 verified), 1 failed"},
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
     "%s: writing cylinder 20 head 0: No space left on device; the disk now holds part of the image",
     "0 written (0 verified), 1 failed"},
    {"VerifyMismatch", "GOOD.HDM", "-Zv=on\n",
     [](TmuxSession& session, Scene& scene) { imager_with_hooks(session, scene, "VELNOSTA_TEST_SPOIL_READ_BACK=20"); },
     "verify mismatch: the disk may be bad: use another disk", "cylinder 10 head 0 reads back different from the image",
     "%s: cylinder 10 head 0 reads back different from the image", "0 written (0 verified), 1 failed"},
    // A signal once the image is written and verified stops the imaging
    // program, not the write: written, and counted so.
    {"StoppedOnceWrittenAndVerified", "GOOD.HDM", "-Zv=on\n",
     [](TmuxSession& session, Scene& scene) {
         imager_with_hooks(session, scene, "VELNOSTA_TEST_STOP_AFTER_VERIFIED=154 VELNOSTA_TEST_STOP_SIGNAL=2");
     },
     "written, verified, then stopped by SIGINT", "", "", "1 written (1 verified), 0 failed"},
    {"StoppedWhileVerifying", "GOOD.HDM", "-Zv=on\n",
     [](TmuxSession& session, Scene& scene) {
         imager_with_hooks(session, scene, "VELNOSTA_TEST_STOP_AFTER_VERIFIED=20 VELNOSTA_TEST_STOP_SIGNAL=2");
     },
     "broken off by SIGINT: write it again to verify it",
     "broken off while verifying, before cylinder 10 head 0: the image is written, not verified",
     "%s: broken off while verifying, before cylinder 10 head 0: the image is written, not verified",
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
     "written, not verified: the file system keeps the file in memory", "", "", "1 written (0 verified), 0 failed"},
    // Not velnosta's imaging program: only how it ended counts.
    {"AStandInThatExitsThree", "GOOD.HDM", "",
     [](TmuxSession& session, Scene& scene) {
         empty_file(session, scene);
         scene.path_first = session.path("standin");
         std::filesystem::create_directory(scene.path_first);
         std::ofstream(scene.path_first + "/zolka") << "#!/bin/sh\nexit 3\n";
         ::chmod((scene.path_first + "/zolka").c_str(), 0755);
     },
     "failed (exit status 3)", "failed (exit status 3)", "", "0 written (0 verified), 1 failed"},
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
     "failed (exit status 1)", "failed (exit status 1)", "", "0 written (0 verified), 1 failed"},
};

class ImagerOutcomes : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
};

// What a run shows of the row's write: row 25 once the second prompt waits,
// the lines after the end, and the fields of the command log's one line.
struct Shown {
    std::string row_25;
    std::vector<std::string> closing;
    std::vector<std::string> fields;
};

// Two images over a:, key wait on, with `locale` ("env" words, or none):
// row 25 tells what became of the first while the prompt of the second
// waits, and ESC there ends the run. `whole` tells row 25 drawn.
void run_row(const Row& row, TmuxSession& session, const Scene& scene, const std::string& locale,
             const std::function<bool(const std::string&)>& whole, Shown& shown) {
    std::ofstream(session.path("GOOD.HDM")) << patterned_dump(k2hdBytes, 1024);
    std::ofstream(session.path("BAD.HDM")) << "not an image";
    std::ofstream(session.path("SECOND.HDM")) << patterned_dump(k2hdBytes, 1024);
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n" << row.settings;
    const std::string log = session.path("velnosta.log");
    const std::string path = (scene.path_first.empty() ? "" : scene.path_first + ":") + "/usr/bin:/bin";
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(100, 30,
                              "env " + locale + " TERM=xterm-256color PATH=" + shell_word(path) + " " +
                                  scene.environment + " VELNOSTA_LOG=" + shell_word(log) +
                                  " VELNOSTA_DRIVES=" + shell_word("a:90=" + scene.backing) + " " +
                                  shell_word(kBinary) + " " + row.image + " SECOND.HDM"));
    ASSERT_TRUE(session.shows("Floppy Disk Drive a:")) << session.pane();
    session.send_keys("Enter");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find(row.image) != std::string::npos; }))
        << session.pane();
    session.send_keys("Space");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find("SECOND.HDM [2/2]") != std::string::npos; }))
        << session.pane();
    EXPECT_TRUE(eventually([&] { return whole(pane_row(session, 25)); })) << "[" << pane_row(session, 25) << "]";
    shown.row_25 = pane_row(session, 25);
    // Nothing the command printed stays past the screen's 80 columns.
    for (const std::string& line : lines_of(session.pane()))
        EXPECT_LE(trimmed(line).size(), std::size_t(80 * 3)) << line;  // UTF-8: at most three bytes a column
    for (int r = 1; r <= 30; ++r) {
        const std::string row_shown = pane_row(session, r);
        std::size_t columns = 0;
        for (unsigned char c : row_shown) columns += (c & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << "row " << r << ": " << row_shown;
    }
    session.send_keys("Escape");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(session.status(), 1) << "ESC at a prompt ends the run as a failure, whatever was written";
    shown.closing = lines_after_the_end(session.pane("-J"));
    const std::vector<std::string> logged = lines_of(file_text(log));
    ASSERT_EQ(logged.size(), 1u) << file_text(log);
    std::istringstream entry(trimmed(logged[0]));
    for (std::string field; std::getline(entry, field, '\t');) shown.fields.push_back(field);
}

// Whether velnosta was told the write's word: not a program of another kind's status.
bool told(const Row& row) { return !std::string_view(row.after).starts_with("failed ("); }

TEST_P(ImagerOutcomes, RowTwentyFiveTheClosingLinesAndTheLogTellTheCauseAndTheAdvice) {
    const Row& row = GetParam();
    TmuxSession session;
    Scene scene;
    row.make(session, scene);
    if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;
    const std::string expected = std::string(row.image) + " to a: " + with_device(row.after, scene.backing);
    Shown shown;
    ASSERT_NO_FATAL_FAILURE(run_row(
        row, session, scene, "", [&](const std::string& r) { return r == expected; }, shown));
    EXPECT_EQ(shown.row_25, expected);

    // The lines after the end say the write as row 25 did, what its reason
    // adds on a line of its own, then the tally.
    const std::string after = with_device(row.after, scene.backing);
    std::vector<std::string> closing = {"velnosta: " + expected};
    if (*row.detail != '\0') closing.push_back("  " + with_device(row.detail, scene.backing));
    closing.push_back("velnosta: ended by ESC at file 2 of 2: " + std::string(row.tally));
    EXPECT_EQ(shown.closing, closing);

    ASSERT_EQ(shown.fields.size(), told(row) ? 7u : 6u);
    if (told(row)) {
        EXPECT_TRUE(shown.fields[6].starts_with(after)) << shown.fields[6];
        EXPECT_NE(shown.fields[6].find(row.reason), std::string::npos) << shown.fields[6];
    }
}

// The same writes in Japanese: row 25 holds the imager's cause, count and
// advice whole beside the shortest name, as the end tells them (words too
// long for it would go without their advice), in that order; the log stays
// English.
TEST_P(ImagerOutcomes, InJapaneseRowTwentyFiveHoldsTheCauseTheCountAndTheAdviceWhole) {
    const Row& row = GetParam();
    if (!velnosta::testing::locale_available("ja_JP.UTF-8"))
        GTEST_SKIP() << "the locale ja_JP.UTF-8 is not generated here (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)";
#ifndef VELNOSTA_HAVE_CATALOGUES
    GTEST_SKIP() << "msgfmt (Debian: gettext) was not found when the build was configured: no catalogue was made";
#endif
    TmuxSession session;
    Scene scene;
    row.make(session, scene);
    if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;
    // Row 25's own pattern in Japanese: the name, "->" and the drive.
    const std::string lead = std::string(row.image) + " -> a: ";
    Shown shown;
    ASSERT_NO_FATAL_FAILURE(run_row(
        row, session, scene, "-u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LANGUAGE -u LANG LC_ALL=ja_JP.UTF-8",
        [&](const std::string& r) { return r.starts_with(lead) && r.size() > lead.size(); }, shown));
    ASSERT_TRUE(shown.row_25.starts_with(lead)) << shown.row_25;
    const std::string words = shown.row_25.substr(lead.size());
    RecordProperty("row_25", words);
    ASSERT_FALSE(shown.closing.empty());
    EXPECT_EQ(shown.closing.front(), "velnosta: " + shown.row_25) << "row 25 did not hold the words whole";
    EXPECT_LE(sjis(words).size(), kFewWordsBytes) << words;
    const std::string english = with_device(row.after, scene.backing);
    if (told(row)) {
        EXPECT_NE(words, english);
        EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](char c) { return (c & 0x80) != 0; })) << words;
        // Cause, count: advice. The figures of the count stand before the advice.
        const std::size_t advice = words.find(": ");
        EXPECT_EQ(advice == std::string::npos, english.find(": ") == std::string::npos) << words;
        if (std::smatch count; std::regex_search(english, count, std::regex("([0-9]+) of ([0-9]+) tracks written"))) {
            EXPECT_LT(words.find(count[1].str()), advice) << words;
            EXPECT_LT(words.find(count[2].str()), advice) << words;
        }
    }
    ASSERT_EQ(shown.fields.size(), told(row) ? 7u : 6u);
    if (told(row)) {
        EXPECT_TRUE(shown.fields[6].starts_with(english)) << shown.fields[6];
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ImagerOutcomes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// The columns a terminal gives a row of UTF-8: two for a wide (East Asian) character.
std::size_t columns_of(const std::string& row) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < row.size();) {
        const auto lead = static_cast<unsigned char>(row[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && at + k < row.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(row[at + k]) & 0x3F);
        const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                          (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                          (code >= 0xFF00 && code <= 0xFF60) || (code >= 0xFFE0 && code <= 0xFFE6);
        columns += wide ? 2 : 1;
        at += length;
    }
    return columns;
}

std::size_t count_of(const std::string& text, const std::string& fact) {
    std::size_t count = 0;
    for (std::size_t at = text.find(fact); at != std::string::npos; at = text.find(fact, at + fact.size())) ++count;
    return count;
}

// A batch over four drives with velnosta's own imager, in tmux at 80
// columns: a write done (its image named in Japanese, longer than a line),
// a write-protected disk, a write that stopped part way on a full disk, and
// a Greaseweazle drive without its board. After the end every write is
// named, each fact is said once (the image, the drive, the cause, the count,
// the advice, the device, what the disk holds), what a failure's reason adds
// stands on a line of its own, and every line is broken to the terminal's
// width at blanks, the Japanese name between its characters.
TEST(ClosingLines, EveryWriteIsNamedAndEachFactSaidOnceBrokenToTheTerminal) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    if (const std::string why = velnosta::testing::loop_devices_unavailable(); !why.empty()) GTEST_SKIP() << why;
    TmuxSession session;
    std::ofstream(session.path("protected.img")) << std::string(k2hdBytes, '\xF6');
    const LoopDevice protected_disk(session.path("protected.img"), "-r --sector-size 1024");
    // A disk of 154 tracks over a file system with room for 40 of them.
    std::filesystem::create_directory(session.path("small"));
    const Mount small("none", session.path("small"), "tmpfs", "size=" + std::to_string(40 * 8192));
    if (!small.mounted()) GTEST_SKIP() << "the kernel mounts no tmpfs here";
    std::ofstream(session.path("small/disk.img")) << "";
    std::filesystem::resize_file(session.path("small/disk.img"), k2hdBytes);
    const LoopDevice full_disk(session.path("small/disk.img"), "--sector-size 1024");
    ASSERT_FALSE(protected_disk.path().empty());
    ASSERT_FALSE(full_disk.path().empty());
    std::ofstream(session.path("a.img")) << "";
    // 36 wide characters: with "velnosta: " before them, more than a line.
    const std::string japanese = "ドラゴンスレイヤー英雄伝説第一巻ディスク一ドラゴンスレイヤー英雄伝説.HDM";
    const std::vector<std::string> images = {japanese, "GAME2.D88", "GAME3.HDM", "GAME4.HDM"};
    for (const std::string& image : images) std::ofstream(session.path(image)) << patterned_dump(k2hdBytes, 1024);
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=off\n-Zv=on\n";
    const std::string drives =
        "a:90=" + session.path("a.img") + ",b:91=" + protected_disk.path() + ",c:92=" + full_disk.path() + ",d:93=gw:A";
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(80, 25,
                              "env TERM=xterm-256color PATH=" + shell_word(kSource + "/tests/stand-ins:/usr/bin:/bin") +
                                  " GW_STANDIN_SCENARIO=no-board VELNOSTA_DRIVES=" + shell_word(drives) + " " +
                                  shell_word(kBinary) + " " + shell_word(japanese) + " GAME2.D88 GAME3.HDM GAME4.HDM"));
    ASSERT_TRUE(session.shows("Floppy Disk Drive d:")) << session.pane();
    session.send_keys("Space Space Space Space Enter");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    EXPECT_EQ(session.status(), 1);

    const std::string pane = session.pane();
    for (const std::string& row : lines_of(pane)) EXPECT_LE(columns_of(trimmed(row)), 80u) << row;
    const std::vector<std::string> closing = lines_after_the_end(pane);
    const std::vector<std::string> expected = {
        "velnosta: " + japanese + " to a: written, verified",
        "velnosta: GAME2.D88 to b: write-protected: remove the write protection",
        "  " + protected_disk.path(),
        "velnosta: GAME3.HDM to c: I/O error, 40 of 154 tracks written: free room and write again",
        "  " + full_disk.path() +
            ": writing cylinder 20 head 0: No space left on device; the disk now holds part of the image",
        "velnosta: GAME4.HDM to d: refused target: plug the board in",
        "  gw:A: no Greaseweazle board found (gw: Cannot find the Greaseweazle device)",
        "velnosta: 1 written (1 verified), 3 failed",
    };
    // Joined again with a blank where a line was broken (with none in the
    // Japanese name): the lines were broken at blanks, nowhere else.
    EXPECT_EQ(closing, expected) << pane;
    // The name is longer than a line: broken between two of its characters
    // near the line's end (the one before ".HDM" goes with it).
    const std::vector<std::string> rows = lines_of(pane);
    const auto first =
        std::find_if(rows.begin(), rows.end(), [](const std::string& row) { return row.starts_with("velnosta: "); });
    ASSERT_NE(first, rows.end()) << pane;
    EXPECT_TRUE(("velnosta: " + japanese).starts_with(trimmed(*first))) << *first;
    EXPECT_GE(columns_of(trimmed(*first)), 76u) << *first;
    ASSERT_NE(first + 1, rows.end());
    EXPECT_TRUE((first + 1)->starts_with("    説.HDM to a:")) << *(first + 1);
    std::string all;
    for (const std::string& line : closing) all += line + "\n";
    for (const std::string& fact : {japanese,
                                    std::string("GAME2.D88"),
                                    std::string("GAME3.HDM"),
                                    std::string("GAME4.HDM"),
                                    std::string(" to a:"),
                                    std::string(" to b:"),
                                    std::string(" to c:"),
                                    std::string(" to d:"),
                                    std::string("write-protected"),
                                    std::string("write protection"),
                                    protected_disk.path(),
                                    full_disk.path(),
                                    std::string("40 of 154"),
                                    std::string("free room"),
                                    std::string("No space left on device"),
                                    std::string("the disk now holds part of the image"),
                                    std::string("refused target"),
                                    std::string("plug the board in"),
                                    std::string("gw:A"),
                                    std::string("Greaseweazle board"),
                                    std::string("written, verified")})
        EXPECT_EQ(count_of(all, fact), 1u) << fact << " in\n" << all;
}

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
    const std::vector<std::string> closing = lines_after_the_end(session.pane("-J -S -"));
    EXPECT_NE(std::find(closing.begin(), closing.end(),
                        "velnosta: the command log " + log + " cannot be written: No space left on device"),
              closing.end())
        << session.pane("-J");
}

}  // namespace
}  // namespace velnosta::e2e
