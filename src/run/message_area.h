#pragma once
// The message area: the rows below the drive box that messages use and that
// the clearing routine blanks. The menu, the write run and the break handler
// all write there.

#include "run/run_state.h"

namespace velnosta {

// The row the key loop's messages and the break handler's notice start on.
inline constexpr int kMessageRow = 17;

// The first row of the tool's message area.
int message_area_top(ToolId tool);
// Blanks the rows of the current tool's message area.
void clear_message_area(RunState& run);

}  // namespace velnosta
