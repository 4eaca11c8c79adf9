// Writing through Greaseweazle's gw: its messages, and the gw process run
// against the stand-in gw of tests/stand-ins, which plays gw's messages back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "imager/gw_messages.h"
#include "imager/gw_writer.h"
#include "support/pty.h"
#include "test_support.h"

namespace velnosta::imager {
namespace {

using velnosta::GreaseweazleBacking;
using velnosta::testing::file_lines;
using velnosta::testing::read_file;
using velnosta::testing::TempDir;

// Feeds one line at a time to classify_gw_line and checks all three results of each: the track
// position, the retry flag and the outcome. A row with nothing set means the line must be left
// unrecognised, which matters as much as the matches, since a false match would move the progress
// or decide the result.
TEST(GwMessages, EachLineOfGw) {
    struct Case {
        const char* line;
        std::optional<TrackPosition> writing;
        bool retry;
        std::optional<GwOutcome> outcome;
    };
    // The near misses fix how strict the match is. Leading spaces are accepted, but a missing
    // colon, a missing cylinder or head number, or a position after the words gives no position. A
    // fatal error that names its cause on the same line must give that cause, no_board, and not
    // the general fatal_error.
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
        // Stops here on a mismatch, because the next checks dereference line.writing and an empty
        // optional must not be read.
        ASSERT_EQ(line.writing.has_value(), c.writing.has_value());
        if (c.writing) {
            EXPECT_EQ(line.writing->cylinder, c.writing->cylinder);
            EXPECT_EQ(line.writing->head, c.writing->head);
        }
        EXPECT_EQ(line.verify_retry, c.retry);
        EXPECT_EQ(line.outcome, c.outcome);
    }
}

// Builds a transcript from the lines of each case and lets decide_gw_result weigh it against how
// the process ended and whether verifying was asked for. Status 0 is not enough for success, and a
// success message is not enough when the process ended badly.
TEST(GwMessages, TheMessagesDecideNeverTheStatusAlone) {
    using How = GwEnd::How;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // The number beside How depends on it: the exit status for exited, the signal number for
        // killed, and an errno value for not_started.
        GwEnd end;
        bool verify;
        ExitStatus status;
        bool verified;
        // An empty string is found in any reason, so it checks nothing by itself; the rows that
        // expect written are held to an exactly empty reason at the end of the loop.
        const char* reason;  // found in the reason
    };
    // The rows fix an order of precedence. Being killed, or a non-zero status, overrides "All
    // tracks verified"; a known failure line overrides a success line and status 0; a specific
    // cause overrides the bare fatal error printed before it. "No tracks verified" counts as
    // written when verify is false, but as verify_mismatch when it is true.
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
        // Lines go in one by one and in order, so the transcript has to remember what it saw: the
        // cause may come after the general fatal error line, as in the "no board" case.
        for (const auto& line : c.lines) transcript.take(line);
        const GwResult result = decide_gw_result(transcript, c.end, c.verify);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.verified, c.verified);
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        if (result.status == ExitStatus::written) {
            EXPECT_EQ(result.reason, "");
        }
    }
}

// A raw dump of `geometry` whose every sector differs from the next.
DiskImage image_of(const Geometry& geometry) {
    // The buffer is sized from the geometry and every track is marked true, so the image stands
    // for a complete dump with no missing tracks.
    DiskImage image{"raw", geometry, std::vector<std::uint8_t>(geometry.total_bytes()),
                    std::vector<bool>(std::size_t(geometry.tracks()), true)};
    // Each byte is its offset plus 7 for every sector before it, cut to eight bits. With 512-byte
    // sectors, byte 512 is 1 * 7 + 512 = 519, stored as 7, while byte 0 is 0. Without the sector
    // term each sector would start at 0 again and swapped sectors would go unnoticed.
    for (std::size_t i = 0; i < image.data.size(); ++i)
        image.data[i] = std::uint8_t(i / std::size_t(geometry.sector_bytes) * 7 + i);
    return image;
}

const Geometry& geometry_named(std::string_view name) {
    for (const Geometry& geometry : known_geometries())
        if (geometry.name == name) return geometry;
    // A misspelt name in a test table ends the test with this message instead of letting it run
    // with some other geometry.
    throw std::runtime_error("no geometry " + std::string(name));
}

