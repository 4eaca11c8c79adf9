// The format step: a format switch formats a disk that a USB floppy drive
// shows formatted for another geometry (ufiformat), and sets and formats the
// floppy driver's disk (setfdprm, fdformat). The USB drive is a real loop
// device that a fake sysfs tree shows below a UFI interface, formatted by the
// stand-in ufiformat (tests/stand-ins), which gives the loop device the
// sectors and capacity of the format it is asked for. The floppy driver needs
// a floppy controller: its commands are checked here without one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "imager/format_step.h"
#include "imager/imager.h"
#include "imager/signals.h"
#include "support/fake_sysfs.h"
#include "support/loop_device.h"
#include "test_support.h"

namespace velnosta::imager {
namespace {

using velnosta::testing::file_text;
using velnosta::testing::LoopDevice;
using velnosta::testing::TempDir;
using velnosta::testing::write_file;

const Geometry& geometry_named(std::string_view name) {
    for (const Geometry& geometry : known_geometries())
        if (geometry.name == name) return geometry;
    throw std::runtime_error("no geometry " + std::string(name));
}

std::vector<std::vector<std::string>> argument_vectors(const std::vector<FormatCommand>& commands) {
    std::vector<std::vector<std::string>> vectors;
    for (const FormatCommand& command : commands) vectors.push_back(command.arguments);
    return vectors;
}

void make_program(const std::string& path, const std::string& script) {
    write_file(path, "#!/bin/sh\n" + script);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// ---- The commands, without a device -------------------------------------------

// The floppy driver's formatter is fdformat where it is installed, else
// superformat, told the description setfdprm is told.
TEST(FormatStep, EachToolIsToldTheImagesGeometry) {
    using Vectors = std::vector<std::vector<std::string>>;
    const TempDir with_fdformat;
    make_program(with_fdformat / "fdformat", "exit 0\n");
    const TempDir without_fdformat;
    struct Case {
        Formatter formatter;
        const char* geometry;
        const TempDir& path;  // what is installed
        Vectors commands;
    };
    const Case cases[] = {
        {Formatter::usb_floppy, "2HD", without_fdformat, {{"ufiformat", "-f", "1232", "/dev/sdb"}}},
        {Formatter::usb_floppy, "2HC", without_fdformat, {{"ufiformat", "-f", "1200", "/dev/sdb"}}},
        {Formatter::usb_floppy, "1.44MB", with_fdformat, {{"ufiformat", "-f", "1440", "/dev/sdb"}}},
        {Formatter::usb_floppy, "2DD720", without_fdformat, {{"ufiformat", "-f", "720", "/dev/sdb"}}},
        {Formatter::usb_floppy, "2DD640", without_fdformat, {{"ufiformat", "-f", "640", "/dev/sdb"}}},
        {Formatter::floppy_driver,
         "2HD",
         with_fdformat,
         {{"setfdprm", "/dev/sdb", "hd", "sect=8", "cyl=77", "ssize=1KB"}, {"fdformat", "/dev/sdb"}}},
        {Formatter::floppy_driver,
         "2HC",
         with_fdformat,
         {{"setfdprm", "/dev/sdb", "hd", "sect=15", "cyl=80"}, {"fdformat", "/dev/sdb"}}},
        {Formatter::floppy_driver,
         "1.44MB",
         with_fdformat,
         {{"setfdprm", "/dev/sdb", "hd", "sect=18", "cyl=80"}, {"fdformat", "/dev/sdb"}}},
        {Formatter::floppy_driver,
         "2DD720",
         with_fdformat,
         {{"setfdprm", "/dev/sdb", "dd", "sect=9", "cyl=80"}, {"fdformat", "/dev/sdb"}}},
        {Formatter::floppy_driver,
         "2DD640",
         with_fdformat,
         {{"setfdprm", "/dev/sdb", "dd", "sect=8", "cyl=80"}, {"fdformat", "/dev/sdb"}}},
        {Formatter::floppy_driver,
         "2HD",
         without_fdformat,
         {{"setfdprm", "/dev/sdb", "hd", "sect=8", "cyl=77", "ssize=1KB"},
          {"superformat", "-f", "/dev/sdb", "hd", "sect=8", "cyl=77", "ssize=1KB"}}},
        {Formatter::floppy_driver,
         "2HC",
         without_fdformat,
         {{"setfdprm", "/dev/sdb", "hd", "sect=15", "cyl=80"},
          {"superformat", "-f", "/dev/sdb", "hd", "sect=15", "cyl=80"}}},
        {Formatter::floppy_driver,
         "1.44MB",
         without_fdformat,
         {{"setfdprm", "/dev/sdb", "hd", "sect=18", "cyl=80"},
          {"superformat", "-f", "/dev/sdb", "hd", "sect=18", "cyl=80"}}},
        {Formatter::floppy_driver,
         "2DD720",
         without_fdformat,
         {{"setfdprm", "/dev/sdb", "dd", "sect=9", "cyl=80"},
          {"superformat", "-f", "/dev/sdb", "dd", "sect=9", "cyl=80"}}},
        {Formatter::floppy_driver,
         "2DD640",
         without_fdformat,
         {{"setfdprm", "/dev/sdb", "dd", "sect=8", "cyl=80"},
          {"superformat", "-f", "/dev/sdb", "dd", "sect=8", "cyl=80"}}},
        // No device here is formatted for 9 sectors of 1024 bytes.
        {Formatter::usb_floppy, "2HD9", without_fdformat, {}},
        {Formatter::floppy_driver, "2HS", with_fdformat, {}},
        {Formatter::floppy_driver, "2HS", without_fdformat, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.geometry) + (&c.path == &with_fdformat ? " with fdformat" : " without fdformat"));
        EXPECT_EQ(argument_vectors(format_commands(c.formatter, geometry_named(c.geometry), "/dev/sdb", c.path.path())),
                  c.commands);
    }
    EXPECT_EQ(command_text(
                  format_commands(Formatter::floppy_driver, geometry_named("2HD"), "/dev/fd0", with_fdformat.path())),
              "setfdprm /dev/fd0 hd sect=8 cyl=77 ssize=1KB; fdformat /dev/fd0");
    EXPECT_EQ(command_text(format_commands(Formatter::floppy_driver, geometry_named("2HD"), "/dev/fd0",
                                           without_fdformat.path())),
              "setfdprm /dev/fd0 hd sect=8 cyl=77 ssize=1KB; superformat -f /dev/fd0 hd sect=8 cyl=77 ssize=1KB");
    // A device path is one argument, never an option, and shown with its control bytes escaped.
    EXPECT_EQ(argument_vectors(format_commands(Formatter::usb_floppy, geometry_named("2HD"), "-V disk", "")),
              (Vectors{{"ufiformat", "-f", "1232", "./-V disk"}}));
    EXPECT_EQ(argument_vectors(
                  format_commands(Formatter::floppy_driver, geometry_named("2DD720"), "-f", without_fdformat.path())),
              (Vectors{{"setfdprm", "./-f", "dd", "sect=9", "cyl=80"},
                       {"superformat", "-f", "./-f", "dd", "sect=9", "cyl=80"}}));
    EXPECT_EQ(command_text(format_commands(Formatter::usb_floppy, geometry_named("2HD"), "/dev/x\x1B[2J", "")),
              "ufiformat -f 1232 /dev/x\\x1B[2J");
}

// Makes `directory` the current one while it lives.
class InDirectory {
  public:
    explicit InDirectory(const std::string& directory) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~InDirectory() { std::filesystem::current_path(before_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

  private:
    std::filesystem::path before_;
};

TEST(FormatStep, AToolIsFoundInTheAbsoluteDirectoriesOfPathAlone) {
    const TempDir dir;
    const InDirectory here(dir.path());
    make_program(dir / "relative/ufiformat", "exit 0\n");
    write_file(dir / "not-executable/ufiformat", "#!/bin/sh\n");
    std::filesystem::create_directories(dir / "directory/ufiformat");
    make_program(dir / "found/ufiformat", "exit 0\n");
    make_program(dir / "later/ufiformat", "exit 0\n");
    const std::string path = "relative::" + (dir / "not-executable") + ":" + (dir / "directory") + ":" +
                             (dir / "found") + ":" + (dir / "later");
    EXPECT_EQ(find_program("ufiformat", path), dir / "found/ufiformat");
    EXPECT_EQ(find_program("ufiformat", "relative:."), "");
    EXPECT_EQ(find_program("setfdprm", path), "");
}

// Each missing program is named with the package that brings it, those of
// one package together; superformat also with fdformat, which would do.
TEST(FormatStep, AToolThatIsNotInstalledIsNamedWithItsPackage) {
    const TempDir dir;
    const Geometry& hd = geometry_named("2HD");
    EXPECT_EQ(missing_programs(format_commands(Formatter::usb_floppy, hd, "/dev/sdb", dir.path()), dir.path()),
              "ufiformat is not installed: install the ufiformat package");
    const auto floppy_missing = [&] {
        return missing_programs(format_commands(Formatter::floppy_driver, hd, "/dev/fd0", dir.path()), dir.path());
    };
    EXPECT_EQ(floppy_missing(),
              "setfdprm and superformat are not installed: install the fdutils package (or util-linux's fdformat for "
              "superformat)");
    make_program(dir / "setfdprm", "exit 0\n");
    EXPECT_EQ(floppy_missing(),
              "superformat is not installed: install the fdutils package (or util-linux's fdformat for superformat)");
    make_program(dir / "superformat", "exit 0\n");
    EXPECT_EQ(floppy_missing(), "");
    std::filesystem::remove(dir / "setfdprm");
    make_program(dir / "fdformat", "exit 0\n");
    EXPECT_EQ(floppy_missing(), "setfdprm is not installed: install the fdutils package");
    make_program(dir / "setfdprm", "exit 0\n");
    EXPECT_EQ(floppy_missing(), "");
}

// The floppy driver's two tools run in order, each without a shell, their
// lines passed on as they come; the first that fails ends the run with its
// last line, and the one after it never runs.
TEST(FormatStep, TheFloppyDriversToolsRunInOrderUntilOneFails) {
    const TempDir dir;
    const std::string record = dir / "record";
    const std::string recording = "printf '%s|' \"$0\" \"$@\" >> '" + record + "'; echo >> '" + record + "'\n";
    make_program(dir / "setfdprm", recording + "echo 'geometry set'\n");
    make_program(dir / "fdformat", recording + "printf 'track 0\\rtrack 76\\r'; echo 'formatted'\n");
    const std::string device = dir / "fd0 with a blank";
    const std::vector<FormatCommand> commands =
        format_commands(Formatter::floppy_driver, geometry_named("2HD"), device, dir.path());
    std::vector<std::string> lines;
    const auto output = [&](std::string_view line) { lines.emplace_back(line); };
    const FormatResult done = run_format_commands(commands, dir.path(), output);
    EXPECT_EQ(done.status, ExitStatus::written) << done.reason;
    EXPECT_EQ(file_text(record), (dir / "setfdprm") + "|" + device + "|hd|sect=8|cyl=77|ssize=1KB|\n" +
                                     (dir / "fdformat") + "|" + device + "|\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"formatting: setfdprm " + device + " hd sect=8 cyl=77 ssize=1KB",
                                               "geometry set", "formatting: fdformat " + device, "track 0", "track 76",
                                               "formatted"}));

