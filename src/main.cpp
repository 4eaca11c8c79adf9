#include <array>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/posix/posix_host.h"

namespace {

// True when LC_ALL or LANG alone names the locale of every category.
bool one_locale_for_every_category() {
    if (const char* all = std::getenv("LC_ALL"); all != nullptr && *all != '\0') return true;
    constexpr std::array<const char*, 12> kCategories = {
        "LC_CTYPE", "LC_NUMERIC", "LC_TIME",    "LC_COLLATE",   "LC_MONETARY",    "LC_MESSAGES",
        "LC_PAPER", "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};
    for (const char* name : kCategories)
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return false;
    return true;
}

// The program uses the locale for two things only: the terminal's character
// set (LC_CTYPE) and the text of system error messages (LC_MESSAGES). Where
// one name serves every category, those two are all that is loaded.
void use_environment_locale() {
    if (one_locale_for_every_category()) {
        if (std::setlocale(LC_CTYPE, "") != nullptr) std::setlocale(LC_MESSAGES, "");
        return;
    }
    std::setlocale(LC_ALL, "");
}

}  // namespace

int main(int argc, char** argv) {
    use_environment_locale();
    std::vector<std::string> arguments(argv, argv + argc);
    velnosta::PosixHost host(0, 1);
    velnosta::Platform platform(host);
    return velnosta::run_program(platform, std::move(arguments));
}
