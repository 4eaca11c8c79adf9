#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/posix_host.h"

int main(int argc, char** argv) {
    // No locale is loaded here: the host asks for the terminal's character
    // set when it first needs it, and the program's messages, system error
    // texts among them, are all in English.
    std::vector<std::string> arguments(argv, argv + argc);
    velnosta::PosixHost host(0, 1);
    velnosta::Platform platform(host);
    return velnosta::run_program(platform, std::move(arguments));
}
