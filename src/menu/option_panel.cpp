#include "menu/menu.h"

namespace velnosta {

void option_panel_draw(RunState&) {}
void letter_toggle(RunState&, std::uint8_t) {}
void option_value_redraw(RunState&) {}

}  // namespace velnosta
