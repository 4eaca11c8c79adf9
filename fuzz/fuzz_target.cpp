// One libFuzzer entry point; VELNOSTA_FUZZ_CHECK names the check it runs.

#include <cstdio>
#include <cstdlib>

#include "checks.h"

// Looks the check up on the first input and keeps it in a static for later ones. An unknown name
// or a broken property prints a message and aborts, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const velnosta::fuzz::Check* const check = [] {
        const auto* found = velnosta::fuzz::find_check(VELNOSTA_FUZZ_CHECK);
        if (found == nullptr) {
            std::fprintf(stderr, "no check named %s\n", VELNOSTA_FUZZ_CHECK);
            std::abort();
        }
        return found;
    }();
    const std::string failure = check->run(velnosta::fuzz::Bytes(data, size));
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", check->name, failure.c_str());
        std::abort();
    }
    return 0;
}
