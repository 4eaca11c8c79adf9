#include "menu/menu.h"

namespace velnosta {

void row_redraw(RunState&, int, int) {}
void mark_toggle(RunState&) {}
void text_vram_write(TextPlanes&, int, int, int, std::string_view) {}

}  // namespace velnosta
