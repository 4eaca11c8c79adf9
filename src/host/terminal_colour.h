#pragma once
// Whether the terminal shows colour.

namespace velnosta {

// False where NO_COLOR is set and not empty, or where the terminfo entry of
// TERM gives fewer than eight colours (vt100, vt220); true otherwise, also
// for a TERM that terminfo does not know: such terminals bring their own
// entry and show colour.
bool terminal_shows_colour();

}  // namespace velnosta
