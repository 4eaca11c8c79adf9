// The disk sense of the path that backs a drive, against real files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "disks/drive_judgement.h"
#include "platform/platform.h"
#include "support/loop_device.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(DiskSense, MissingPathsAreNotReady) {
    TempDir dir;
    write_file(dir / "file", "x");
    for (const std::string& path :
         {std::string(), dir / "missing.img", dir / "missing/dir/disk.img", dir / "file/below"})
        EXPECT_EQ(sense_path(path), kSenseNotReady) << path;
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.img")) << "the sense created the file";
}

TEST(DiskSense, AWritableFileIsReadyAndUntouched) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    write_file(image, "image bytes");
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), old_times, 0), 0);

    EXPECT_EQ(sense_path(image), kSenseReady);

    struct stat after {};
    ASSERT_EQ(::stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 0);
    EXPECT_EQ(read_file(image), "image bytes");
    // A writable character device is no disk, and the writer refuses it.
    EXPECT_EQ(sense_path("/dev/null"), kSenseOtherFailure);
}

TEST(DiskSense, DirectoriesFifosAndSocketsAreOtherFailures) {
    // A guard only: a sense that blocked on the FIFO would otherwise hang the suite.
    ::alarm(60);
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::string socket_path = dir / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    EXPECT_EQ(sense_path(dir.path()), kSenseOtherFailure);
    EXPECT_EQ(sense_path(fifo), kSenseOtherFailure);
    EXPECT_EQ(sense_path(socket_path), kSenseOtherFailure);
    ::close(listener);
    ::alarm(0);
}

TEST(DiskSense, AGreaseweazleDriveIsNotReadyOnlyWhenItsPortIsMissing) {
    ::alarm(60);  // a sense that opened the FIFO would hang
    TempDir dir;
    // A gw on PATH that leaves a mark: the sense must never run it.
    const std::string mark = dir / "gw-ran";
    write_file(dir / "gw", "#!/bin/sh\n: > '" + mark + "'\nsleep 30\n");
    ASSERT_EQ(::chmod((dir / "gw").c_str(), 0755), 0);
    const std::string fifo = dir / "ttyACM0";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const testing::SavedEnvironment saved{"PATH"};
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (dir.path() + ":" + (path != nullptr ? path : "")).c_str(), 1);

    struct Case {
        std::string backing;
        std::uint8_t sense;
    };
    const Case cases[] = {
        {"gw:A", kSenseReady},
        {"gw:B/L", kSenseReady},
        {"gw:A@" + fifo, kSenseReady},  // present: gw finds out the rest
        {"gw:B/H@" + (dir / "ttyACM9"), kSenseNotReady},
        {"gw:A@" + (dir / "gw") + "/below", kSenseNotReady},  // below a file
        {"gw:A@/dev/null", kSenseReady},
    };
    for (const auto& c : cases) EXPECT_EQ(sense_path(c.backing), c.sense) << c.backing;
    EXPECT_EQ(sense_path("gw:C"), kSenseNotReady) << "not a Greaseweazle drive: a path that does not exist";
    EXPECT_FALSE(std::filesystem::exists(mark)) << "the sense ran gw";
    ::alarm(0);
}

// Undoes chattr +i, so the temporary directory can be removed.
struct Immutable {
    std::string path;
    bool set = false;
    explicit Immutable(std::string path_) : path(std::move(path_)) {
        set = std::system(("chattr +i '" + path + "' >/dev/null 2>&1").c_str()) == 0;
    }
    ~Immutable() {
        if (!set) return;
        const int undone = std::system(("chattr -i '" + path + "' >/dev/null 2>&1").c_str());
        EXPECT_EQ(undone, 0) << "chattr -i " << path;
    }
};

TEST(DiskSense, AnImmutableFileIsWriteProtected) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the immutable attribute";
    TempDir dir;
    const std::string image = dir / "disk.img";
    write_file(image, "image bytes");
    const Immutable immutable(image);
    if (!immutable.set) GTEST_SKIP() << "chattr +i is not available or not supported on " << dir.path();
    EXPECT_EQ(sense_path(image), kSenseWriteProtected);
    EXPECT_EQ(read_file(image), "image bytes");
}

TEST(DiskSense, AFileOnAReadOnlyMountIsWriteProtected) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace";
    TempDir dir;
    const std::string image = dir / "disk.img";
    write_file(image, "image bytes");
    constexpr int kCannot = 255;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // In a mount namespace of its own, bind the directory over itself read-only.
        const char* where = dir.path().c_str();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(where, where, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, where, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(kCannot);
        ::_exit(sense_path(image));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannot) GTEST_SKIP() << "cannot make a read-only bind mount here";
    EXPECT_EQ(WEXITSTATUS(status), kSenseWriteProtected);
    EXPECT_EQ(sense_path(image), kSenseReady) << "outside the namespace the file stays writable";
}

