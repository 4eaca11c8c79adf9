#include "driver/driver.h"

namespace velnosta {

void read_configuration(RunState&) {}
void apply_configuration(RunState&, std::string_view) {}

}  // namespace velnosta
