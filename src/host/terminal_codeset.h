#pragma once
// The character set the terminal is taken to use: the locale's.

#include <string>

#include "contract/locale_codeset.h"

namespace velnosta {

inline const std::string& terminal_codeset() { return locale_codeset(); }

}  // namespace velnosta
