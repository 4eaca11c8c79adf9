// Writing through Greaseweazle's gw: its messages, and the gw process run
// against the stand-in gw of tests/stand-ins, which plays gw's messages back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "imager/gw_messages.h"
#include "imager/gw_writer.h"
#include "test_support.h"

namespace velnosta::imager {
namespace {

using velnosta::GreaseweazleBacking;
using velnosta::testing::TempDir;

// Binary mode keeps the bytes as they are, which the comparison with the disk image needs. A file
// that cannot be opened gives an empty string, so a missing record shows up as a failed comparison
// and not as an exception.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A last line without a line end still counts, and an empty or missing file gives no lines at all.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(contents(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(GwMessages, EachLineOfGw) {
    struct Case {
        const char* line;
        std::optional<TrackPosition> writing;
        // Independent of the position: a retry message counts with or without a track in front of
        // it.
        bool retry;
        // Stays empty for progress and for lines that say nothing about how the write ended.
        std::optional<GwOutcome> outcome;
    };
    const Case cases[] = {
        {"T0.0: Writing Track", TrackPosition{0, 0}, false, std::nullopt},
        {"T76.1: Writing Track", TrackPosition{76, 1}, false, std::nullopt},
        {"  T12.1: Writing Track (Verify Failure: Retry #2)", TrackPosition{12, 1}, true, std::nullopt},
        {"(Verify Failure: Retry #1)", std::nullopt, true, std::nullopt},
        {"T0.0 Writing Track", std::nullopt, false, std::nullopt},
        {"T.0: Writing Track", std::nullopt, false, std::nullopt},
        {"T1.: Writing Track", std::nullopt, false, std::nullopt},
        {"Writing Track T1.0", std::nullopt, false, std::nullopt},
        {"Command Failed: WriteFlux: Disk is Write Protected", std::nullopt, false, GwOutcome::write_protected},
        {"Command Failed: GetFluxStatus: No Index", std::nullopt, false, GwOutcome::no_index},
        {"Command Failed: Track 0 not found", std::nullopt, false, GwOutcome::no_track_zero},
        {"Failed to verify Track 3.1", std::nullopt, false, GwOutcome::verify_failed},
        {"Cannot find the Greaseweazle device", std::nullopt, false, GwOutcome::no_board},
        {"** FATAL ERROR:", std::nullopt, false, GwOutcome::fatal_error},
        {"** FATAL ERROR: Cannot find the Greaseweazle device", std::nullopt, false, GwOutcome::no_board},
        {"All tracks verified", std::nullopt, false, GwOutcome::all_verified},
        {"150 tracks verified; 4 tracks *not* verified", std::nullopt, false, GwOutcome::some_not_verified},
        {"No tracks verified", std::nullopt, false, GwOutcome::none_verified},
        {"Writing c=0-76:h=0-1", std::nullopt, false, std::nullopt},
        {"", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const GwLine line = classify_gw_line(c.line);
        // Stops the test here on a mismatch, because the lines below dereference line.writing.
        ASSERT_EQ(line.writing.has_value(), c.writing.has_value());
        if (c.writing) {
            EXPECT_EQ(line.writing->cylinder, c.writing->cylinder);
            EXPECT_EQ(line.writing->head, c.writing->head);
        }
        EXPECT_EQ(line.verify_retry, c.retry);
        EXPECT_EQ(line.outcome, c.outcome);
    }
}

// Feeds whole transcripts and an ending to the decision. Exit status 0 does not make a success:
// "Disk is Write Protected" with status 0 is still write_protected. Nor does a good message
// suffice: "All tracks verified" followed by status 1 or a kill becomes io_error. In these cases
// written needs both a closing message about verification and a clean exit.
TEST(GwMessages, TheMessagesDecideNeverTheStatusAlone) {
    using How = GwEnd::How;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // How gw ended, with a number whose meaning depends on it: the exit status, the signal, or
        // the errno of a failed start.
        GwEnd end;
        // Whether the caller asked for verification. It changes the verdict on the same output:
        // "No tracks verified" with status 0 is written when not asked for, and verify_mismatch
        // when asked for.
        bool verify;
        ExitStatus status;
        bool verified;
        const char* reason;  // found in the reason
    };
    const Case cases[] = {
        {"verified",
         {"T0.0: Writing Track", "All tracks verified"},
         {How::exited, 0},
         true,
         ExitStatus::written,
         true,
         ""},
        {"not verified", {"No tracks verified"}, {How::exited, 0}, false, ExitStatus::written, false, ""},
        {"partly verified, not asked",
         {"1 tracks verified; 3 tracks *not* verified"},
         {How::exited, 0},
         false,
         ExitStatus::written,
         false,
         ""},
        {"verify asked, not done",
         {"No tracks verified"},
         {How::exited, 0},
         true,
         ExitStatus::verify_mismatch,
         false,
         "did not verify every track"},
        {"verify asked, partly done",
         {"1 tracks verified; 3 tracks *not* verified"},
         {How::exited, 0},
         true,
         ExitStatus::verify_mismatch,
         false,
         "did not verify every track"},
        {"write-protected, status 0",
         {"Command Failed: WriteFlux: Disk is Write Protected"},
         {How::exited, 0},
         true,
         ExitStatus::write_protected,
         false,
         "write-protected"},
        {"no index, status 0",
         {"Command Failed: GetFluxStatus: No Index"},
         {How::exited, 0},
         true,
         ExitStatus::no_disk,
         false,
         "no disk"},
        {"track 0, status 0",
         {"Command Failed: Track 0 not found"},
         {How::exited, 0},
         true,
         ExitStatus::io_error,
         false,
         "track 0"},
        {"verify failed",
         {"(Verify Failure: Retry #3)", "** FATAL ERROR:", "Failed to verify Track 0.1"},
         {How::exited, 1},
         true,
         ExitStatus::verify_mismatch,
         false,
         "differs from the image"},
        {"no board",
         {"** FATAL ERROR:", "Cannot find the Greaseweazle device"},
         {How::exited, 1},
         true,
         ExitStatus::refused_target,
         false,
         "no Greaseweazle board"},
        {"a bare fatal error",
         {"** FATAL ERROR:", "something new"},
         {How::exited, 1},
         true,
         ExitStatus::io_error,
         false,
         "fatal error"},
        {"a failure outweighs a success",
         {"All tracks verified", "Command Failed: GetFluxStatus: No Index"},
         {How::exited, 0},
         true,
         ExitStatus::no_disk,
         false,
         "no disk"},
        {"success, then status 1",
         {"All tracks verified"},
         {How::exited, 1},
         true,
         ExitStatus::io_error,
         false,
         "ended with status 1"},
        {"nothing known, status 0",
         {"Something new"},
         {How::exited, 0},
         true,
         ExitStatus::io_error,
         false,
         "without saying whether"},
        {"nothing known, status 2", {}, {How::exited, 2}, true, ExitStatus::io_error, false, "status 2"},
        {"killed",
         {"All tracks verified"},
         {How::killed, SIGKILL},
         true,
         ExitStatus::io_error,
         false,
         "killed by signal 9"},
        {"not on PATH", {}, {How::not_started, ENOENT}, true, ExitStatus::refused_target, false, "not on PATH"},
        {"not executable", {}, {How::not_started, EACCES}, true, ExitStatus::refused_target, false, "cannot run gw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GwTranscript transcript;
        // The lines go in one by one, in gw's order. A bare "** FATAL ERROR:" is general, so a
        // more precise line after it decides: with "Cannot find the Greaseweazle device" next, the
        // result is refused_target and not io_error.
        for (const auto& line : c.lines) transcript.take(line);
        const GwResult result = decide_gw_result(transcript, c.end, c.verify);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.verified, c.verified);
        // An empty expected reason is found in any string, so this line alone proves nothing for
        // the successes; the check below demands that their reason is empty.
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        if (result.status == ExitStatus::written) {
            EXPECT_EQ(result.reason, "");
        }
    }
}

// A raw dump of `geometry` whose every sector differs from the next.
DiskImage image_of(const Geometry& geometry) {
    // Every track is marked present, and the data has the full size of the geometry.
    DiskImage image{"raw", geometry, std::vector<std::uint8_t>(geometry.total_bytes()),
                    std::vector<bool>(std::size_t(geometry.tracks()), true)};
    // The byte's index alone would repeat in each sector whose size is a multiple of 256, so 7 is
    // added per sector. With sectors of 512 bytes, byte 512 becomes 1 * 7 + 512 = 519, stored as
    // 7, while byte 0 is 0. A sector written to the wrong place next door therefore shows in the
    // comparison.
    for (std::size_t i = 0; i < image.data.size(); ++i)
        image.data[i] = std::uint8_t(i / std::size_t(geometry.sector_bytes) * 7 + i);
    return image;
}

// The reference points into what known_geometries() gives. An unknown name throws, so a misspelled
// geometry in a case ends the test instead of running it with another one.
const Geometry& geometry_named(std::string_view name) {
    for (const Geometry& geometry : known_geometries())
        if (geometry.name == name) return geometry;
    throw std::runtime_error("no geometry " + std::string(name));
}

// The stand-in gw first on PATH, its records and the temporary files in
// directories of the test's own; the environment is put back afterwards.
class GwStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        std::filesystem::create_directories(temporary_directory());
        ::setenv("PATH", (std::string(VELNOSTA_SOURCE_DIR "/tests/stand-ins:") + saved_path()).c_str(), 1);
        ::setenv("TMPDIR", temporary_directory().c_str(), 1);
        ::setenv("GW_STANDIN_RECORD", (dir_ / "calls").c_str(), 1);
        ::unsetenv("GW_STANDIN_SCENARIO_A");
        ::unsetenv("GW_STANDIN_SCENARIO_B");
        ::setenv("PYTHONUNBUFFERED", "0", 1);
    }
    // A variable that was not set before is removed again and not left empty, as the two can mean
    // different things to a program.
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i])
                ::setenv(kVariables[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kVariables[i]);
        }
    }

    // Relies on PATH being the first entry of kVariables. The fallback covers an environment
    // without PATH.
    std::string saved_path() const { return saved_[0].value_or("/usr/bin:/bin"); }
    // TMPDIR points here, so nothing but the copy made for gw is expected in it, and an empty
    // directory afterwards shows that the copy was removed.
    std::string temporary_directory() const { return dir_ / "tmp"; }
    // The directory with the records of the n-th run of gw, counted from 1.
    std::string call(int n) const { return dir_ / ("calls/" + std::to_string(n)); }
    // Counts upwards until the first number without a record, so it relies on the runs being
    // numbered without gaps.
    int calls() const {
        int n = 0;
        while (std::filesystem::exists(call(n + 1))) ++n;
        return n;
    }
    bool temporary_directory_empty() const { return std::filesystem::is_empty(temporary_directory()); }

    TempDir dir_;

  private:
    // Holds the variables that the tests set themselves as well as those of SetUp, so that
    // TearDown restores them too. A test that sets a further variable has to add it here, or the
    // value leaks into later tests. PATH must stay first.
    static constexpr const char* kVariables[] = {"PATH",
                                                 "TMPDIR",
                                                 "GW_STANDIN_RECORD",
                                                 "GW_STANDIN_SCENARIO",
                                                 "GW_STANDIN_SCENARIO_A",
                                                 "GW_STANDIN_SCENARIO_B",
                                                 "GW_STANDIN_FIFO",
                                                 "PYTHONUNBUFFERED"};
    // Parallel to kVariables: entry i belongs to name i, and nullopt means it was not set.
    std::vector<std::optional<std::string>> saved_;
};

