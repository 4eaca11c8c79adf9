// The format step: a format switch formats a disk that a USB floppy drive
// shows formatted for another geometry (ufiformat), and sets the floppy
// driver's geometry (setfdprm) and formats its tracks through the driver's
// format calls. The USB drive is a real loop device that a fake sysfs tree
// shows below a UFI interface, formatted by the stand-in ufiformat
// (tests/stand-ins), which gives the loop device the sectors and capacity of
// the format it is asked for. The floppy driver needs a floppy controller:
// here its command and its calls are checked without one, the calls answered
// by the test (the VM tests format on the kernel's driver).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imager/format_step.h"
#include "imager/formats/image_bytes.h"
#include "imager/imager.h"
#include "imager/signals.h"
#include "support/fake_sysfs.h"
#include "support/loop_device.h"
#include "support/outcome_words.h"
#include "support/test_support.h"

namespace velnosta::imager {
namespace {

using formats::geometry_named;
using velnosta::testing::file_text;
using velnosta::testing::LoopDevice;
using velnosta::testing::TempDir;
using velnosta::testing::with_device;
using velnosta::testing::write_file;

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

// ufiformat is told the image's size; setfdprm the floppy driver's
// description of the image's geometry, whose tracks are then formatted here.
TEST(FormatStep, EachToolIsToldTheImagesGeometry) {
    using Vectors = std::vector<std::vector<std::string>>;
    struct Case {
        Formatter formatter;
        const char* geometry;
        Vectors commands;
    };
    const Case cases[] = {
        {Formatter::usb_floppy, "2HD", {{"ufiformat", "-f", "1232", "/dev/sdb"}}},
        {Formatter::usb_floppy, "2HC", {{"ufiformat", "-f", "1200", "/dev/sdb"}}},
        {Formatter::usb_floppy, "1.44MB", {{"ufiformat", "-f", "1440", "/dev/sdb"}}},
        {Formatter::usb_floppy, "2DD720", {{"ufiformat", "-f", "720", "/dev/sdb"}}},
        {Formatter::usb_floppy, "2DD640", {{"ufiformat", "-f", "640", "/dev/sdb"}}},
        {Formatter::floppy_driver, "2HD", {{"setfdprm", "/dev/sdb", "hd", "sect=8", "cyl=77", "ssize=1KB"}}},
        {Formatter::floppy_driver, "2HC", {{"setfdprm", "/dev/sdb", "hd", "sect=15", "cyl=80"}}},
        {Formatter::floppy_driver, "1.44MB", {{"setfdprm", "/dev/sdb", "hd", "sect=18", "cyl=80"}}},
        {Formatter::floppy_driver, "2DD720", {{"setfdprm", "/dev/sdb", "dd", "sect=9", "cyl=80"}}},
        {Formatter::floppy_driver, "2DD640", {{"setfdprm", "/dev/sdb", "dd", "sect=8", "cyl=80"}}},
        // No device here is formatted for 9 sectors of 1024 bytes.
        {Formatter::usb_floppy, "2HD9", {}},
        {Formatter::floppy_driver, "2HS", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        EXPECT_EQ(argument_vectors(format_commands(c.formatter, geometry_named(c.geometry), "/dev/sdb")), c.commands);
    }
    EXPECT_EQ(command_text(format_commands(Formatter::floppy_driver, geometry_named("2HD"), "/dev/fd0")),
              "setfdprm /dev/fd0 hd sect=8 cyl=77 ssize=1KB");
    // A device path is one argument, never an option, and shown with its control bytes escaped.
    EXPECT_EQ(argument_vectors(format_commands(Formatter::usb_floppy, geometry_named("2HD"), "-V disk")),
              (Vectors{{"ufiformat", "-f", "1232", "./-V disk"}}));
    EXPECT_EQ(argument_vectors(format_commands(Formatter::floppy_driver, geometry_named("2DD720"), "-f")),
              (Vectors{{"setfdprm", "./-f", "dd", "sect=9", "cyl=80"}}));
    EXPECT_EQ(command_text(format_commands(Formatter::usb_floppy, geometry_named("2HD"), "/dev/x\x1B[2J")),
              "ufiformat -f 1232 /dev/x\\x1B[2J");
}

// ---- The floppy driver's tracks, its calls answered by the test -------------------

// The floppy driver as a test answers it: each call recorded ("begin",
// "track DEVICE HEAD TRACK", "end"), the track calls answered in turn from
// `answers` and then by `answer_after`.
struct FakeFloppyDriver {
    int begin_error = 0;
    std::vector<int> answers;
    int answer_after = 0;
    int end_error = 0;
    std::function<void(int call)> during_track;  // while the track call `call` (from 0) runs
    std::vector<std::string> calls;
    int track_calls = 0;

    FloppyFormatCalls format_calls() {
        return {[this] {
                    calls.emplace_back("begin");
                    return begin_error;
                },
                [this](const format_descr& track) {
                    calls.push_back("track " + std::to_string(track.device) + " " + std::to_string(track.head) + " " +
                                    std::to_string(track.track));
                    const int call = track_calls++;
                    if (during_track) during_track(call);
                    return std::size_t(call) < answers.size() ? answers[std::size_t(call)] : answer_after;
                },
                [this] {
                    calls.emplace_back("end");
                    return end_error;
                }};
    }
};

// Every track of the geometry, each head of a cylinder before the next, on
// the drive's unit; the progress before each track and once at the end.
TEST(FloppyTrackFormat, EveryTrackOfTheGeometryIsFormattedInTurn) {
    for (const char* name : {"2HD", "1.44MB", "2DD640"}) {
        SCOPED_TRACE(name);
        const Geometry& geometry = geometry_named(name);
        FakeFloppyDriver driver;
        std::vector<std::string> progress;
        TrackFormatReport report;
        report.progress = [&](int cylinder, int head, int done, int total) {
            progress.push_back(std::to_string(cylinder) + "/" + std::to_string(head) + " " + std::to_string(done) +
                               " of " + std::to_string(total));
        };
        const FormatResult result = format_floppy_tracks(geometry, 5, driver.format_calls(), report);
        EXPECT_EQ(result.status, ExitStatus::written) << result.reason;
        std::vector<std::string> calls = {"begin"};
        std::vector<std::string> shown;
        int done = 0;
        for (int cylinder = 0; cylinder < geometry.cylinders; ++cylinder)
            for (int head = 0; head < geometry.heads; ++head) {
                calls.push_back("track 5 " + std::to_string(head) + " " + std::to_string(cylinder));
                shown.push_back(std::to_string(cylinder) + "/" + std::to_string(head) + " " + std::to_string(done++) +
                                " of " + std::to_string(geometry.tracks()));
            }
        calls.emplace_back("end");
        shown.push_back(std::to_string(geometry.cylinders - 1) + "/1 " + std::to_string(geometry.tracks()) + " of " +
                        std::to_string(geometry.tracks()));
        EXPECT_EQ(driver.calls, calls);
        EXPECT_EQ(progress, shown);
    }
}

struct TrackFormatRow {
    const char* name;
    int begin_error;
    std::vector<int> answers;
    int answer_after;
    int end_error;
    int stop_in_call;  // the track call during which a stop is asked for; -1: none
    ExitStatus status;
    const char* reason;
    const char* advice;
    bool stopped;
    int track_calls;
    bool ended;  // the end call was made
};

void PrintTo(const TrackFormatRow& row, std::ostream* out) { *out << row.name; }

class FloppyTrackFormatAnswer : public ::testing::TestWithParam<TrackFormatRow> {};

// A 2HD disk (77 cylinders, 154 tracks): a call that fails ends the format,
// the track named, with what its errno says of the disk; a call broken off
// is made again, unless a stop was asked for, which breaks the format off.
TEST_P(FloppyTrackFormatAnswer, EndsOrGoesOnAsTheDriverSays) {
    const TrackFormatRow& row = GetParam();
    FakeFloppyDriver driver;
    driver.begin_error = row.begin_error;
    driver.answers = row.answers;
    driver.answer_after = row.answer_after;
    driver.end_error = row.end_error;
    bool stop = false;
    driver.during_track = [&](int call) { stop = stop || call == row.stop_in_call; };
    TrackFormatReport report;
    report.stop_requested = [&] { return stop; };
    const FormatResult result = format_floppy_tracks(geometry_named("2HD"), 0, driver.format_calls(), report);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.reason, row.reason);
    EXPECT_EQ(result.advice, row.advice);
    EXPECT_EQ(result.stopped, row.stopped);
    EXPECT_EQ(driver.track_calls, row.track_calls);
    EXPECT_EQ(!driver.calls.empty() && driver.calls.back() == "end", row.ended);
}

const TrackFormatRow kTrackFormatRows[] = {
    {"TrackFails",
     0,
     {0, 0, 0, EIO},
     0,
     0,
     -1,
     ExitStatus::io_error,
     "formatting cylinder 1 head 1: Input/output error; 3 of 154 tracks formatted, and nothing of the image written",
     "the disk may be bad: use another disk",
     false,
     4,
     true},
    {"DiskTakenOut",
     0,
     {0, ENXIO},
     0,
     0,
     -1,
     ExitStatus::no_disk,
     "formatting cylinder 0 head 1: No such device or address; 1 of 154 tracks formatted, and nothing of the image "
     "written",
     "insert a disk",
     false,
     2,
     true},
    {"WriteProtected",
     0,
     {EROFS},
     0,
     0,
     -1,
     ExitStatus::write_protected,
     "formatting cylinder 0 head 0: Read-only file system; 0 of 154 tracks formatted, and nothing of the image written",
     "remove the write protection",
     false,
     1,
     true},
    {"DriveOpenElsewhere",
     0,
     {EBUSY},
     0,
     0,
     -1,
     ExitStatus::refused_target,
     "formatting cylinder 0 head 0: Device or resource busy; 0 of 154 tracks formatted, and nothing of the image "
     "written",
     "stop what uses the disk",
     false,
     1,
     true},
    {"GeometryRefused",
     0,
     {EINVAL},
     0,
     0,
     -1,
     ExitStatus::io_error,
     "formatting cylinder 0 head 0: Invalid argument; 0 of 154 tracks formatted, and nothing of the image written",
     "format the disk by hand, or use another disk",
     false,
     1,
     true},
    {"BeginRefused",
     ENOTTY,
     {},
     0,
     0,
     -1,
     ExitStatus::io_error,
     "beginning the format: Inappropriate ioctl for device; 0 of 154 tracks formatted, and nothing of the image "
     "written",
     "the disk may be bad: use another disk",
     false,
     0,
     false},
    {"EndFails",
     0,
     {},
     0,
     EIO,
     -1,
     ExitStatus::io_error,
     "ending the format: Input/output error; 154 of 154 tracks formatted, and nothing of the image written",
     "the disk may be bad: use another disk",
     false,
     154,
     true},
    // A call the driver breaks off with no stop asked for (a stop and a continue) is made again, a few times.
    {"InterruptedOnce", 0, {0, EINTR}, 0, 0, -1, ExitStatus::written, "", "", false, 155, true},
    {"InterruptedOverAndOver",
     0,
     {},
     EINTR,
     0,
     -1,
     ExitStatus::io_error,
     "formatting cylinder 0 head 0: Interrupted system call; 0 of 154 tracks formatted, and nothing of the image "
     "written",
     "the disk may be bad: use another disk",
     false,
     6,
     true},
    // A stop asked for breaks the format off before the next track, or where the driver broke the track off.
    {"StoppedBetweenTracks",
     0,
     {},
     0,
     0,
     2,
     ExitStatus::io_error,
     "broken off before formatting cylinder 1 head 1: 3 of 154 tracks formatted, and nothing of the image written",
     "write it again",
     true,
     3,
     true},
    {"StoppedInATrack",
     0,
     {0, 0, EINTR},
     0,
     0,
     2,
     ExitStatus::io_error,
     "broken off while formatting cylinder 1 head 0: 2 of 154 tracks formatted, and nothing of the image written",
     "write it again",
     true,
     3,
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, FloppyTrackFormatAnswer, ::testing::ValuesIn(kTrackFormatRows),
                         [](const ::testing::TestParamInfo<TrackFormatRow>& row) {
                             return std::string(row.param.name);
                         });

// A signal while a track is formatted, caught as the program catches it
// while it writes, breaks the format off before the next track. In a child,
// which the caught signal stays with.
TEST(FloppyTrackFormat, ASignalBreaksTheFormatOffBetweenTracks) {
    const TempDir dir;
    const std::string said = dir / "said";
    const pid_t child = ::fork();
    if (child == 0) {
        const SignalWatch signals;
        FakeFloppyDriver driver;
        driver.during_track = [](int call) {
            if (call == 4) ::raise(SIGTERM);
        };
        TrackFormatReport report;
        report.stop_requested = [&signals] { return signals.caught() != 0; };
        const FormatResult result = format_floppy_tracks(geometry_named("1.44MB"), 1, driver.format_calls(), report);
        write_file(said, result.reason.english + "\n" + std::to_string(driver.track_calls) + " " + driver.calls.back() +
                             (result.stopped ? " stopped" : ""));
        ::_exit(signals.caught() == SIGTERM ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended with " << status;
    EXPECT_EQ(file_text(said),
              "broken off before formatting cylinder 2 head 1: 5 of 160 tracks formatted, and nothing of the image "
              "written\n5 end stopped");
}

// The driver's own calls on a descriptor of something else than the floppy
// driver (a regular file): refused, which ends the format before a track.
TEST(FloppyTrackFormat, TheDriversCallsOnAnotherFileAreRefused) {
    const TempDir dir;
    write_file(dir / "disk.img", std::string(1474560, '\xF6'));
    const int descriptor = ::open((dir / "disk.img").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const FormatResult result =
        format_floppy_tracks(geometry_named("1.44MB"), 0, floppy_driver_calls(descriptor), TrackFormatReport{});
    ::close(descriptor);
    EXPECT_EQ(result.status, ExitStatus::io_error);
    EXPECT_EQ(result.reason,
              "beginning the format: Inappropriate ioctl for device; 0 of 160 tracks formatted, and nothing of the "
              "image written");
    EXPECT_TRUE(file_text(dir / "disk.img") == std::string(1474560, '\xF6'));
}

// The drive format_descr names, from the minor of /dev/fd0, /dev/fd1,
// /dev/fd0u1440 (a fixed format of drive 0), /dev/fd4 and /dev/fd5 (the
// second controller).
TEST(FloppyTrackFormat, TheUnitIsTheDrivesNumberOfItsMinor) {
    const std::pair<unsigned, unsigned> minors[] = {{0, 0}, {1, 1}, {28, 0}, {29, 1}, {128, 4}, {129, 5}, {159, 7}};
    for (const auto& [minor_number, unit] : minors) EXPECT_EQ(floppy_unit(minor_number), unit) << minor_number;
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
    // Found only through a relative entry: not installed as far as the step
    // goes, and the message says where it is and what to do.
    EXPECT_EQ(relative_entry_holding("ufiformat", "/nowhere:relative"), "relative");
    EXPECT_EQ(relative_entry_holding("ufiformat", path), "relative");
    EXPECT_EQ(relative_entry_holding("setfdprm", path), std::nullopt);
    const std::vector<FormatCommand> usb = format_commands(Formatter::usb_floppy, geometry_named("2HD"), "/dev/sdb");
    EXPECT_EQ(missing_programs(usb, "/nowhere:relative"),
              "ufiformat is found only through the relative PATH entry 'relative', which is not searched: name its "
              "directory in PATH by an absolute path");
    EXPECT_EQ(missing_programs(usb, path), "") << "an absolute entry holds it too";
    make_program(dir / "ufiformat", "exit 0\n");
    const FormatResult refused = run_format_commands(usb, "/nowhere::", {});
    EXPECT_EQ(refused.status, ExitStatus::wrong_geometry);
    EXPECT_EQ(refused.reason,
              "ufiformat is found only through an empty PATH entry (the current directory), which is not searched: "
              "name its directory in PATH by an absolute path");
    EXPECT_EQ(refused.advice, "name its directory in PATH by an absolute path");
}

// Each missing program is named with the package that brings it, those of
// one package together.
TEST(FormatStep, AToolThatIsNotInstalledIsNamedWithItsPackage) {
    const TempDir dir;
    const Geometry& hd = geometry_named("2HD");
    const std::vector<FormatCommand> usb = format_commands(Formatter::usb_floppy, hd, "/dev/sdb");
    const std::vector<FormatCommand> floppy = format_commands(Formatter::floppy_driver, hd, "/dev/fd0");
    EXPECT_EQ(missing_programs(usb, dir.path()), "ufiformat is not installed: install the ufiformat package");
    EXPECT_EQ(missing_programs(floppy, dir.path()), "setfdprm is not installed: install the fdutils package");
    const std::vector<FormatCommand> fdutils = {floppy[0], {"floppycontrol", "fdutils", {"floppycontrol"}}};
    EXPECT_EQ(missing_programs(fdutils, dir.path()),
              "setfdprm and floppycontrol are not installed: install the fdutils package");
    make_program(dir / "setfdprm", "exit 0\n");
    EXPECT_EQ(missing_programs(floppy, dir.path()), "");
    EXPECT_EQ(missing_programs(fdutils, dir.path()), "floppycontrol is not installed: install the fdutils package");
}

// The tools run in order, each without a shell, their lines passed on as
// they come; the first that fails ends the run with its last line, and the
// one after it never runs.
TEST(FormatStep, TheToolsRunInOrderUntilOneFails) {
    const TempDir dir;
    const std::string record = dir / "record";
    const std::string recording = "printf '%s|' \"$0\" \"$@\" >> '" + record + "'; echo >> '" + record + "'\n";
    make_program(dir / "setfdprm", recording + "echo 'geometry set'\n");
    make_program(dir / "ufiformat", recording + "printf 'track 0\\rtrack 76\\r'; echo 'formatted'\n");
    const std::string device = dir / "fd0 with a blank";
    std::vector<FormatCommand> commands = format_commands(Formatter::floppy_driver, geometry_named("2HD"), device);
    ASSERT_EQ(commands.size(), 1u);
    commands.push_back(format_commands(Formatter::usb_floppy, geometry_named("2HD"), device).at(0));
    std::vector<std::string> lines;
    const auto output = [&](std::string_view line) { lines.emplace_back(line); };
    const FormatResult done = run_format_commands(commands, dir.path(), output);
    EXPECT_EQ(done.status, ExitStatus::written) << done.reason;
    EXPECT_EQ(file_text(record), (dir / "setfdprm") + "|" + device + "|hd|sect=8|cyl=77|ssize=1KB|\n" +
                                     (dir / "ufiformat") + "|-f|1232|" + device + "|\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"formatting: setfdprm " + device + " hd sect=8 cyl=77 ssize=1KB",
                                               "geometry set", "formatting: ufiformat -f 1232 " + device, "track 0",
                                               "track 76", "formatted"}));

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

// A formatter that ends at once, leaving a process that holds its output
// for 6 s: the step ends with the formatter, not with that process, which it
// ends; before this, the step read the output until it closed, and waited
// for as long as that process lived.
TEST(FormatStep, AFormatterThatLeavesAProcessHoldingItsOutputDoesNotHoldTheStep) {
    const TempDir dir;
    const std::string left = dir / "left";
    ::setenv("UFIFORMAT_STANDIN_SCENARIO", "orphan", 1);
    ::setenv("UFIFORMAT_STANDIN_LEFT", left.c_str(), 1);
    std::vector<std::string> lines;
    const FormatResult result = run_format_commands(
        format_commands(Formatter::usb_floppy, geometry_named("2HD"), dir / "sdz"),
        VELNOSTA_SOURCE_DIR "/tests/stand-ins", [&](std::string_view line) { lines.emplace_back(line); });
    ::unsetenv("UFIFORMAT_STANDIN_SCENARIO");
    ::unsetenv("UFIFORMAT_STANDIN_LEFT");
    EXPECT_EQ(result.status, ExitStatus::written) << result.reason;
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(lines, (std::vector<std::string>{"formatting: ufiformat -f 1232 " + (dir / "sdz"), "format done"}));
    const pid_t process = std::atoi(file_text(left).c_str());
    ASSERT_GT(process, 0);
    EXPECT_NE(::kill(process, 0), 0) << "the process the formatter left still runs";
    EXPECT_FALSE(std::filesystem::exists(left + ".ended")) << "the step waited until that process ended by itself";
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

// An image of `geometry` whose every 512 bytes differ from the next.
std::string patterned(const Geometry& geometry) {
    return velnosta::testing::patterned_dump(geometry.total_bytes(), 512);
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
    host.outcome = [&](const ImagerOutcome& told) {
        velnosta::testing::expect_words_fit_row_twenty_five(told);
        result.told.push_back(told);
    };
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
     "use an empty drive file or one of its size"},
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
