#include "run/message_area.h"

namespace velnosta {

namespace {

int message_area_bottom(ToolId tool) { return tool == ToolId::dup98 ? 21 : 23; }

}  // namespace

int message_area_top(ToolId tool) {
    if (tool == ToolId::dcp) return 14;
    if (tool == ToolId::dup98) return 11;
    return 13;
}

void clear_message_area(RunState& run) {
    for (int row = message_area_top(run.tool); row <= message_area_bottom(run.tool); ++row) {
        run.platform.position_cursor(1, row);
        run.platform.clear_to_end_of_line();
    }
}

}  // namespace velnosta