// Collects what the writer reports: tracks as "cylinder.head", such as "1.0", and the other lines
// of gw as they come.
struct Seen {
    std::vector<std::string> tracks;
    std::vector<std::string> messages;
};

// The callbacks keep a reference to seen, so it must outlive the events and the write that uses
// them. The message text is copied, because a string_view need not stay valid after the call.
GwWriteEvents recording(Seen& seen) {
    return {[&seen](TrackPosition at) {
                seen.tracks.push_back(std::to_string(at.cylinder) + "." + std::to_string(at.head));
            },
            [&seen](std::string_view line) { seen.messages.emplace_back(line); }};
}

TEST_F(GwStandIn, EachScenarioOfGw) {
    struct Case {
        const char* scenario;
        // The text is parsed into drive, density line and device, which turn up in the arguments:
        // "gw:B/L@/dev/ttyACM1" becomes --drive=B, --device=/dev/ttyACM1 and --densel=L. Parts
        // left out add no option.
        const char* backing;
        const char* geometry;
        bool verify;
        ExitStatus status;
        bool verified;
        const char* reason;
        std::vector<std::string> arguments;  // before the file
        std::size_t tracks;                  // progress lines seen
        int retries;
    };
    const Case cases[] = {
        {"success",
         "gw:A",
         "2HD",
         true,
         ExitStatus::written,
         true,
         "",
         {"write", "--drive=A", "--format=pc98.2hd"},
         6,
         0},
        {"success-no-verify",
         "gw:B/L@/dev/ttyACM1",
         "1.44MB",
         false,
         ExitStatus::written,
         false,
         "",
         {"write", "--drive=B", "--device=/dev/ttyACM1", "--densel=L", "--format=ibm.1440", "--no-verify"},
         6,
         0},
        {"write-protected",
         "gw:A/H",
         "2HD",
         false,
         ExitStatus::write_protected,
         false,
         "write-protected",
         {"write", "--drive=A", "--densel=H", "--format=pc98.2hd", "--no-verify"},
         2,
         0},
        {"no-disk",
         "gw:B",
         "2HD",
         true,
         ExitStatus::no_disk,
         false,
         "no disk",
         {"write", "--drive=B", "--format=pc98.2hd"},
         0,
         0},
        {"track-zero",
         "gw:A",
         "2HD",
         true,
         ExitStatus::io_error,
         false,
         "track 0",
         {"write", "--drive=A", "--format=pc98.2hd"},
         0,
         0},
        {"verify-failure",
         "gw:A",
         "1.44MB",
         true,
         ExitStatus::verify_mismatch,
         false,
         "differs",
         {"write", "--drive=A", "--format=ibm.1440"},
         2,
         3},
        {"no-board",
         "gw:A@/dev/ttyACM7",
         "2HD",
         true,
         ExitStatus::refused_target,
         false,
         "no Greaseweazle board",
         {"write", "--drive=A", "--device=/dev/ttyACM7", "--format=pc98.2hd"},
         0,
         0},
        {"unknown",
         "gw:A",
         "2HD",
         true,
         ExitStatus::io_error,
         false,
         "without saying",
         {"write", "--drive=A", "--format=pc98.2hd"},
         0,
         0},
        {"killed",
         "gw:A",
         "2HD",
         true,
         ExitStatus::io_error,
         false,
         "killed by signal 9",
         {"write", "--drive=A", "--format=pc98.2hd"},
         2,
         0},
    };
    // The cases share one fixture and so one record directory; the count runs on from case to
    // case, and case n reads record n.
    int call_number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ::setenv("GW_STANDIN_SCENARIO", c.scenario, 1);
        const DiskImage image = image_of(geometry_named(c.geometry));
        Seen seen;
        const GwResult result = write_through_gw(image, *greaseweazle_backing(c.backing), c.verify, recording(seen));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.verified, c.verified);
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        EXPECT_EQ(seen.tracks.size(), c.tracks);
        EXPECT_EQ(result.verify_retries, c.retries);
        // Guards front() below, which is undefined on an empty vector.
        ASSERT_FALSE(seen.messages.empty());
        EXPECT_EQ(seen.messages.front(), std::string("Writing a stand-in disk (") + c.scenario + ")")
            << "the rest of gw's output is shown";

        // The increment is part of the check: exactly one more record than after the case before.
        // A second run of gw for the same image would fail here.
        ASSERT_EQ(calls(), ++call_number) << "gw runs once for each image";
        const std::string record = call(call_number);
        std::vector<std::string> arguments = lines_of(record + "/args");
        // One more than the listed arguments, for the file at the end. Stopping on a mismatch also
        // keeps back() and pop_back() off an empty vector.
        ASSERT_EQ(arguments.size(), c.arguments.size() + 1);
        // The name of the temporary file is not known beforehand, so it is taken off the list and
        // checked by its directory and extension.
        const std::string file = arguments.back();
        arguments.pop_back();
        EXPECT_EQ(arguments, c.arguments);
        EXPECT_EQ(std::filesystem::path(file).parent_path(), temporary_directory());
        EXPECT_EQ(std::filesystem::path(file).extension(), ".img");
        // The owner alone may read and write the copy of the image.
        EXPECT_EQ(lines_of(record + "/mode"), std::vector<std::string>{"600"});
        EXPECT_EQ(contents(record + "/image"), std::string(image.data.begin(), image.data.end()));
        EXPECT_EQ(lines_of(record + "/unbuffered"), std::vector<std::string>{"1"});
        // Holds for the failures too, including the case in which gw is killed.
        EXPECT_TRUE(temporary_directory_empty()) << "the temporary copy is left behind";
    }
}

