#pragma once
// Another program that holds a file with a lock: a POSIX write lock (pid
// told), an OFD read lock on a byte (as QEMU takes on the images it runs;
// no pid told), both taken before it becomes sleep(1), which keeps them, or
// a shared flock taken by util-linux's flock(1). It lets go when the object
// goes; everything it started goes with it.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tmux.h"

namespace velnosta::testing {

class LockingProcess {
  public:
    enum class Kind { posix_write, ofd_read, flock_shared };

    LockingProcess(const std::string& file, Kind kind) {
        const std::string ready = file + ".held";
        ::unlink(ready.c_str());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::alarm(60);  // never outlives a test that hangs
            if (kind == Kind::flock_shared) {
                ::execlp("flock", "flock", "-s", file.c_str(), "sh", "-c",
                         ("echo > '" + ready + "'; exec sleep 60").c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            const int descriptor = ::open(file.c_str(), kind == Kind::posix_write ? O_RDWR : O_RDONLY);
            struct flock lock {};
            lock.l_type = kind == Kind::posix_write ? F_WRLCK : F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = kind == Kind::posix_write ? 0 : 100;
            lock.l_len = kind == Kind::posix_write ? 0 : 1;
            if (descriptor < 0 || ::fcntl(descriptor, kind == Kind::posix_write ? F_SETLK : F_OFD_SETLK, &lock) != 0)
                ::_exit(1);
            ::close(::open(ready.c_str(), O_WRONLY | O_CREAT, 0600));
            ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        holding_ = pid_ > 0 && eventually([&] { return ::access(ready.c_str(), F_OK) == 0; });
        ::unlink(ready.c_str());
    }
    ~LockingProcess() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // flock(1) holds its lock through the child it runs, which may still
        // be dying when flock itself is reaped: the lock is gone once the
        // whole group is (those of it that came to this process reaped here).
        for (int waited = 0; waited < 500; ++waited) {
            while (::waitpid(-pid_, &status, WNOHANG) > 0) {
            }
            if (::kill(-pid_, 0) != 0 && errno == ESRCH) break;
            ::usleep(10'000);
        }
    }
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool holding() const { return holding_; }

  private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace velnosta::testing
