// The one way velnosta and its imaging program run a child: what the child
// leaves behind, in its group or out of it, is ended with it, and its end is
// seen though what it left holds its output.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "children/child_process.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

using velnosta::testing::read_file;
using velnosta::testing::TempDir;

bool running(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.substr(name_end + 2, 1) != "Z";
}

// A shell that leaves two sleeps behind and ends: one in its group, one in a
// session of its own, out of every group a signal to the child's reaches.
// The subreaper gains the second; both are ended, nothing of them is left.
TEST(Child, WhatItLeavesInItsGroupAndOutOfItIsEnded) {
    const TempDir dir;
    const ReapsWhatChildrenLeave reaper;
    std::string printed;
    Child child([&](int, std::string_view bytes) { printed += bytes; });
    ChildLaunch launch;
    launch.program = "/bin/sh";
    const std::string& here = dir.path();
    const std::string script =
        "sleep 300 & echo $! > \"$1/in-group\"; setsid sleep 300 & echo $! > \"$1/own-session\"; echo started";
    launch.arguments = {"sh", "-c", script, "sh", here};
    launch.output = ChildLaunch::Output::joined;
    ASSERT_EQ(child.start(launch), 0);
    EXPECT_EQ(::getpgid(child.pid()), child.pid()) << "the child leads a group of its own";
    ASSERT_EQ(child.wait(ChildClock::now() + std::chrono::seconds(10)), ChildEvent::done);
    ASSERT_TRUE(WIFEXITED(child.wait_status()));
    // The sleeps hold the output open: what is there is read, for a bounded time.
    EXPECT_EQ(child.read_rest(ChildClock::now() + std::chrono::milliseconds(200)), ChildEvent::timed_out);
    EXPECT_EQ(printed, "started\n");
    const pid_t in_group = std::atoi(read_file(here + "/in-group").c_str());
    const pid_t own_session = std::atoi(read_file(here + "/own-session").c_str());
    ASSERT_GT(in_group, 0);
    ASSERT_GT(own_session, 0);
    EXPECT_TRUE(running(in_group));
    EXPECT_TRUE(running(own_session));
    EXPECT_NE(::getpgid(own_session), child.pid());
    EXPECT_TRUE(child.anything_left());

    child.end_left();
    EXPECT_FALSE(child.anything_left());
    EXPECT_FALSE(running(in_group));
    EXPECT_FALSE(running(own_session));
    // Reaped here, as their subreaper: no zombie of them stays.
    EXPECT_NE(::kill(in_group, 0), 0);
    EXPECT_NE(::kill(own_session, 0), 0);
}

}  // namespace
}  // namespace velnosta