// Refusal has to come before anything is started or written: no record of a run exists and the
// temporary directory is still empty. The reason names the geometry, as in "not 2HC".
TEST_F(GwStandIn, OtherGeometriesAreRefusedBeforeGwRuns) {
    for (const char* name : {"2HC", "2DD640", "2DD720"}) {
        SCOPED_TRACE(name);
        Seen seen;
        const GwResult result =
            write_through_gw(image_of(geometry_named(name)), *greaseweazle_backing("gw:A"), true, recording(seen));
        EXPECT_EQ(result.status, ExitStatus::refused_target);
        EXPECT_NE(result.reason.find(std::string("not ") + name), std::string::npos) << result.reason;
    }
    EXPECT_EQ(calls(), 0);
    EXPECT_TRUE(temporary_directory_empty());
}

// PATH is narrowed to the test's own directory, which holds no gw. The copy of the image must be
// gone even though no process ever started.
TEST_F(GwStandIn, AGwMissingFromPathIsAFailure) {
    ::setenv("PATH", dir_.path().c_str(), 1);
    Seen seen;
    const GwResult result =
        write_through_gw(image_of(geometry_named("2HD")), *greaseweazle_backing("gw:A"), true, recording(seen));
    EXPECT_EQ(result.status, ExitStatus::refused_target);
    EXPECT_NE(result.reason.find("not on PATH"), std::string::npos) << result.reason;
    EXPECT_TRUE(temporary_directory_empty());
}

