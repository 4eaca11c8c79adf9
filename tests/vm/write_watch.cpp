// Runs a command and tells whether it opened a file for writing: an inotify
// watch on the file (a device node as well as a regular file) sees each
// descriptor opened for writing when it is closed, and each write. Prints one
// line per event to REPORT ("closed after writing", "written"), then ends
// with the command's exit status.
//
//   velnosta-vm-write-watch REPORT FILE COMMAND [ARGUMENT...]

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: velnosta-vm-write-watch REPORT FILE COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher < 0 || inotify_add_watch(watcher, argv[2], IN_CLOSE_WRITE | IN_MODIFY) < 0) {
        std::fprintf(stderr, "velnosta-vm-write-watch: cannot watch %s: %s\n", argv[2], std::strerror(errno));
        return 125;
    }
    const pid_t child = fork();
    if (child < 0) return 125;
    if (child == 0) {
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "velnosta-vm-write-watch: cannot run %s: %s\n", argv[3], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The command's last descriptors were closed before it could be reaped,
    // so every event it caused is queued by now.
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) return 125;
    alignas(inotify_event) char buffer[4096];
    bool closed = false;
    bool written = false;
    for (ssize_t got; (got = read(watcher, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            closed = closed || (event->mask & IN_CLOSE_WRITE) != 0;
            written = written || (event->mask & IN_MODIFY) != 0;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    if (closed) std::fputs("closed after writing\n", report);
    if (written) std::fputs("written\n", report);
    std::fclose(report);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