// The stand-in gw first on PATH, its records and the temporary files in
// directories of the test's own; the environment is put back afterwards.
class GwStandIn : public ::testing::Test {
  protected:
    // Runs after the members are built, so environment_ is constructed before any variable changes
    // here. The temporary directory has to be created first, because the emptiness check fails on
    // a missing path. PYTHONUNBUFFERED is set to 0 on purpose: a 1 recorded later cannot have been
    // inherited from the test.
    void SetUp() override {
        std::filesystem::create_directories(temporary_directory());
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (VELNOSTA_SOURCE_DIR "/tests/stand-ins:" + std::string(path ? path : "/usr/bin:/bin")).c_str(),
                 1);
        ::setenv("TMPDIR", temporary_directory().c_str(), 1);
        ::setenv("GW_STANDIN_RECORD", (dir_ / "calls").c_str(), 1);
        ::unsetenv("GW_STANDIN_SCENARIO_A");
        ::unsetenv("GW_STANDIN_SCENARIO_B");
        ::setenv("PYTHONUNBUFFERED", "0", 1);
    }

    std::string temporary_directory() const { return dir_ / "tmp"; }
    // Records are numbered from 1, one directory for each run of gw.
    std::string call(int n) const { return dir_ / ("calls/" + std::to_string(n)); }
    // Counts upwards until a number is missing: with calls/1 and calls/2 present and no calls/3
    // the result is 2. A missing calls directory gives 0, so tests can use this to show that gw
    // did not run.
    int calls() const {
        int n = 0;
        while (std::filesystem::exists(call(n + 1))) ++n;
        return n;
    }
    bool temporary_directory_empty() const { return std::filesystem::is_empty(temporary_directory()); }

    // Names every variable that SetUp or a test of this fixture changes, including those only some
    // tests set, such as GW_STANDIN_FIFO and VELNOSTA_DRIVES. A test that sets another variable
    // has to add it here, or the value carries over into later tests.
    velnosta::testing::SavedEnvironment environment_{"PATH",
                                                     "TMPDIR",
                                                     "GW_STANDIN_RECORD",
                                                     "GW_STANDIN_SCENARIO",
                                                     "GW_STANDIN_SCENARIO_A",
                                                     "GW_STANDIN_SCENARIO_B",
                                                     "GW_STANDIN_FIFO",
                                                     "PYTHONUNBUFFERED",
                                                     "VELNOSTA_DRIVES"};
    TempDir dir_;
};

// What the writer reported, in order of arrival. Tracks are kept as "cylinder.head", so cylinder
// 76 head 1 is "76.1", which lets a test compare the whole sequence in one step.
struct Seen {
    std::vector<std::string> tracks;
    std::vector<std::string> messages;
};

// Both callbacks hold a reference to `seen`, so it has to outlive the events and any write that
// uses them. The message is copied into a string because a string_view does not own its text.
GwWriteEvents recording(Seen& seen) {
    return {[&seen](TrackPosition at) {
                seen.tracks.push_back(std::to_string(at.cylinder) + "." + std::to_string(at.head));
            },
            [&seen](std::string_view line) { seen.messages.emplace_back(line); }};
}

