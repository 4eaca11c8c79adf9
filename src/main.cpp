#include <string>
#include <vector>

#include "contract/host_words.h"
#include "driver/driver.h"
#include "host/posix_host.h"

int main(int argc, char** argv) {
    // No locale is loaded here: the host asks for the terminal's character
    // set when it first needs it, and the host's own words load the messages
    // locale for their lookups alone, at the first one; system error texts
    // stay English. The catalogue is the prefix's, or the build tree's.
    velnosta::bind_host_words_beside_executable({VELNOSTA_LOCALE_FROM_EXECUTABLE, VELNOSTA_LOCALE_IN_BUILD_TREE});
    std::vector<std::string> arguments(argv, argv + argc);
    velnosta::PosixHost host(0, 1);
    velnosta::Platform platform(host);
    return velnosta::run_program(platform, std::move(arguments));
}
