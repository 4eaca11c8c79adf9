#include <clocale>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/posix/posix_host.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::vector<std::string> arguments(argv, argv + argc);
    velnosta::PosixHost host(0, 1);
    velnosta::Platform platform(host);
    return velnosta::run_program(platform, std::move(arguments));
}
