#pragma once
// Another program's hold on a file: a POSIX or OFD record lock (as QEMU
// takes on the disk images it runs) or a flock (as another run of the
// imaging program takes on the drive file it writes). A file so held is
// not written: the other program would read or write it meanwhile.

#include <sys/types.h>

#include <optional>
#include <string>

#include "contract/host_words.h"

namespace velnosta {

struct LockHolder {
    pid_t pid = 0;              // 0 where the kernel does not tell (an OFD lock)
    bool same_program = false;  // a process of this very program: another run writing
};

// Who else holds the file `descriptor` is open on, by any of the three
// kinds of lock; nullopt for nobody. It takes nothing that stays taken.
std::optional<LockHolder> other_lock_holder(int descriptor);

// The same for a file known by its identity alone (the file under a loop
// device), opened by `path` where that still leads to it, else looked up
// in the kernel's list of locks.
std::optional<LockHolder> other_lock_holder(dev_t device, ino_t inode, const std::string& path);

// Takes a flock and one OFD write lock over the whole of the file
// `descriptor` (open for writing) is open on, which conflict with every
// lock another program may hold; both go when the descriptor is closed.
struct WriteLock {
    bool taken = false;
    std::optional<LockHolder> holder;  // when not taken because another holds the file
    int error = 0;                     // when not taken for another reason
};
WriteLock lock_for_writing(int descriptor);

// What follows the drive's name for a file so held (`its_file`: the file
// under the drive's loop device), and what to do about it.
Said held_reason(const LockHolder& holder, bool its_file = false);
Said held_advice(const LockHolder& holder);

}  // namespace velnosta
