#include "tools/write_run.h"

#include "driver/driver.h"

namespace velnosta {

void write_run(RunState& run) {
    run.platform.clear_screen();
    exit_routine(run);
}

}  // namespace velnosta
