/*
 * Finds who else holds a file, and takes the program's own hold on it. Both paths ask the kernel
 * first with a flock and then with an OFD record lock over the whole file, because on a local
 * Linux file system neither kind sees the other. The kernel's answer decides whether there is a
 * conflict, and /proc/locks is read afterwards only to put a pid to it. The list decides alone
 * just where a file is known by device and inode and cannot be reached by its path. The holder
 * found this way then chooses the wording of the reason and the advice.
 */
#include "disks/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

namespace velnosta {

namespace {

// readlink writes no terminating null, so the string is built from the length it returns. A link
// that cannot be read, as when the process has ended, gives an empty string.
std::string executable_of(const std::string& process) {
    char path[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/" + process + "/exe").c_str(), path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

LockHolder holder_of(pid_t pid) {
    LockHolder holder;
    holder.pid = pid > 0 ? pid : 0;
    if (holder.pid != 0) {
        // An empty name must not count as a match: if neither link could be read, two empty
        // strings would compare equal and a foreign program would pass for another run of this
        // one.
        const std::string own = executable_of("self");
        holder.same_program = !own.empty() && executable_of(std::to_string(holder.pid)) == own;
    }
    return holder;
}

// The kernel's list of the locks held (/proc/locks), one a line:
//   "3: FLOCK  ADVISORY  WRITE 4711 fe:00:1167281 0 EOF"
// with the holder's pid (-1 for an OFD lock) and the file's device (major
// and minor in hex) and inode; waiters ("3: -> FLOCK ...") hold nothing.
// The first holder of a lock of `kind` (any kind when empty) on the file:
// its pid, 0 where the list names none, nullopt where it lists no lock.
std::optional<pid_t> listed_holder(dev_t device, ino_t inode, const std::string& kind) {
    std::ifstream locks("/proc/locks");
    std::optional<pid_t> found;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, type, mode, access, place;
        long long pid = 0;
        if (!(fields >> number >> type) || type == "->") continue;
        if (!(fields >> mode >> access >> pid >> place)) continue;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long file = 0;
        char colon = 0, second = 0;
        std::istringstream at(place);
        // The device numbers are hex but the inode is decimal, hence the switch back to std::dec:
        // "fe:00:1167281" reads as major 254, minor 0, inode 1167281.
        if (!(at >> std::hex >> major_number >> colon >> minor_number >> second >> std::dec >> file) || colon != ':' ||
            second != ':')
            continue;
        if (makedev(major_number, minor_number) != device || ino_t(file) != inode) continue;
        if (!kind.empty() && type != kind) continue;
        // A matching line without a pid is only remembered as 0, since a later line for the same
        // file may still name a process.
        if (pid > 0) return pid_t(pid);
        found = 0;
    }
    return found;
}

std::optional<LockHolder> flock_holder(int descriptor, const struct stat& status) {
    // The probe holds the flock for a moment and lets it go. LOCK_UN would also drop a flock
    // already held through this descriptor, so do not probe one whose own lock must last.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        ::flock(descriptor, LOCK_UN);
        return std::nullopt;
    }
    if (errno != EWOULDBLOCK) return std::nullopt;
    // The conflict is already certain here, so a list that shows nothing still yields a holder,
    // with pid 0.
    return holder_of(listed_holder(status.st_dev, status.st_ino, "FLOCK").value_or(0));
}

std::optional<LockHolder> record_lock_holder(int descriptor, const struct stat& status) {
    // Zeroed fields matter: l_len 0 reaches to the end of the file however far it grows, and the
    // OFD commands require l_pid to be 0. A write lock is asked about because it conflicts with
    // read locks too; F_OFD_GETLK itself takes nothing.
    struct flock asked {};
    asked.l_type = F_WRLCK;
    asked.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_GETLK, &asked) != 0 || asked.l_type == F_UNLCK) return std::nullopt;
    // A POSIX lock's holder is told; an OFD lock's only where the list names one.
    pid_t pid = asked.l_pid;
    if (pid <= 0) pid = listed_holder(status.st_dev, status.st_ino, "POSIX").value_or(0);
    return holder_of(pid);
}

}  // namespace

std::optional<LockHolder> other_lock_holder(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    if (std::optional<LockHolder> holder = flock_holder(descriptor, status)) return holder;
    return record_lock_holder(descriptor, status);
}

std::optional<LockHolder> other_lock_holder(dev_t device, ino_t inode, const std::string& path) {
    const int descriptor = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor >= 0) {
        struct stat status {};
        // The path may lead to another file by now, so its answer counts only if device and inode
        // both match. It is then final, even when it says nobody.
        const bool same = ::fstat(descriptor, &status) == 0 && status.st_dev == device && status.st_ino == inode;
        const std::optional<LockHolder> holder = same ? other_lock_holder(descriptor) : std::nullopt;
        ::close(descriptor);
        if (same) return holder;
    }
    if (const std::optional<pid_t> pid = listed_holder(device, inode, "")) return holder_of(*pid);
    return std::nullopt;
}

// Ends in one of three ways: taken, a holder, or an error number. If the record lock fails after
// the flock succeeded, the flock is given back, so that a descriptor left open does not keep
// others out.
WriteLock lock_for_writing(int descriptor) {
    WriteLock lock;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        lock.error = errno;
        return lock;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            lock.error = errno;
            return lock;
        }
        lock.holder = holder_of(listed_holder(status.st_dev, status.st_ino, "FLOCK").value_or(0));
        return lock;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_SETLK, &whole) != 0) {
        // Saved at once, because the calls below may overwrite errno.
        const int error = errno;
        if (error == EAGAIN || error == EACCES) {
            lock.holder = record_lock_holder(descriptor, status);
            // The other lock may vanish between the refusal and this query. An unnamed holder
            // still tells the caller that the file was held.
            if (!lock.holder) lock.holder = LockHolder{};
        } else {
            lock.error = error;
        }
        ::flock(descriptor, LOCK_UN);
        return lock;
    }
    lock.taken = true;
    return lock;
}

// Each follows the drive's name: "drive a: (/d/a.img): in use by another program (pid 4711): close it".
Said held_reason(const LockHolder& holder, bool its_file) {
    if (holder.same_program)
        return its_file ? say(N_(": its file is being written by another run: wait for it to end"))
                        : say(N_(": being written by another run: wait for it to end"));
    if (holder.pid <= 0)
        return its_file ? say(N_(": its file is in use by another program: close it"))
                        : say(N_(": in use by another program: close it"));
    // TRANSLATORS: follows the drive's name; the program's process number.
    return say(its_file ? N_(": its file is in use by another program (pid %1$s): close it")
                        : N_(": in use by another program (pid %1$s): close it"),
               {std::to_string(holder.pid)});
}

// Tests the cases in the same order as held_reason, so that advice and reason agree.
Said held_advice(const LockHolder& holder) {
    if (holder.same_program) return say(N_("wait for the other write to end"));
    if (holder.pid <= 0) return say(N_("close the program that holds it"));
    return say(N_("close the program that holds it (pid %1$s)"), {std::to_string(holder.pid)});
}

}  // namespace velnosta
