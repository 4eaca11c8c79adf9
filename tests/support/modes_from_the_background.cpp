// A stand-in imaging program that sets the terminal's modes from outside the
// foreground: it first hands the terminal to the process group of the
// program that started its job, so the kernel stops it with SIGTTOU until it
// is given the terminal again. It notes "NAME set its modes" in
// $VELNOSTA_TRACE, NAME its third argument, once it has.

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The parent and the process group of a process, from /proc.
bool parent_and_group(pid_t pid, pid_t& parent, pid_t& group) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    char state = 0;
    return std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &group) == 3;
}

}  // namespace

int main(int argc, char** argv) {
    // The first ancestor outside this process's group started the job.
    const pid_t own_group = getpgrp();
    pid_t at = getpid();
    pid_t group = own_group;
    while (group == own_group) {
        pid_t parent = 0;
        if (!parent_and_group(at, parent, group) || parent <= 1) return 2;
        at = parent;
        pid_t ignored = 0;
        if (!parent_and_group(at, ignored, group)) return 2;
    }
    // Without a handler or a mask of its own: SIGTTOU stops this process.
    std::signal(SIGTTOU, SIG_DFL);
    if (tcsetpgrp(STDIN_FILENO, group) != 0) return 3;
    termios modes{};
    if (tcgetattr(STDIN_FILENO, &modes) != 0) return 4;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) return 5;
    const char* trace = std::getenv("VELNOSTA_TRACE");
    if (trace != nullptr && argc > 3) std::ofstream(trace, std::ios::app) << argv[3] << " set its modes\n";
    return 0;
}