    std::filesystem::remove(record);
    make_program(dir / "setfdprm", recording + "echo 'setfdprm: drive not found' >&2; exit 4\n");
    const FormatResult failed = run_format_commands(commands, dir.path(), output);
    EXPECT_EQ(failed.status, ExitStatus::io_error);
    EXPECT_FALSE(failed.stopped);
    EXPECT_EQ(failed.reason, "setfdprm " + device +
                                 " hd sect=8 cyl=77 ssize=1KB failed (status 4): setfdprm: drive "
                                 "not found");
    EXPECT_EQ(file_text(record), (dir / "setfdprm") + "|" + device + "|hd|sect=8|cyl=77|ssize=1KB|\n");
}

// ---- On a USB floppy drive: a loop device that sysfs shows as one -------------

// A loop device's disk file and sector size: the formats a disk may hold.
struct DiskFormat {
    std::size_t bytes;
    int sector_bytes;
};
constexpr DiskFormat k2hdDisk{1261568, 1024};
constexpr DiskFormat k144Disk{1474560, 512};

enum class Target { usb_floppy_drive, loop_device, drive_file, greaseweazle };
enum class Tools { stand_in, none };

struct FormatRow {
    const char* name;
    Target target;
    std::vector<std::string> command;  // the program and its switches; the image and the drive follow
    const char* image;                 // the image's geometry
    DiskFormat disk;                   // what the disk is formatted for before
    Tools tools;
    const char* scenario;  // the stand-in ufiformat's
    ExitStatus status;
    const char* recorded;           // the stand-in's record, "%s" the device; "" where it never ran
    std::vector<std::string> says;  // on standard error, "%s" the device
    const char* advice;             // what velnosta is told to do about it, "%s" the device; "" for none
};

void PrintTo(const FormatRow& row, std::ostream* out) { *out << row.name; }

std::string with_device(std::string text, const std::string& device) {
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, device);
    return text;
}

// An image of `geometry` whose every sector carries its own number.
std::string patterned(const Geometry& geometry) {
    std::string image(geometry.total_bytes(), '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = char((i / 512 * 7 + i) & 0xFF);
    return image;
}

struct ImagerRun {
    ExitStatus status;
    std::string out;
    std::string err;
    std::vector<ImagerOutcome> told;  // what the program told velnosta
};

ImagerRun run(const std::vector<std::string>& command, const std::string& drives, const std::string& sysfs_root) {
    ImagerRun result{ExitStatus::written, {}, {}, {}};
    ImagerHost host;
    host.drives_variable = drives;
    host.sysfs_root = sysfs_root;
    host.out = [&](std::string_view text) { result.out += text; };
    host.err = [&](std::string_view text) { result.err += text; };
    host.outcome = [&](const ImagerOutcome& told) { result.told.push_back(told); };
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    result.status = run_imager(command.front(), arguments, host);
    return result;
}

// The stand-ins first on PATH, their records in the test's own directory;
// the environment is put back afterwards.
class FormatStepFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string reason = velnosta::testing::loop_devices_unavailable();
        if (!reason.empty()) GTEST_SKIP() << reason;
        // Without the stand-in first on PATH, the real ufiformat would be run on a loop device.
        ASSERT_EQ(::access(kStandIns, X_OK), 0) << kStandIns;
        ASSERT_EQ(::access((std::string(kStandIns) + "/ufiformat").c_str(), X_OK), 0);
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
        ::setenv("UFIFORMAT_STANDIN_RECORD", (dir_ / "record").c_str(), 1);
        ::setenv("GW_STANDIN_RECORD", (dir_ / "gw-calls").c_str(), 1);
        ::unsetenv("UFIFORMAT_STANDIN_SCENARIO");
        ::unsetenv("GW_STANDIN_SCENARIO");
        use_tools(Tools::stand_in);
    }

