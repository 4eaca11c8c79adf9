// velnosta-imager: the host imaging program. velnosta runs it under the names
// of the PC-98 imaging programs (links in its libexec directory), which is
// how it knows which command line to expect.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imager/imager.h"
#include "imager/signals.h"

namespace {

bool out_dropped = false;
bool err_dropped = false;

// All of `text` to `descriptor`. Output never stops or fails a write to a
// disk: after a write that fails (a closed pipe, a full file system) nothing
// more goes there, and the exit status still tells what became of the disk.
void write_out(int descriptor, bool& dropped, std::string_view text) {
    while (!dropped && !text.empty()) {
        const ssize_t count = ::write(descriptor, text.data(), text.size());
        if (count > 0) {
            text.remove_prefix(std::size_t(count));
        } else if (count < 0 && errno == EAGAIN) {
            pollfd writable{descriptor, POLLOUT, 0};
            ::poll(&writable, 1, -1);
        } else if (count >= 0 || errno != EINTR) {
            dropped = true;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velnosta::imager;
    ignore_broken_pipe();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ImagerHost host;
    if (const char* drives = std::getenv("VELNOSTA_DRIVES")) host.drives_variable = drives;
    host.out = [](std::string_view text) { write_out(STDOUT_FILENO, out_dropped, text); };
    host.err = [](std::string_view text) { write_out(STDERR_FILENO, err_dropped, text); };
    host.progress_line = isatty(STDOUT_FILENO) == 1;
    const ExitStatus status = run_imager(argc > 0 ? argv[0] : "", arguments, host);
    // A signal broke the write off: its last line is out, and the program ends by it.
    if (const int number = signal_caught(); number != 0) die_of_signal(number);
    return static_cast<int>(status);
}
