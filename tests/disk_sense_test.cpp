// The disk sense of the path that backs a drive, against real files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/disk_sense.h"
#include "test_support.h"

namespace velnosta {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Four ways for a path to lead nowhere: it is empty, the file is missing, its directories are
// missing, or a plain file stands where a directory is needed.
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
    // Sets the file's times far in the past, so that a write by the sense would show as a changed
    // modification time even if it left the same bytes.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), old_times, 0), 0);

    EXPECT_EQ(sense_path(image), kSenseReady);

    struct stat after {};
    ASSERT_EQ(::stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 0);
    EXPECT_EQ(read_file(image), "image bytes");
    EXPECT_EQ(sense_path("/dev/null"), kSenseReady);  // a writable character device
}

TEST(DiskSense, DirectoriesFifosAndSocketsAreOtherFailures) {
    // A guard only: a sense that blocked on the FIFO would otherwise hang the suite.
    ::alarm(60);
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::string socket_path = dir / "socket";
    // Binding is what creates the socket's entry in the directory; the test needs no connection,
    // so it never calls listen.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below includes the terminating zero.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    EXPECT_EQ(sense_path(dir.path()), kSenseOtherFailure);
    EXPECT_EQ(sense_path(fifo), kSenseOtherFailure);
    EXPECT_EQ(sense_path(socket_path), kSenseOtherFailure);
    ::close(listener);
    ::alarm(0);
}

// Undoes chattr +i, so the temporary directory can be removed.
struct Immutable {
    std::string path;
    // True only if chattr succeeded. The test skips when it is false, and the destructor then has
    // nothing to undo.
    bool set = false;
    explicit Immutable(std::string path_) : path(std::move(path_)) {
        set = std::system(("chattr +i '" + path + "' >/dev/null 2>&1").c_str()) == 0;
    }
    ~Immutable() {
        if (!set) return;
        // A failure is reported with EXPECT_EQ because the fatal ASSERT macros cannot be used in a
        // destructor.
        const int undone = std::system(("chattr -i '" + path + "' >/dev/null 2>&1").c_str());
        EXPECT_EQ(undone, 0) << "chattr -i " << path;
    }
};

TEST(DiskSense, AnImmutableFileIsWriteProtected) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the immutable attribute";
    TempDir dir;
    const std::string image = dir / "disk.img";
    write_file(image, "image bytes");
    // Declared after dir, so it is destroyed first: the attribute is cleared before the directory
    // is removed, also when the test skips or fails.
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
    // The child reports through its exit status, so one value is set aside for a setup that did
    // not work; the sense results must differ from it and fit in the status's eight bits.
    constexpr int kCannot = 255;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so it does not run the destructor of dir, which would
    // remove the directory under the parent, nor carry on with the test suite.
    if (child == 0) {
        // In a mount namespace of its own, bind the directory over itself read-only.
        const char* where = dir.path().c_str();
        // The order matters. Making the mounts private first keeps the bind mount from spreading
        // to the parent's namespace. The read-only flag has no effect on the first bind, so a
        // remount has to add it.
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
    // The owner may read but not write. The refusal comes from the mode bits here, yet it must
    // give the same result as the immutable attribute and the read-only mount.
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    EXPECT_EQ(sense_path(image), kSenseWriteProtected);
}

}  // namespace
}  // namespace velnosta