    void use_tools(Tools tools) {
        std::filesystem::create_directories(dir_ / "no-tools");
        ::setenv("PATH",
                 (tools == Tools::stand_in ? std::string(kStandIns) + ":" + saved_path_ : dir_ / "no-tools").c_str(),
                 1);
    }

    // A fake sysfs tree in which `device` answers as the disk of a USB floppy drive.
    std::string usb_sysfs(const std::string& device, std::size_t bytes) {
        struct stat status {};
        EXPECT_EQ(::stat(device.c_str(), &status), 0);
        velnosta::testing::lay_out(dir_ / "sys", {{"sdq", "1-2", "04", std::to_string(bytes / 512), status.st_rdev}});
        return dir_ / "sys";
    }

    static constexpr const char* kStandIns = VELNOSTA_SOURCE_DIR "/tests/stand-ins";
    velnosta::testing::SavedEnvironment environment_{"PATH",
                                                     "UFIFORMAT_STANDIN_RECORD",
                                                     "UFIFORMAT_STANDIN_SCENARIO",
                                                     "UFIFORMAT_STANDIN_STARTED",
                                                     "GW_STANDIN_RECORD",
                                                     "GW_STANDIN_SCENARIO"};
    std::string saved_path_;
    TempDir dir_;
};

class ImagerFormatStep : public FormatStepFixture, public ::testing::WithParamInterface<FormatRow> {};

