// What the menu's bottom row and velnosta --drives say of a drive, against
// real files and loop devices; and the two helpers of Enter's check: whether
// a command's program is velnosta's own imager, and its check form.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "contract/sjis.h"
#include "disks/drive_description.h"
#include "host/image_check.h"
#include "support/loop_device.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

using testing::TempDir;
using testing::write_file;

// 77 * 2 * 8 * 1024 is 1261568 bytes, which makes 1232 sectors of 1024 bytes: the "1232 x 1024"
// that the loop device test below expects.
constexpr std::size_t k2hdBytes = std::size_t{77} * 2 * 8 * 1024;

// The one way these tests ask for a drive's words. The number 0x90 goes with whatever letter is
// given, so only letter, path and form vary between cases. With no form given, the defaults hold,
// and the line is then cut to 79 columns.
DriveDescription describe(char letter, const std::string& path, const DescriptionForm& form = {}) {
    return describe_drive({letter, 0x90, path}, form);
}

TEST(DriveWords, EachKindOfBackingInAFewWords) {
    TempDir dir;
    write_file(dir / "empty.img", "");
    // Zero bytes are enough for "2HD disk image": the size alone has to decide, as it does for the
    // 1000 bytes of odd.img.
    write_file(dir / "2hd.img", std::string(k2hdBytes, '\0'));
    write_file(dir / "odd.img", std::string(1000, '\0'));
    std::filesystem::create_directory(dir / "dir");
    struct Case {
        std::string path;
        std::string words;
        DriveTone tone;
    };
    // The tones split two ways. What is absent (a file, a device, a port, a path) is not_ready,
    // while what exists but cannot serve as a disk (a wrong size, a directory, a character device)
    // is refused. A missing path under /dev/ reads "no such device", any other "no such file".
    const Case cases[] = {
        {dir / "empty.img", "a: drive file " + (dir / "empty.img") + ", empty", DriveTone::ready},
        {dir / "2hd.img", "a: drive file " + (dir / "2hd.img") + ", 2HD disk image", DriveTone::ready},
        {dir / "odd.img", "a: drive file " + (dir / "odd.img") + ", 1000 bytes, no disk's size", DriveTone::refused},
        {dir / "missing.img", "a: " + (dir / "missing.img") + ": no such file", DriveTone::not_ready},
        {"/dev/velnosta-no-such-device", "a: /dev/velnosta-no-such-device: no such device", DriveTone::not_ready},
        {dir / "dir", "a: " + (dir / "dir") + " is a directory, not a disk or disk image file", DriveTone::refused},
        {"/dev/null", "a: /dev/null is a character device, not a disk or disk image file", DriveTone::refused},
        {"gw:A", "a: gw:A, Greaseweazle", DriveTone::ready},
        {"gw:B/H@" + (dir / "ttyACM9"), "a: gw:B/H@" + (dir / "ttyACM9") + ", Greaseweazle: no such port",
         DriveTone::not_ready},
        {"", "a: no backing path: name one in VELNOSTA_DRIVES", DriveTone::not_ready},
    };
    for (const Case& c : cases) {
        const DriveDescription words = describe('a', c.path);
        EXPECT_EQ(words.text, c.words) << c.path;
        EXPECT_EQ(words.tone, c.tone) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.img")) << "described, never made";
}

TEST(DriveWords, NamesAsTheScreenShowsThem) {
    TempDir dir;
    // The home directory as ~, control bytes as \xNN, UTF-8 in Shift-JIS where
    // names are UTF-8, a character without a Shift-JIS form as its bytes.
    write_file(dir / "a\x1B[2J.img", "");
    write_file(dir / "ディスク.img", "");
    write_file(dir / "\xF0\x9F\x98\x80.img", "");
    DescriptionForm form;
    form.home = dir.path();
    EXPECT_EQ(describe('a', dir / "a\x1B[2J.img", form).text, "a: drive file ~/a\\x1B[2J.img, empty");
    // Set only after the first description, so that the escape byte's \x1B form is checked with
    // the flag at its default. It stays set for the rest of the test.
    form.names_in_utf8 = true;
    EXPECT_EQ(describe('b', dir / "ディスク.img", form).text, sjis("b: drive file ~/ディスク.img, empty"));
    // The character's four UTF-8 bytes each become four printed characters, \xF0 to \x80, rather
    // than one replacement mark.
    EXPECT_EQ(describe('c', dir / "\xF0\x9F\x98\x80.img", form).text,
              "c: drive file ~/\\xF0\\x9F\\x98\\x80.img, empty");
    // A home that is only a prefix of the path's directory is no home.
    form.home = dir.path().substr(0, dir.path().size() - 1);
    // With a directory /tmp/abc the home would be /tmp/ab: the path begins with it, but the next
    // character is 'c' and not '/', so no ~ is put in.
    EXPECT_EQ(describe('a', dir / "a\x1B[2J.img", form).text, "a: drive file " + dir.path() + "/a\\x1B[2J.img, empty");
}

TEST(DriveWords, ALongPathIsShortenedInTheMiddleKeepingItsLastName) {
    TempDir dir;
    const std::string deep = dir / (std::string(60, 'd') + "/" + std::string(40, 'e'));
    std::filesystem::create_directories(deep);
    const std::string path = deep + "/GAME-DISK-DRIVE.img";
    write_file(path, "");
    const DriveDescription words = describe('a', path);
    // Exactly 79, not merely at most: "a: drive file " takes 14 and ", empty" 7, which leaves 58
    // for the path. ".../GAME-DISK-DRIVE.img" takes 23 of those, so 35 remain for the path's
    // beginning, more than the 10 characters compared next.
    EXPECT_EQ(words.text.size(), 79u) << words.text;
    EXPECT_TRUE(words.text.starts_with("a: drive file " + dir.path().substr(0, 10))) << words.text;
    EXPECT_TRUE(words.text.ends_with(".../GAME-DISK-DRIVE.img, empty")) << words.text;
    // Where the last name alone is too long, its end.
    const struct {
        std::string shown;
        std::size_t columns;
        std::string expected;
    } cases[] = {
        {"/short/path.img", 40, "/short/path.img"},
        {"/a/very/long/directory/name/disk.img", 24, "/a/very/long.../disk.img"},
        {"/dir/" + std::string(30, 'n') + ".img", 20, "..." + std::string(13, 'n') + ".img"},
        // Never half a Shift-JIS character.
        {"/" + sjis("ディスクの場所") + "/a.img", 13, "/" + sjis("デ") + ".../a.img"},
    };
    // In the second case 12 characters of the beginning, "..." and "/disk.img" fill the 24
    // columns. In the last, "..." and "/a.img" leave 4 of 13: "/" and the two bytes of デ take 3,
    // and the one left over stays unused, since the next character needs two.
    for (const auto& c : cases) EXPECT_EQ(shortened_in_the_middle(c.shown, c.columns), c.expected) << c.shown;
}

TEST(DriveWords, NotKnownYet) {
    // If the path were looked at, an absent /dev/sdz would read "no such device". Here the words
    // claim nothing about it, and the tone is unknown.
    EXPECT_EQ(not_known_yet({'d', 0x93, "/dev/sdz"}, {}),
              (DriveDescription{"d: /dev/sdz, not known yet", DriveTone::unknown}));
}

TEST(DriveWords, ALoopDeviceAndTheDiskItHolds) {
    if (const std::string why = testing::loop_devices_unavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    write_file(dir / "2hd.img", std::string(k2hdBytes, '\0'));
    write_file(dir / "other.img", std::string(std::size_t{1024} * 1024, '\0'));
    const testing::LoopDevice loop(dir / "2hd.img", "--sector-size 1024");
    // 1024 * 1024 bytes in sectors of 512 are the 2048 sectors named below.
    const testing::LoopDevice odd(dir / "other.img", "--sector-size 512");
    if (loop.path().empty() || odd.path().empty()) GTEST_SKIP() << "losetup made no loop device";
    // Described while 2hd.img backs this device alone. The second device made over the same file
    // further down changes what is said, so the order matters.
    EXPECT_EQ(describe('c', loop.path()).text, "c: " + loop.path() + ", loop device, 2HD disk (1232 x 1024)");
    EXPECT_EQ(describe('c', odd.path()).text,
              "c: " + odd.path() + ", loop device, disk of no floppy's size (2048 x 512)");
    // Two loop devices over one file: the judgement's own reason.
    const testing::LoopDevice second(dir / "2hd.img", "-r --sector-size 1024");
    if (second.path().empty()) GTEST_SKIP() << "losetup made no second loop device";
    const DriveDescription shared = describe('c', second.path());
    EXPECT_EQ(shared.tone, DriveTone::refused) << shared.text;
    // Its advice goes where the line has no room for it, the state stays.
    EXPECT_EQ(shared.text, "c: " + second.path() + ", loop device: its file also backs " + loop.path());
    // The same drive with room to spare: at 4096 columns the advice to detach the other device is
    // kept.
    EXPECT_EQ(describe('c', second.path(), {.columns = 4096, .home = {}}).text,
              "c: " + second.path() + ", loop device: its file also backs " + loop.path() +
                  ": detach that one (losetup -d " + loop.path() + ")");
}

TEST(ImageCheck, TheCommandsProgramIsVelnostasImagerByItsFile) {
    TempDir dir;
    const std::string imager = dir / "velnosta-imager";
    write_file(imager, "#!/bin/sh\n");
    ::chmod(imager.c_str(), 0755);
    std::filesystem::create_directories(dir / "libexec");
    std::filesystem::create_directories(dir / "wrappers");
    std::filesystem::create_directories(dir / "plain");
    // The name on PATH differs from the imager's own, so the match has to come from the file the
    // link leads to.
    std::filesystem::create_symlink(imager, dir / "libexec/zolka");
    // The same bytes as the imager and also executable, yet another file: equal contents must not
    // count as a match.
    write_file(dir / "wrappers/zolka", "#!/bin/sh\n");
    ::chmod((dir / "wrappers/zolka").c_str(), 0755);
    write_file(dir / "plain/zolka", "not a program");  // not executable: looked past
    ::chmod((dir / "plain/zolka").c_str(), 0644);
    const std::string libexec = dir / "libexec";
    const struct {
        std::string path;
        bool imager;
    } cases[] = {
        {"/usr/bin:/bin:" + libexec, true},
        {(dir / "wrappers") + ":" + libexec, false},  // a wrapper earlier on PATH wins
        {libexec + ":" + (dir / "wrappers"), true},
        {(dir / "plain") + ":" + libexec, true},
        {"/usr/bin:/bin", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(resolves_to_imager("zolka", c.path, imager), c.imager) << c.path;
    // An empty entry is the current directory, as the shell has it.
    const std::string here = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is put back below before the
    // temporary directory goes, and the check between is an EXPECT, so a failure there still
    // reaches that step.
    std::filesystem::current_path(libexec);
    EXPECT_TRUE(resolves_to_imager("zolka", "/nonexistent::", imager));
    std::filesystem::current_path(here);
    // The link is found on this path, but with no imager known there is nothing it can match.
    EXPECT_FALSE(resolves_to_imager("zolka", libexec, ""));
    EXPECT_FALSE(resolves_to_imager("lib/zolka", dir.path(), imager)) << "a name with a slash is not searched";
}

TEST(ImageCheck, TheCheckFormOfACommand) {
    // " --check" goes in straight after the tool's name and the rest is kept as it stands,
    // including the quoted blank in the next case.
    EXPECT_EQ(check_form("zolka", "zolka /fd /f GAME.HDM a:"), "zolka --check /fd /f GAME.HDM a:");
    EXPECT_EQ(check_form("dcu", "dcu /K @'A B.DCU',1"), "dcu --check /K @'A B.DCU',1");
    // "dkx" begins with "dk" but is another word, so there is no check form. A bare "dk" without
    // arguments has none either.
    EXPECT_EQ(check_form("dk", "dkx GAME.2HD a:"), std::nullopt);
    EXPECT_EQ(check_form("dk", "dk"), std::nullopt);
}

}  // namespace
}  // namespace velnosta