// The imaging program run as velnosta runs it, its output in files.
struct ImagerRun {
    // Stays -1 when the program could not be started, a value that no exit or signal produces.
    int status = -1;  // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// The build tree keeps libexec/velnosta beside the velnosta binary.
std::string imager_directory() {
    return (std::filesystem::path(VELNOSTA_BINARY).parent_path() / "libexec/velnosta").string();
}

// Starts the program by its full path but passes the bare name as argv[0]. Output goes to files
// instead of pipes, so the parent can simply wait: there is no pipe that could fill up and block
// the child.
ImagerRun run_imager_named(const std::string& name, const std::vector<std::string>& arguments,
                           const std::string& output_directory) {
    const std::string out_path = output_directory + "/out";
    const std::string err_path = output_directory + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these files itself before it runs the program. O_TRUNC matters because one
    // test runs several cases in the same directory, and a shorter output would otherwise keep the
    // tail of the previous one.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words = {name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which therefore must not change until the
    // spawn is done. The extra place is for the null pointer that ends argv.
    argv.reserve(words.size() + 1);
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string program = imager_directory() + "/" + name;
    pid_t child = -1;
    ImagerRun run;
    const int failed = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return run;
    int status = 0;
    ::waitpid(child, &status, 0);
    // Folds both kinds of ending into one number, as a shell does: exit status 12 stays 12, and
    // death by signal 9 becomes 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

// Drops one final newline before searching, since otherwise the last line would seem empty.
// "a\nb\n" gives "b", text without a newline comes back whole, and empty text gives an empty
// string.
std::string last_line(const std::string& text) {
    std::string_view rest(text);
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    const std::size_t newline = rest.rfind('\n');
    return std::string(newline == std::string_view::npos ? rest : rest.substr(newline + 1));
}

TEST_F(GwStandIn, EachScenarioThroughTheImagingProgram) {
    struct Case {
        const char* scenario;
        std::vector<std::string> command;  // program name, switches; the image and drive follow
        const char* geometry;
        const char* drive;  // b: is gw:B/L@/dev/null, c: gw:A/H, others gw:A
        int status;
        const char* line;                    // the last line, of stdout when written, else of stderr
        std::vector<std::string> arguments;  // gw's, before the file
    };
    const Case cases[] = {
        {"success",
         {"zolka", "/fd", "/v"},
         "2HD",
         "a:",
         0,
         "game.img (raw 2HD) -> a: (gw:A): 1261568 bytes written, verified; read as a raw 2HD dump: its size is "
         "exactly a 2HD disk",
         {"write", "--drive=A", "--format=pc98.2hd"}},
        {"success-no-verify",
         {"dcp"},
         "1.44MB",
         "b:",
         0,
         "game.img (raw 1.44MB) -> b: (gw:B/L@/dev/null): 1474560 bytes written, not verified; read as a raw 1.44MB "
         "dump: its size is exactly a 1.44MB disk",
         {"write", "--drive=B", "--device=/dev/null", "--densel=L", "--format=ibm.1440", "--no-verify"}},
        {"write-protected",
         {"dcu", "-c"},
         "2HD",
         "c:",
         12,
         "dcu: write-protected: game.img: drive c: (gw:A/H): the disk is write-protected",
         {"write", "--drive=A", "--densel=H", "--format=pc98.2hd"}},
        {"no-disk",
         {"zolka", "/fd"},
         "2HD",
         "a:",
         11,
         "zolka: no disk: game.img: drive a: (gw:A): no disk in the drive (gw found no index pulse)",
         {"write", "--drive=A", "--format=pc98.2hd", "--no-verify"}},
        {"track-zero",
         {"zolka", "/fd"},
         "2HD",
         "a:",
         15,
         "zolka: I/O error: game.img: drive a: (gw:A): the drive did not find track 0",
         {"write", "--drive=A", "--format=pc98.2hd", "--no-verify"}},
        {"verify-failure",
         {"dcp", "-c"},
         "2HD",
         "a:",
         16,
         "dcp: verify mismatch: game.img: drive a: (gw:A): a track read back differs from the image (3 verify "
         "retries)",
         {"write", "--drive=A", "--format=pc98.2hd"}},
        {"no-board",
         {"zolka", "/fd", "/v"},
         "2HD",
         "a:",
         14,
         "zolka: refused target: game.img: drive a: (gw:A): gw found no Greaseweazle board",
         {"write", "--drive=A", "--format=pc98.2hd"}},
        {"unknown",
         {"zolka", "/fd", "/v"},
         "2HD",
         "a:",
         15,
         "zolka: I/O error: game.img: drive a: (gw:A): gw ended without saying whether the disk was written",
         {"write", "--drive=A", "--format=pc98.2hd"}},
        {"killed",
         {"zolka", "/fd", "/v"},
         "2HD",
         "a:",
         15,
         "zolka: I/O error: game.img: drive a: (gw:A): gw was killed by signal 9",
         {"write", "--drive=A", "--format=pc98.2hd"}},
    };
    ::setenv("VELNOSTA_DRIVES", "a:90=gw:A,b:91=gw:B/L@/dev/null,c:92=gw:A/H", 1);
    const std::string image_path = dir_ / "game.img";
    int call_number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ::setenv("GW_STANDIN_SCENARIO", c.scenario, 1);
        const DiskImage image = image_of(geometry_named(c.geometry));
        velnosta::testing::write_file(image_path, std::string(image.data.begin(), image.data.end()));
        std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
        if (c.command[0] == "dcu") {  // DCU names the drive by its place in the table
            arguments.insert(arguments.end(), {"/K", std::string("@game.img,") + char('1' + (c.drive[0] - 'a'))});
        } else {
            arguments.insert(arguments.end(), {"game.img", c.drive});
        }
        const std::string cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        const ImagerRun run = run_imager_named(c.command[0], arguments, dir_.path());
        std::filesystem::current_path(cwd);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(last_line(c.status == 0 ? run.out : run.err), c.line) << run.out << run.err;
        EXPECT_NE(run.err.find(std::string("Writing a stand-in disk (") + c.scenario + ")\n"), std::string::npos)
            << "the rest of gw's output is shown: " << run.err;

        ASSERT_EQ(calls(), ++call_number) << "gw runs once for each image";
        const std::string record = call(call_number);
        std::vector<std::string> recorded = file_lines(record + "/args");
        ASSERT_EQ(recorded.size(), c.arguments.size() + 1);
        const std::string file = recorded.back();
        recorded.pop_back();
        EXPECT_EQ(recorded, c.arguments);
        EXPECT_EQ(std::filesystem::path(file).parent_path(), temporary_directory());
        EXPECT_EQ(std::filesystem::path(file).extension(), ".img");
        EXPECT_EQ(file_lines(record + "/mode"), std::vector<std::string>{"600"});
        EXPECT_EQ(read_file(record + "/image"), std::string(image.data.begin(), image.data.end()));
        EXPECT_EQ(file_lines(record + "/unbuffered"), std::vector<std::string>{"1"});
        EXPECT_TRUE(temporary_directory_empty()) << "the temporary copy is left behind";
    }
}

// Calls write_through_gw directly, to see the events themselves and not the text the program makes
// of them.
TEST_F(GwStandIn, ProgressAndRetriesOfGwReachTheWriter) {
    ::setenv("GW_STANDIN_SCENARIO", "verify-failure", 1);
    Seen seen;
    const GwResult result =
        write_through_gw(image_of(geometry_named("2HD")), *greaseweazle_backing("gw:A"), true, recording(seen));
    EXPECT_EQ(result.status, ExitStatus::verify_mismatch);
    EXPECT_EQ(result.verify_retries, 3);
    EXPECT_EQ(seen.tracks, (std::vector<std::string>{"0.0", "0.1"}));
    // The "Writing Track" lines are absent because they arrive through the track callback instead.
    // A retry line is both counted in verify_retries and passed on as a message, as are the lines
    // that decide the outcome.
    EXPECT_EQ(seen.messages,
              (std::vector<std::string>{"Writing a stand-in disk (verify-failure)", "(Verify Failure: Retry #1)",
                                        "(Verify Failure: Retry #2)", "(Verify Failure: Retry #3)",
                                        "** FATAL ERROR:", "Failed to verify Track 0.1"}));
}

// The refusal must name the geometry, and neither a record of gw nor a temporary copy may exist
// afterwards. The count is taken once after the loop, so it covers all the names together.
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

// PATH is narrowed to the test's own directory, which holds no gw, so the start itself fails. The
// result is refused_target, as for a missing board, and no temporary copy may remain.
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
    std::promise<void> first_track;
    Seen seen;
    GwWriteEvents events = recording(seen);
    // Replaces the recording callback with one that also announces the first track. A promise can
    // be fulfilled only once and a second set_value would throw, hence the check for size 1. The
    // callback runs on the writing thread.
    events.writing = [&](TrackPosition at) {
        seen.tracks.push_back(std::to_string(at.cylinder) + "." + std::to_string(at.head));
        if (seen.tracks.size() == 1) first_track.set_value();
    };
    const DiskImage image = image_of(geometry_named("2HD"));
    // The write needs a thread of its own because the call does not return until gw ends, and gw
    // waits for this test. The future is declared after all that the lambda refers to, so it is
    // destroyed before them, and its destructor waits for the task.
    auto writing = std::async(std::launch::async,
                              [&] { return write_through_gw(image, *greaseweazle_backing("gw:A"), true, events); });
    ASSERT_EQ(first_track.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "no progress while gw waits";
    // A wait of zero seconds only asks for the state. If the write were already finished, the
    // progress above could have come at the end and would prove nothing.
    EXPECT_NE(writing.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "gw is waiting on the FIFO";
    {
        std::ofstream go(fifo);
        go << "go\n";
    }
    // Waits for the writing thread to finish, so `seen` is read below only when nothing else can
    // be changing it.
    const GwResult result = writing.get();
    EXPECT_EQ(result.status, ExitStatus::written);
    EXPECT_EQ(seen.tracks, (std::vector<std::string>{"0.0", "1.0", "1.1"}));
    EXPECT_TRUE(temporary_directory_empty());
}

// zolka /fd /v game.hdm a: with a 2HD image, on `pty` as its controlling terminal.
pid_t start_on_terminal(velnosta::testing::Pty& pty, const std::string& directory) {
    // The image and both paths are prepared before the fork, leaving the child little to do but
    // set up its terminal and start the program.
    const DiskImage image = image_of(geometry_named("2HD"));
    velnosta::testing::write_file(directory + "/game.hdm", std::string(image.data.begin(), image.data.end()));
    const std::string program = imager_directory() + "/zolka";
    const std::string image_path = directory + "/game.hdm";
    const pid_t child = ::fork();
    // setsid comes first because only a session leader without a controlling terminal can take
    // one. That terminal is what later turns a typed Ctrl-C into a signal. If the program cannot
    // be started, _exit ends the child with 127 without running the exit handlers copied from the
    // test process.
    if (child == 0) {
        ::setsid();
        ::ioctl(pty.slave(), TIOCSCTTY, 0);
        ::dup2(pty.slave(), STDOUT_FILENO);
        ::dup2(pty.slave(), STDERR_FILENO);
        ::execl(program.c_str(), "zolka", "/fd", "/v", image_path.c_str(), "a:", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The parent gets the child's process number, or -1 when the fork failed. The caller has to
    // check it and wait for the child.
    return child;
}

// Reads the terminal into `shown` until it holds `text`.
bool wait_on_terminal(velnosta::testing::Pty& pty, std::string& shown, std::string_view text) {
    // Gives up after 3000 rounds of 10 ms, about 30 seconds. Text is added to `shown` and searched
    // as a whole, so a phrase split between two reads is still found; a phrase already there from
    // an earlier wait matches at once.
    for (int waited = 0; waited < 3000 && shown.find(text) == std::string::npos; ++waited) {
        shown += pty.shown();
        ::usleep(10'000);
    }
    return shown.find(text) != std::string::npos;
}

TEST_F(GwStandIn, TheProgressLineComesAsGwWritesInATerminal) {
    // The imaging program on a terminal; the stand-in writes T0.0, then waits
    // for a line from the FIFO. The progress line must be on the terminal
    // while it waits.
    velnosta::testing::Pty pty(80, 25);
    ASSERT_TRUE(pty.ready());
    const std::string fifo = dir_ / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("GW_STANDIN_SCENARIO", "slow", 1);
    ::setenv("GW_STANDIN_FIFO", fifo.c_str(), 1);
    ::setenv("VELNOSTA_DRIVES", "a:90=gw:A", 1);
    const pid_t child = start_on_terminal(pty, dir_.path());
    ASSERT_GE(child, 0);
    std::string shown;
    const auto wait_for = [&](std::string_view text) { return wait_on_terminal(pty, shown, text); };
    // A failure here does not end the test, so the line still goes into the FIFO below and the
    // child can finish and be reaped.
    EXPECT_TRUE(wait_for("writing   cylinder  0 head 0 [")) << shown;
    int status = 0;
    // With WNOHANG the call returns 0 while the child is still running, and its process number
    // once it has ended.
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the program ended before gw went on";
    EXPECT_EQ(shown.find("cylinder  1"), std::string::npos) << "gw has not written track 1.0 yet";
    {
        std::ofstream go(fifo);
        go << "go\n";
    }
    // Reading up to the final message before waiting for the child keeps emptying the terminal,
    // whose buffer is limited and could otherwise hold up the program's output.
    EXPECT_TRUE(wait_for("bytes written, verified")) << shown;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    const std::size_t second = shown.find("writing   cylinder  1 head 0 [");
    EXPECT_NE(second, std::string::npos) << shown;
    // The progress for the second track must stand before gw's closing message, not be shown
    // together with it at the end.
    EXPECT_LT(second, shown.find("All tracks verified")) << shown;
    EXPECT_TRUE(temporary_directory_empty());
}

TEST_F(GwStandIn, CtrlCAtTheTerminalEndsGwAndTheProgram) {
    // Ctrl-C reaches gw and the imaging program together, as velnosta runs
    // them: the program waits for gw, removes its copy and ends by SIGINT.
    velnosta::testing::Pty pty(80, 25);
    ASSERT_TRUE(pty.ready());
    ::setenv("GW_STANDIN_SCENARIO", "hang", 1);
    ::setenv("VELNOSTA_DRIVES", "a:90=gw:A", 1);
    const pid_t child = start_on_terminal(pty, dir_.path());
    ASSERT_GE(child, 0);
    std::string shown;
    // Seeing the first track proves that gw is running; a Ctrl-C sent earlier could end the
    // program before there was a gw to stop.
    ASSERT_TRUE(wait_on_terminal(pty, shown, "writing   cylinder  0 head 0 [")) << shown;
    // Byte 3 is what the Ctrl-C key sends. The terminal turns it into SIGINT for its foreground
    // process group, so the test itself signals no process directly.
    pty.type("\x03");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The program has to die by the signal and not exit with a number such as 130, so that whoever
    // started it can tell that it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << shown << pty.shown();
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(file_lines(call(1) + "/signal"), std::vector<std::string>{"INT"});
    EXPECT_TRUE(temporary_directory_empty()) << "the temporary copy is left behind";
}

// Unlike Ctrl-C on a terminal, kill here reaches the writer process alone, so gw can learn of the
// signal only if the writer passes it on. Each signal gets a fresh child, because the write is
// meant to end the process it runs in.
TEST_F(GwStandIn, ASignalGoesOnToGwAndEndsTheWriteByThatSignal) {
    ::setenv("GW_STANDIN_SCENARIO", "hang", 1);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(number);
        // Clears the records so that each signal's run is call 1 again, and no "waiting" file from
        // the previous round is taken for the new one.
        std::filesystem::remove_all(dir_ / "calls");
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            const rlimit no_core{0, 0};  // SIGQUIT would leave one
            ::setrlimit(RLIMIT_CORE, &no_core);
            // Runs without any callbacks, which the writer has to accept. The _exit after it is
            // reached only if the signal did not end the process; a result status of 15, say, then
            // shows up as 115 in the failure message below.
            const GwResult result =
                write_through_gw(image_of(geometry_named("2HD")), *greaseweazle_backing("gw:A"), true, {});
            ::_exit(100 + int(result.status));
        }
        for (int waited = 0; waited < 3000 && !std::filesystem::exists(call(1) + "/waiting"); ++waited)
            ::usleep(10'000);
        ASSERT_TRUE(std::filesystem::exists(call(1) + "/waiting"));
        ::kill(writer, number);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        // Indexed by signal number: SIGHUP is 1, SIGINT 2, SIGQUIT 3 and SIGTERM 15. The empty
        // places only fill the gap, and a signal above 15 added to the loop would need a longer
        // table.
        const std::string names[] = {"", "HUP", "INT", "QUIT", "", "", "", "", "", "", "", "", "", "", "", "TERM"};
        EXPECT_EQ(file_lines(call(1) + "/signal"), std::vector<std::string>{names[number]}) << "gw got the signal";
        EXPECT_TRUE(temporary_directory_empty()) << "the temporary copy is left behind";
    }
}

}  // namespace
}  // namespace velnosta::imager