TEST_F(GwStandIn, ProgressComesWhileGwIsStillWriting) {
    // The stand-in writes T0.0, then waits for a line from the FIFO: the
    // progress must arrive while it waits, not when it ends.
    const std::string fifo = dir_ / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("GW_STANDIN_SCENARIO", "slow", 1);
    ::setenv("GW_STANDIN_FIFO", fifo.c_str(), 1);
    // Carries the first progress report from the writing thread to the test.
    std::promise<void> first_track;
    Seen seen;
    GwWriteEvents events = recording(seen);
    // Replaces the plain recording so that the first track also fulfils the promise. The size test
    // is needed because a promise can be fulfilled once; a second set_value would throw.
    events.writing = [&](TrackPosition at) {
        seen.tracks.push_back(std::to_string(at.cylinder) + "." + std::to_string(at.head));
        if (seen.tracks.size() == 1) first_track.set_value();
    };
    const DiskImage image = image_of(geometry_named("2HD"));
    // The write needs a thread of its own, as the test has to act while it blocks. With
    // launch::async it starts at once; a deferred start would not run until get() and the progress
    // would not come.
    auto writing = std::async(std::launch::async,
                              [&] { return write_through_gw(image, *greaseweazle_backing("gw:A"), true, events); });
    // The 30 seconds are a limit for a slow machine, not a delay: the wait ends with the first
    // track.
    ASSERT_EQ(first_track.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "no progress while gw waits";
    EXPECT_NE(writing.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "gw is waiting on the FIFO";
    {
        std::ofstream go(fifo);
        go << "go\n";
    }
    // After get() the writing thread is done with seen, so its tracks can be read without a lock.
    const GwResult result = writing.get();
    EXPECT_EQ(result.status, ExitStatus::written);
    EXPECT_EQ(seen.tracks, (std::vector<std::string>{"0.0", "1.0", "1.1"}));
    EXPECT_TRUE(temporary_directory_empty());
}

// The write runs in a forked child, since the signal is meant to end the process that does the
// writing and would otherwise end the test program.
TEST_F(GwStandIn, ASignalGoesOnToGwAndEndsTheWriteByThatSignal) {
    ::setenv("GW_STANDIN_SCENARIO", "hang", 1);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        // Restarts the numbering at 1 and removes the last round's "started" mark, which would end
        // the wait before this round's gw is ready.
        std::filesystem::remove_all(dir_ / "calls");
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        // Reached only if the write returns, which this test does not expect. _exit keeps the
        // child from running the parent's test clean-up, and adding 100 makes the write's status
        // recognizable in the failure message.
        if (writer == 0) {
            const GwResult result =
                write_through_gw(image_of(geometry_named("2HD")), *greaseweazle_backing("gw:A"), true, {});
            ::_exit(100 + int(result.status));
        }
        // The stand-in marks its start once it has its signal traps.
        for (int waited = 0; waited < 3000 && !std::filesystem::exists(call(1) + "/started"); ++waited)
            ::usleep(10'000);
        // The wait gives up after 3000 steps of 10 ms, about 30 seconds; this tells a start from a
        // timeout.
        ASSERT_TRUE(std::filesystem::exists(call(1) + "/started"));
        ::kill(writer, number);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // Catching the signal and then exiting with a status is not enough: the parent must see a
        // death by that very signal, as if it had not been caught.
        ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        // Indexed by signal number: SIGHUP is 1, SIGINT 2 and SIGTERM 15. A signal added to the
        // loop needs its name in its place here.
        const std::string names[] = {"", "HUP", "INT", "", "", "", "", "", "", "", "", "", "", "", "", "TERM"};
        EXPECT_EQ(lines_of(call(1) + "/signal"), std::vector<std::string>{names[number]}) << "gw got the signal";
        EXPECT_TRUE(temporary_directory_empty()) << "the temporary copy is left behind";
    }
}

}  // namespace
}  // namespace velnosta::imager
