/*
 * Walks the tool's message rows from top to bottom inclusive, blanking each one from column 1.
 */
#include "run/message_area.h"

namespace velnosta {

void clear_message_area(RunState& run) {
    const ToolRows& rows = tool_spec(run.tool).rows;
    for (int row = rows.message_top; row <= rows.message_bottom; ++row) {
        run.platform.position_cursor(1, row);
        run.platform.clear_to_end_of_line();
    }
}

}  // namespace velnosta