TEST(DiskSense, AFileWithoutWritePermissionIsWriteProtected) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file whatever its mode";
    TempDir dir;
    const std::string image = dir / "disk.img";
    write_file(image, "image bytes");
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    EXPECT_EQ(sense_path(image), kSenseWriteProtected);
}

// Whether anything opened `path` for writing while the watch stood: an open
// for writing fires change events on block devices (udev rereads the disk).
class WriteOpenWatch {
  public:
    explicit WriteOpenWatch(const std::string& path) : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(descriptor_, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    }
    ~WriteOpenWatch() { ::close(descriptor_); }
    WriteOpenWatch(const WriteOpenWatch&) = delete;
    WriteOpenWatch& operator=(const WriteOpenWatch&) = delete;
    bool opened_for_writing() const {
        alignas(inotify_event) char events[4096];
        bool writing = false;
        for (ssize_t got; (got = ::read(descriptor_, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                writing = writing || (event->mask & IN_CLOSE_WRITE) != 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return writing;
    }

  private:
    int descriptor_;
};

TEST(DiskSense, AFileIsNeverOpenedForWriting) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    write_file(image, "image bytes");
    const WriteOpenWatch watch(image);
    EXPECT_EQ(sense_path(image), kSenseReady);
    EXPECT_FALSE(watch.opened_for_writing());
}

// Block devices as the writer judges them: a read-only loop device is
// write-protected and an unbound one holds no disk, although opening either
// for writing succeeds; nothing on the device changes.
TEST(DiskSense, LoopDevicesAsTheWriterJudgesThem) {
    TempDir dir;
    const std::string disk = std::string(1261568, '\xE5');
    struct Case {
        const char* what;
        bool read_only;
        bool bind;
        std::uint8_t status;
    };
    const Case cases[] = {
        {"writable", false, true, kSenseReady},
        {"read-only", true, true, kSenseWriteProtected},
        {"unbound", false, false, kSenseNotReady},
    };
    if (const std::string why = testing::loop_devices_unavailable(); !why.empty()) GTEST_SKIP() << why;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string backing = dir / (std::string(c.what) + ".img");
        write_file(backing, disk);
        // Each made here and taken away at the end of its turn, whatever happens.
        std::optional<testing::LoopDevice> bound;
        std::optional<testing::UnboundLoopDevice> unbound;
        if (c.bind)
            bound.emplace(backing, std::string("--sector-size 1024") + (c.read_only ? " -r" : ""));
        else
            unbound.emplace(dir.path());
        const std::string& device = c.bind ? bound->path() : unbound->path();
        ASSERT_FALSE(device.empty()) << "cannot make the loop device";
        const WriteOpenWatch watch(device);
        EXPECT_EQ(sense_path(device), c.status);
        EXPECT_FALSE(watch.opened_for_writing()) << "the sense opened the device for writing";
        EXPECT_EQ(read_file(backing), disk);
    }
}

// What the writer refuses before it writes a byte, the check never calls
// ready: no message of its own (another status), so the write goes on to say
// why. A device node this user may not open is no write protection.
TEST(DiskSense, WhatTheWriterRefusesIsNeverReady) {
    if (const std::string why = testing::loop_devices_unavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string file = dir / "disk.img";
    write_file(file, std::string(1261568, '\xE5'));
    const testing::LoopDevice first(file, "--sector-size 1024");
    const testing::LoopDevice second(file, "--sector-size 1024");
    ASSERT_FALSE(first.path().empty() || second.path().empty()) << "cannot make the loop devices";
    EXPECT_EQ(sense_path(file), kSenseOtherFailure) << "a file behind a loop device";
    EXPECT_EQ(sense_path(second.path()), kSenseOtherFailure) << "a loop device whose file backs another";

    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    struct stat status {};
    ASSERT_EQ(stat(first.path().c_str(), &status), 0);
    const std::string node = dir / "closed-node";
    ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, status.st_rdev), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(sense_path(node));
    }
    int sensed = 0;
    ASSERT_EQ(waitpid(child, &sensed, 0), child);
    ASSERT_TRUE(WIFEXITED(sensed));
    EXPECT_EQ(WEXITSTATUS(sensed), kSenseOtherFailure) << "a device node the user nobody may not open";
    EXPECT_EQ(read_file(file), std::string(1261568, '\xE5'));
}

}  // namespace
}  // namespace velnosta
