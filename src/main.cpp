#include <clocale>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/posix/posix_host.h"

int main(int argc, char** argv) {
    // The program uses the locale for two things only, the terminal's
    // character set and the text of system error messages, so only those
    // two categories are loaded.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    std::vector<std::string> arguments(argv, argv + argc);
    velnosta::PosixHost host(0, 1);
    velnosta::Platform platform(host);
    return velnosta::run_program(platform, std::move(arguments));
}