#define REQUIRE_LOOP(device) \
    if ((device).path().empty()) GTEST_SKIP() << "losetup could not make a loop device here"

int sector_bytes_of(const std::string& device) {
    const int descriptor = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    int bytes = 0;
    if (descriptor < 0 || ::ioctl(descriptor, BLKSSZGET, &bytes) != 0) bytes = -1;
    if (descriptor >= 0) ::close(descriptor);
    return bytes;
}

TEST_P(ImagerFormatStep, FormatsOnlyWhereASwitchAsksAndTheDriveCan) {
    const FormatRow& row = GetParam();
    const Geometry& geometry = geometry_named(row.image);
    const std::string image = dir_ / "GAME.IMG";
    write_file(image, patterned(geometry));
    const std::string disk = dir_ / "disk.img";
    const std::string before(row.disk.bytes, '\xF6');
    write_file(disk, before);
    std::optional<LoopDevice> loop;
    std::string backing = disk;
    std::string sysfs_root = "/sys";
    if (row.target == Target::usb_floppy_drive || row.target == Target::loop_device) {
        loop.emplace(disk, "--sector-size " + std::to_string(row.disk.sector_bytes));
        REQUIRE_LOOP(*loop);
        backing = loop->path();
        if (row.target == Target::usb_floppy_drive) sysfs_root = usb_sysfs(backing, row.disk.bytes);
    }
    if (row.target == Target::greaseweazle) backing = "gw:A";
    if (*row.scenario != '\0') ::setenv("UFIFORMAT_STANDIN_SCENARIO", row.scenario, 1);

    std::vector<std::string> command = row.command;
    if (command.front() == "dcu") {
        command.insert(command.end(), {"/K", "@" + image + ",1"});
    } else {
        command.insert(command.end(), {image, "a:"});
    }
    // Only while the imaging program runs: the loop device is detached by a losetup found on PATH.
    use_tools(row.tools);
    const ImagerRun result = run(command, "a:90=" + backing, sysfs_root);
    use_tools(Tools::stand_in);
    EXPECT_EQ(result.status, row.status) << result.err;
    for (const std::string& says : row.says)
        EXPECT_NE(result.err.find(with_device(says, backing)), std::string::npos) << result.err;
    EXPECT_EQ(file_text(dir_ / "record"), *row.recorded ? with_device(row.recorded, backing) + "\n" : "");
    ASSERT_EQ(result.told.size(), 1u);
    EXPECT_EQ(result.told[0].advice, with_device(row.advice, backing));
    if (row.target == Target::greaseweazle) {
        EXPECT_TRUE(std::filesystem::exists(dir_ / "gw-calls/1/args")) << "gw wrote the disk";
    } else if (row.status == ExitStatus::written) {
        EXPECT_NE(result.out.find(" bytes written, verified"), std::string::npos) << result.out;
        EXPECT_TRUE(file_text(disk) == patterned(geometry)) << "the disk holds the image";
        if (loop) {
            EXPECT_EQ(sector_bytes_of(backing), geometry.sector_bytes);
        }
    } else {
        EXPECT_TRUE(file_text(disk) == before) << "the disk is as it was";
        if (loop) {
            EXPECT_EQ(sector_bytes_of(backing), row.disk.sector_bytes);
        }
    }
}

