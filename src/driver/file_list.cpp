#include "driver/driver.h"

namespace velnosta {

void classify(RunState&) {}
void fill_file_table(RunState& run) {
    for (std::size_t i = 1; i < run.arguments.size(); ++i) run.files.push_back(run.arguments[i]);
}

}  // namespace velnosta
