#include "host/terminal_colour.h"

// term.h defines short macros (columns, lines ...): it is included here alone.
#include <term.h>

#include <cstdlib>

namespace velnosta {

bool terminal_shows_colour() {
    if (const char* no_colour = std::getenv("NO_COLOR"); no_colour != nullptr && *no_colour != '\0') return false;
    TERMINAL* const before = cur_term;
    int error = 0;
    // Output to /dev/null's descriptor would do as well: setupterm only reads the entry here.
    if (setupterm(nullptr, -1, &error) != 0) return true;  // OK, which curses.h alone defines
    char name[] = "colors";
    const int colours = tigetnum(name);
    del_curterm(set_curterm(before));
    return colours >= 8;
}

}  // namespace velnosta