const FormatRow kFormatRows[] = {
    // Each format switch formats a disk of another geometry, then the image is written.
    {"ZolkaF",
     Target::usb_floppy_drive,
     {"zolka", "/fd", "/v", "/f"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "",
     ExitStatus::written,
     "-f 1232 %s",
     {"formatting: ufiformat -f 1232 %s\nformat 1232 KB, 1024-byte sectors\nformatting track 0\nformatting track "
      "79\nformat done\n"},
     ""},
    {"ZolkaFa",
     Target::usb_floppy_drive,
     {"zolka", "/fd", "/v", "/fa"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "",
     ExitStatus::written,
     "-f 1232 %s",
     {},
     ""},
    {"DcpF",
     Target::usb_floppy_drive,
     {"dcp", "-c", "-f"},
     "1.44MB",
     k2hdDisk,
     Tools::stand_in,
     "",
     ExitStatus::written,
     "-f 1440 %s",
     {"formatting: ufiformat -f 1440 %s\n"},
     ""},
    {"DcuF",
     Target::usb_floppy_drive,
     {"dcu", "-c", "-f"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "",
     ExitStatus::written,
     "-f 1232 %s",
     {},
     ""},
    // A disk already in the image's format is not formatted.
    {"AlreadyFormatted",
     Target::usb_floppy_drive,
     {"zolka", "/fd", "/v", "/f"},
     "2HD",
     k2hdDisk,
     Tools::stand_in,
     "",
     ExitStatus::written,
     "",
     {},
     ""},
    // No format switch (ZOLKA's interleave and DCP's -s only shape a format): the advice.
    {"SwitchOff",
     Target::usb_floppy_drive,
     {"zolka", "/fd", "/v"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "",
     ExitStatus::wrong_geometry,
     "",
     {"holds 2880 sectors of 512 bytes; the 2HD image needs 1232 of 1024: format the disk for it (ufiformat -f 1232 "
      "%s)\n"},
     "format the disk (ufiformat -f 1232 %s)"},
    {"ZolkaInterleaveAlone",
     Target::usb_floppy_drive,
     {"zolka", "/fd", "/i"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "",
     ExitStatus::wrong_geometry,
     "",
     {"format the disk for it (ufiformat -f 1232 %s)"},
     "format the disk (ufiformat -f 1232 %s)"},
    {"DcpSAlone",
     Target::usb_floppy_drive,
     {"dcp", "-s"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "",
     ExitStatus::wrong_geometry,
     "",
     {"format the disk for it (ufiformat -f 1232 %s)"},
     "format the disk (ufiformat -f 1232 %s)"},
    // Without ufiformat the refusal names its package, switch on or off.
    {"NotInstalled",
     Target::usb_floppy_drive,
     {"zolka", "/fd", "/f"},
     "2HD",
     k144Disk,
     Tools::none,
     "",
     ExitStatus::wrong_geometry,
     "",
     {"format the disk for it (ufiformat -f 1232 %s); ufiformat is not installed: install the ufiformat package\n"},
     "install the ufiformat package"},
    {"NotInstalledSwitchOff",
     Target::usb_floppy_drive,
     {"dcp"},
     "2HD",
     k144Disk,
     Tools::none,
     "",
     ExitStatus::wrong_geometry,
     "",
     {"ufiformat is not installed: install the ufiformat package\n"},
     "install the ufiformat package"},
    // The tool failing is the write's failure, with its message; nothing is written.
    {"ToolFails",
     Target::usb_floppy_drive,
     {"zolka", "/fd", "/f"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "fail",
     ExitStatus::io_error,
     "-f 1232 %s",
     {"format 1232 KB, 1024-byte sectors\nufiformat: format failed: Input/output error\n",
      "zolka: I/O error: " /* image */,
      "ufiformat -f 1232 %s failed (status 1): ufiformat: format failed: "
      "Input/output error\n"},
     "format the disk by hand, or use another disk"},
    {"ToolKilled",
     Target::usb_floppy_drive,
     {"dcu", "-f"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "killed",
     ExitStatus::io_error,
     "-f 1232 %s",
     {"ufiformat -f 1232 %s was ended by SIGKILL\n"},
     "format the disk by hand, or use another disk"},
    // A tool that says it formatted, where the drive still shows the old format.
    {"DiskUnchanged",
     Target::usb_floppy_drive,
     {"zolka", "/fd", "/f"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "no-change",
     ExitStatus::wrong_geometry,
     "-f 1232 %s",
     {"format done\n",
      "holds 2880 sectors of 512 bytes; the 2HD image needs 1232 of 1024 even after ufiformat -f "
      "1232 %s: the drive cannot format this disk for the image\n"},
     "use another disk"},
    // No format step: a loop device (its file is the disk), a drive file, a Greaseweazle drive (gw writes whole
    // tracks).
    {"LoopDevice",
     Target::loop_device,
     {"zolka", "/fd", "/f"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "",
     ExitStatus::wrong_geometry,
     "",
     {"attach it with 1024-byte sectors (losetup --sector-size 1024 %s)\n"},
     "losetup --sector-size 1024 %s"},
    {"DriveFile",
     Target::drive_file,
     {"dcp", "-f"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "",
     ExitStatus::wrong_geometry,
     "",
     {"holds a 1.44MB (1474560 bytes) disk; the image is 2HD"},
     "use an empty drive file, or one of the image's size"},
    {"Greaseweazle",
     Target::greaseweazle,
     {"dcu", "-f"},
     "2HD",
     k144Disk,
     Tools::stand_in,
     "",
     ExitStatus::written,
     "",
     {},
     ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ImagerFormatStep, ::testing::ValuesIn(kFormatRows),
                         [](const ::testing::TestParamInfo<FormatRow>& row) { return std::string(row.param.name); });

// SIGTERM while ufiformat formats: it reaches ufiformat, which is waited
// for; the program then says what became of the disk and dies of the signal.
class ImagerFormatStepSignal : public FormatStepFixture {};

TEST_F(ImagerFormatStepSignal, ASignalWhileTheDiskIsFormattedReachesTheToolAndEndsTheProgram) {
    const Geometry& geometry = geometry_named("2HD");
    const std::string image = dir_ / "GAME.HDM";
    write_file(image, patterned(geometry));
    const std::string disk = dir_ / "disk.img";
    write_file(disk, std::string(k144Disk.bytes, '\xF6'));
    const LoopDevice loop(disk, "--sector-size 512");
    REQUIRE_LOOP(loop);
    const std::string sysfs_root = usb_sysfs(loop.path(), k144Disk.bytes);
    const std::string started = dir_ / "started";
    ::setenv("UFIFORMAT_STANDIN_SCENARIO", "hang", 1);
    ::setenv("UFIFORMAT_STANDIN_STARTED", started.c_str(), 1);
    const std::string said = dir_ / "said";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ImagerHost host;
        host.drives_variable = "a:90=" + loop.path();
        host.sysfs_root = sysfs_root;
        host.out = [out](std::string_view text) { (void)!::write(out, text.data(), text.size()); };
        host.err = host.out;
        const std::vector<std::string> arguments = {"/fd", "/f", image, "a:"};
        const ExitStatus status = run_imager("zolka", arguments, host);
        // As the program's main ends it, once its last line is out.
        if (const int number = signal_caught(); number != 0) die_of_signal(number);
        ::_exit(int(status));
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(velnosta::testing::eventually([&] { return std::filesystem::exists(started); })) << file_text(said);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "ended with " << status;
    EXPECT_EQ(file_text(dir_ / "record"), "-f 1232 " + loop.path() + "\nsignal TERM\n");
    EXPECT_NE(file_text(said).find("zolka: stopped by SIGTERM: " + image + ": drive a: (" + loop.path() +
                                   "): broken off while ufiformat formatted the disk: it may be partly formatted, and "
                                   "nothing of the image was written\n"),
              std::string::npos)
        << file_text(said);
    EXPECT_TRUE(file_text(disk) == std::string(k144Disk.bytes, '\xF6'));
}

}  // namespace
}  // namespace velnosta::imager
