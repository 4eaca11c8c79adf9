#pragma once
// Names from outside (file names, device paths) as the host imaging program
// prints them: a control byte in a name would move the cursor or recolour
// the terminal, so C0 bytes, DEL and with them ESC are shown as \xNN.
// Bytes from 0x80 up stay as they are: they belong to the names' encoding.

#include <string>
#include <string_view>

namespace velnosta::imager {

std::string shown_name(std::string_view name);

}  // namespace velnosta::imager
