// velnosta-imager: the host imaging program. velnosta runs it under the names
// of the PC-98 imaging programs (links in its libexec directory), which is
// how it knows which command line to expect.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/host_words.h"
#include "contract/outcome_line.h"
#include "contract/run_images.h"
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

// The channel velnosta named for this command's outcome, once fstat shows it
// is the one named: a descriptor of that number that is something else is
// never written to. Kept from every program this one starts (gw).
int outcome_channel() {
    const char* text = std::getenv(velnosta::kOutcomeChannelVariable.data());
    if (text == nullptr) return -1;
    const std::optional<velnosta::OutcomeChannel> channel = velnosta::parse_outcome_channel(text);
    struct stat status {};
    if (!channel || ::fstat(channel->descriptor, &status) != 0 || status.st_dev != channel->device ||
        status.st_ino != channel->inode)
        return -1;
    ::fcntl(channel->descriptor, F_SETFD, FD_CLOEXEC);
    // A channel nobody reads until this program ends must never hold it.
    ::fcntl(channel->descriptor, F_SETFL, ::fcntl(channel->descriptor, F_GETFL) | O_NONBLOCK);
    return channel->descriptor;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velnosta::imager;
    ignore_broken_pipe();
    // The catalogue of the prefix installed to, or of the build tree.
    velnosta::bind_host_words_beside_executable({VELNOSTA_LOCALE_FROM_EXECUTABLE, VELNOSTA_LOCALE_IN_BUILD_TREE});
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ImagerHost host;
    if (const char* drives = std::getenv("VELNOSTA_DRIVES")) host.drives_variable = drives;
    if (const char* images = std::getenv(velnosta::kRunImagesVariable.data())) host.run_images_variable = images;
    host.out = [](std::string_view text) { write_out(STDOUT_FILENO, out_dropped, text); };
    host.err = [](std::string_view text) { write_out(STDERR_FILENO, err_dropped, text); };
    host.progress_line = isatty(STDOUT_FILENO) == 1;
    if (winsize window{}; host.progress_line && ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0)
        host.columns = window.ws_col;
    // One line with one write: velnosta reads what is there once this program has ended.
    if (const int channel = outcome_channel(); channel >= 0)
        host.outcome = [channel](const velnosta::ImagerOutcome& outcome) {
            const std::string line = velnosta::outcome_line(outcome);
            (void)!::write(channel, line.data(), line.size());
            ::close(channel);
        };
    const ExitStatus status = run_imager(argc > 0 ? argv[0] : "", arguments, host);
    // A signal broke the write off: its last line is out, and the program ends by it.
    if (const int number = signal_caught(); number != 0) die_of_signal(number);
    return static_cast<int>(status);
}
