// The imager's check form ("zolka --check /fd GAME.HDM a:"), which velnosta
// runs for every image of a run at Enter: the image read and judged as the
// write would, against the kind of drive it goes to, and nothing written;
// its word told under the check's own tag, never taken for a write's.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <span>
#include <string>
#include <vector>

#include "contract/outcome_line.h"
#include "imager/imager.h"
#include "support/test_support.h"

namespace velnosta::imager {
namespace {

using velnosta::testing::TempDir;

constexpr std::size_t k2hdBytes = std::size_t{77} * 2 * 8 * 1024;
constexpr std::size_t k2hd9Bytes = std::size_t{77} * 2 * 9 * 1024;
constexpr std::size_t kN88BasicBytes = 1021696;

struct ImagerRun {
    ExitStatus status;
    std::string out;
    std::string err;
    std::vector<ImagerOutcome> told;
};

ImagerRun run(const std::string& program, const std::vector<std::string>& arguments, const std::string& drives) {
    ImagerRun result{ExitStatus::written, {}, {}, {}};
    ImagerHost host;
    host.drives_variable = drives;
    host.outcome = [&](const ImagerOutcome& told) { result.told.push_back(told); };
    host.out = [&](std::string_view text) { result.out += text; };
    host.err = [&](std::string_view text) { result.err += text; };
    result.status = run_imager(program, arguments, host);
    return result;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start < line.size();) {
        const std::size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

struct CheckCase {
    const char* line;  // the program, then its arguments; "--check" goes after the program
    ExitStatus status;
    const char* cause;  // "" where the row does not say
    const char* advice;
};

class ImagerCheckForm : public ::testing::Test {
  protected:
    void SetUp() override {
        velnosta::testing::write_file(dir_ / "GAME.HDM", velnosta::testing::patterned_dump(k2hdBytes, 1024));
        velnosta::testing::write_file(dir_ / "GAME.2HD", velnosta::testing::patterned_dump(k2hdBytes, 1024));
        velnosta::testing::write_file(dir_ / "GAME.D88", std::string(700000, '\0'));
        velnosta::testing::write_file(dir_ / "ODD.2HD", std::string(700000, '\0'));
        velnosta::testing::write_file(dir_ / "GAME.HD9", velnosta::testing::patterned_dump(k2hd9Bytes, 1024));
        velnosta::testing::write_file(dir_ / "N88.HDB", std::string(kN88BasicBytes, '\xE5'));
        velnosta::testing::write_file(dir_ / "a.img", "");
        ::mkdir((dir_ / "directory").c_str(), 0755);
        drives_ =
            "a:90=" + (dir_ / "a.img") + ",b:91=" + (dir_ / "missing.img") + ",c:92=gw:A,d:93=" + (dir_ / "directory");
        // Device nodes of a loop device and of the floppy driver: only their kind is looked at, never opened.
        if (::mknod((dir_ / "loop").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0 &&
            ::mknod((dir_ / "fd").c_str(), S_IFBLK | 0600, makedev(2, 250)) == 0)
            drives_ += ",e:98=" + (dir_ / "loop") + ",f:98=" + (dir_ / "fd");
    }
    bool device_nodes() const { return drives_.find(",e:98=") != std::string::npos; }
    void expect_checks(std::span<const CheckCase> cases);

    TempDir dir_;
    std::string drives_;
};

void ImagerCheckForm::expect_checks(std::span<const CheckCase> cases) {
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> words = words_of(c.line);
        const std::string program = words.front();
        words.erase(words.begin());
        for (std::string& word : words)
            if (word.find('.') != std::string::npos) word = dir_ / word;
        words.insert(words.begin(), std::string(kCheckSwitch));
        const ImagerRun checked = run(program, words, drives_);
        EXPECT_EQ(checked.status, c.status) << checked.err;
        ASSERT_EQ(checked.told.size(), 1u);
        const ImagerOutcome& told = checked.told[0];
        EXPECT_TRUE(told.check);
        EXPECT_EQ(told.status, int(c.status));
        if (*c.cause != '\0') {
            EXPECT_EQ(told.cause, c.cause) << told.reason;
            EXPECT_EQ(told.advice, c.advice) << told.reason;
        }
        EXPECT_EQ(told.tracks_total, -1) << "no track went anywhere";
        // Its word is a check's: what reads a write's word never takes it.
        const std::string line = outcome_line(told);
        EXPECT_TRUE(line.starts_with("velnosta-check 1\t")) << line;
        EXPECT_FALSE(parse_outcome_line(line));
        EXPECT_EQ(parse_check_line(line), told);
        EXPECT_EQ(checked.out.find("bytes written"), std::string::npos) << checked.out;
        EXPECT_EQ(velnosta::testing::read_file(dir_ / "a.img"), "") << "the drive file is as it was";
    }
}

TEST_F(ImagerCheckForm, JudgesEachImageAgainstItsDrivesKindAndWritesNothing) {
    const CheckCase cases[] = {
        {"zolka /fd GAME.HDM a:", ExitStatus::written, "can be written", ""},
        {"dk GAME.2HD a:", ExitStatus::written, "can be written", ""},
        // The first file chose DK; this one's own extension would choose ZOLKA.
        {"dk GAME.D88 a:", ExitStatus::no_public_format, "DK writes raw dumps only", "write it in a run of its own"},
        {"dup98 /r GAME.D88 a:", ExitStatus::no_public_format, "DUP98 writes raw dumps only",
         "write it in a run of its own"},
        {"zolka /fd MISSING.HDM a:", ExitStatus::bad_image, "no such file or directory", "check the image file"},
        {"zolka /fd GAME.D88 a:", ExitStatus::bad_image, "bad image", "check the image file"},
        // Only a drive file takes 9 sectors of 1024 bytes; gw writes a disk laid out track by track.
        {"zolka /fd GAME.HD9 a:", ExitStatus::written, "can be written", ""},
        {"zolka /fd GAME.HD9 c:", ExitStatus::refused_target, "refused target", "write it to a drive file"},
        {"zolka /fd N88.HDB a:", ExitStatus::written, "can be written", ""},
        {"zolka /fd N88.HDB c:", ExitStatus::written, "can be written", ""},
        // No disk there yet, and no disk at all: the write judges the drive at its turn.
        {"zolka /fd GAME.HDM b:", ExitStatus::written, "can be written", ""},
        {"zolka /fd GAME.HDM d:", ExitStatus::written, "can be written", ""},
        {"dlh e /l0 /g0 GAME.DLZ a:", ExitStatus::no_public_format, "", ""},
    };
    expect_checks(cases);
}

// Block devices by their device nodes, never opened: a loop device and the floppy driver.
TEST_F(ImagerCheckForm, JudgesBlockDevicesByTheirKindAlone) {
    if (!device_nodes()) GTEST_SKIP() << "no device nodes can be made here (mknod needs root)";
    const CheckCase cases[] = {
        {"zolka /fd GAME.HDM e:", ExitStatus::written, "can be written", ""},
        {"zolka /fd N88.HDB e:", ExitStatus::refused_target, "refused target",
         "write it to a drive file or a Greaseweazle drive"},
        {"zolka /fd GAME.HD9 f:", ExitStatus::refused_target, "refused target", "write it to a drive file"},
    };
    expect_checks(cases);
}

// Where the image itself is refused, the check says what the write says.
TEST_F(ImagerCheckForm, RefusesAnImageInTheWritesOwnWords) {
    const char* lines[] = {"dk ODD.2HD a:", "zolka /fd MISSING.HDM a:", "zolka /fd GAME.D88 a:"};
    for (const char* text : lines) {
        SCOPED_TRACE(text);
        std::vector<std::string> words = words_of(text);
        const std::string program = words.front();
        words.erase(words.begin());
        for (std::string& word : words)
            if (word.find('.') != std::string::npos) word = dir_ / word;
        const ImagerRun written = run(program, words, drives_);
        words.insert(words.begin(), std::string(kCheckSwitch));
        const ImagerRun checked = run(program, words, drives_);
        ASSERT_EQ(written.told.size(), 1u);
        ASSERT_EQ(checked.told.size(), 1u);
        EXPECT_EQ(checked.status, written.status);
        EXPECT_EQ(checked.told[0].reason, written.told[0].reason);
        EXPECT_EQ(checked.told[0].image, written.told[0].image);
        EXPECT_EQ(checked.told[0].drive, written.told[0].drive);
        if (std::string(text) != "zolka /fd MISSING.HDM a:") {
            EXPECT_EQ(checked.told[0].cause, written.told[0].cause);
            EXPECT_EQ(checked.told[0].advice, written.told[0].advice);
        }
    }
}

}  // namespace
}  // namespace velnosta::imager
