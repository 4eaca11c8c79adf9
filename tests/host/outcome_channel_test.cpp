// The channel the imaging program tells a write's outcome on, from both
// ends: velnosta takes what is there once the command has ended, never
// waiting for a program that still holds the channel and never reading past
// one line's limit; velnosta-imager writes only to the descriptor the
// variable names by its identity, and keeps it from the programs it starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "contract/outcome_line.h"
#include "host/outcome_channel.h"
#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

ImagerOutcome write_protected() {
    ImagerOutcome told;
    told.status = 12;
    told.cause = "write-protected";
    told.advice = "remove the write protection";
    told.reason = "G.HDM: drive a: (/dev/sdb): the disk is write-protected";
    return told;
}

void put(int descriptor, const std::string& bytes) {
    ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// A program the command left behind holds the channel open: what was told
// is taken all the same, while that program lives on.
TEST(OutcomeReceiver, TakesTheLineWhileAProgramLeftBehindStillHoldsTheChannel) {
    OutcomeReceiver receiver;
    ASSERT_TRUE(receiver.ready());
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::alarm(30);  // never outlives a test that hangs
        ::pause();
        ::_exit(0);
    }
    put(receiver.descriptor(), outcome_line(write_protected()));
    const std::optional<ImagerOutcome> taken = receiver.take();
    int status = 0;
    EXPECT_EQ(::waitpid(holder, &status, WNOHANG), 0) << "the take waited for the holder to end";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, &status, 0);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, write_protected());
}

// Only a whole line within the limit, and only the first, is believed.
TEST(OutcomeReceiver, OnlyAWholeFirstLineWithinTheLimitIsTaken) {
    const std::string line = outcome_line(write_protected());
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
    };
    const Case cases[] = {
        {"one line", line, true},
        {"a second line after it", line + "velnosta-outcome 1\tstatus=0\tcause=written\n", true},
        {"nothing", "", false},
        {"a line cut short", line.substr(0, line.size() - 1), false},
        {"the line past the limit", std::string(kOutcomeLineLimit, 'x') + line, false},
        {"a line as long as the limit",
         line.substr(0, line.size() - 1) + std::string(kOutcomeLineLimit - line.size(), 'x') + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutcomeReceiver receiver;
        ASSERT_TRUE(receiver.ready());
        if (!c.bytes.empty()) put(receiver.descriptor(), c.bytes);
        const std::optional<ImagerOutcome> taken = receiver.take();
        EXPECT_EQ(taken.has_value(), c.taken);
        if (taken && c.taken) {
            EXPECT_EQ(*taken, write_protected());
        }
    }
}

// The imaging program, started as velnosta starts it, as ZOLKA writing
// `image` to drive a: of `drives`, with `channel` at `descriptor` and
// `variable` naming it. Returns its exit status.
int run_imager_with_channel(int channel, int descriptor, const std::string& variable, const std::string& image,
                            const std::string& drives) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel, descriptor);  // open across the exec, as velnosta hands it on
        ::setenv(std::string(kOutcomeChannelVariable).c_str(), variable.c_str(), 1);
        ::setenv("VELNOSTA_DRIVES", drives.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        const char* arguments[] = {"zolka", "/fd", image.c_str(), "a:", nullptr};
        ::execv(kImagerWithTestHooks, const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string identity(int descriptor) {
    struct stat status {};
    ::fstat(descriptor, &status);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

constexpr int kChannelDescriptor = 37;

// The variable names the pipe; at its number is another file: the imaging
// program writes nothing there. Named rightly, the line comes.
TEST(OutcomeChannel, TheImagerWritesOnlyWhereTheIdentityAgrees) {
    TempDir dir;
    OutcomeReceiver receiver;
    ASSERT_TRUE(receiver.ready());
    const std::string named = std::to_string(kChannelDescriptor) + ":" + identity(receiver.descriptor());
    // An image that is no image: the program ends at once, telling its outcome.
    const std::string image = dir / "BAD.HDM";
    write_file(image, "not an image");
    const std::string drives = "a:90=" + (dir / "a.img");
    const std::string other = dir / "other";
    const int file = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    EXPECT_EQ(run_imager_with_channel(file, kChannelDescriptor, named, image, drives), 10);
    ::close(file);
    EXPECT_EQ(file_text(other), "") << "written to a descriptor the variable does not name";

    EXPECT_EQ(run_imager_with_channel(receiver.descriptor(), kChannelDescriptor, named, image, drives), 10);
    const std::optional<ImagerOutcome> taken = receiver.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 10);
    EXPECT_EQ(taken->cause, "bad image");
}

// gw, started by the imaging program for a Greaseweazle drive, never gets
// the channel: a gw that lists its descriptors finds it not among them.
TEST(OutcomeChannel, GwNeverGetsTheChannel) {
    TempDir dir;
    const std::string bin = dir / "bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    write_file(bin + "/gw", "#!/bin/sh\nls /proc/$$/fd > \"$GW_DESCRIPTORS\"\nexit 1\n");
    ASSERT_EQ(::chmod((bin + "/gw").c_str(), 0700), 0);
    const std::string search = bin + ":/usr/bin:/bin";
    const std::string record = dir / "descriptors";
    velnosta::testing::ScopedEnvironment path("PATH", search.c_str());
    velnosta::testing::ScopedEnvironment recorded("GW_DESCRIPTORS", record.c_str());
    OutcomeReceiver receiver;
    ASSERT_TRUE(receiver.ready());
    // A good 2HD image, which the imager hands to gw.
    const std::string image = dir / "GOOD.HDM";
    write_file(image, std::string(77 * 2 * 8 * 1024, '\xE5'));
    EXPECT_NE(run_imager_with_channel(receiver.descriptor(), kChannelDescriptor,
                                      std::to_string(kChannelDescriptor) + ":" + identity(receiver.descriptor()), image,
                                      "a:90=gw:A"),
              0);
    const std::vector<std::string> descriptors = file_lines(record);
    ASSERT_FALSE(descriptors.empty()) << "gw did not run";
    for (const std::string& descriptor : descriptors) EXPECT_NE(descriptor, std::to_string(kChannelDescriptor));
    EXPECT_TRUE(receiver.take()) << "the imager told its outcome all the same";
}

}  // namespace
}  // namespace velnosta::e2e
