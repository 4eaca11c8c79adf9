#include "menu/menu.h"

namespace velnosta {

void open_preferences_panel(RunState&) {}

}  // namespace velnosta
