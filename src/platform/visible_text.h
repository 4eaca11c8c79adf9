#pragma once

#include <string>
#include <string_view>

namespace velnosta {

// A name as a message shows it: control bytes as \xNN, every other byte kept,
// so Shift-JIS and UTF-8 names stay readable and nothing moves the cursor.
std::string visible_text(std::string_view bytes);

}  // namespace velnosta
