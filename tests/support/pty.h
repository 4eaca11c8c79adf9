/*
 * Opens a terminal pair whose two ends both stay open in the test process, and offers a scoped
 * change to the environment beside it. A failed setup does not throw: it leaves a reason behind
 * and the object not ready, so a test asks first and can skip. Afterwards typing and reading both
 * go through the master, which never blocks, while the modes are read from the slave by its path.
 */
#pragma once
// A pseudo-terminal for driving the terminal host: the test types into the
// master side and reads what the host shows; the host gets the slave side.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace velnosta::testing {

class Pty {
  public:
    Pty(int columns, int rows) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // On failure slave_ stays -1, so ready() is false even where the master did open; the
        // destructor still closes that master.
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            unavailable_ = std::string("no pseudo-terminal can be opened here: ") + std::strerror(errno);
            return;
        }
        slave_path_ = ptsname(master_);
        // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal. Holding
        // the slave open also keeps the master readable after the host exits: on Linux, reads fail
        // with EIO once no slave is open.
        slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0)
            unavailable_ = "the pseudo-terminal " + slave_path_ + " cannot be opened: " + std::strerror(errno);
        // Without O_NONBLOCK the loop in shown() would wait for more output instead of ending once
        // the waiting bytes are read.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        resize(columns, rows);
    }
    ~Pty() {
        close_master();
        if (slave_ >= 0) ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ready() const { return master_ >= 0 && slave_ >= 0; }
    // Why not, for a test that skips without one.
    const std::string& unavailable() const { return unavailable_; }
    int slave() const { return slave_; }
    const std::string& slave_path() const { return slave_path_; }

    void resize(int columns, int rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        // A changed size makes the kernel send SIGWINCH to the terminal's foreground process
        // group.
        ioctl(master_, TIOCSWINSZ, &size);
    }

    void type(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(master_, bytes.data(), bytes.size());
            if (written <= 0) return;
            bytes.remove_prefix(std::size_t(written));
        }
    }

    // Everything the host has written so far.
    std::string shown() {
        // Reading takes the bytes out of the terminal, so a second call gives only what came after
        // the first.
        std::string all;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) break;
            all.append(buffer, std::size_t(got));
        }
        return all;
    }

    // The slave's modes as `stty -g` prints them.
    std::string modes() const { return command_output("stty -g -F " + slave_path_); }

    // Hangs up the terminal while the object lives on. The -1 makes ready() false and keeps the
    // destructor from closing a descriptor number that may since have been reused.
    void close_master() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // The command runs through the shell and its exit status is dropped, so callers judge by the
    // output, which keeps its trailing newline.
    static std::string command_output(const std::string& command) {
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
            pclose(pipe);
        }
        return output;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    std::string unavailable_;
};

// Sets an environment variable for one scope.
class ScopedEnvironment {
  public:
    // A null `value` removes the variable for the scope. had_ tells a variable that was unset from
    // one set to an empty string, so each is put back as it was.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace velnosta::testing
