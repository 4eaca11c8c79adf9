#pragma once
// The message area: the rows below the drive box that messages use and that
// the clearing routine blanks (its rows are the tool's, in the catalogue).
// The menu, the write run and the break handler all write there.

#include "run/run_state.h"

namespace velnosta {

// The row the key loop's messages and the break handler's notice start on.
inline constexpr int kMessageRow = 17;

// Blanks the rows of the current tool's message area.
void clear_message_area(RunState& run);

}  // namespace velnosta
