#include "driver/driver.h"
#include "menu/menu.h"

namespace velnosta {

void menu_key_loop(RunState& run) {
    for (;;) {
        const auto key = run.platform.read_key_with_break_check();
        if (key == 0x1B || key == 'q' || key == 'Q') {
            run.platform.clear_screen();
            exit_routine(run);
        }
        if (key == 0x0D) return;
    }
}

}  // namespace velnosta
