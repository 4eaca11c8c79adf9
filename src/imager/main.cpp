// velnosta-imager: the host imaging program. velnosta runs it under the names
// of the PC-98 imaging programs (links in its libexec directory), which is
// how it knows which command line to expect.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imager/imager.h"

int main(int argc, char** argv) {
    using namespace velnosta::imager;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ImagerHost host;
    if (const char* drives = std::getenv("VELNOSTA_DRIVES")) host.drives_variable = drives;
    host.out = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    host.err = [](std::string_view text) {
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
    };
    host.progress_line = isatty(STDOUT_FILENO) == 1;
    return static_cast<int>(run_imager(argc > 0 ? argv[0] : "", arguments, host));
}
