#pragma once
// Whether a compiled message catalogue (GNU .mo) holds together: the C
// library maps the file and follows its offsets without checking them, so
// a file cut short or overwritten would crash a lookup instead of giving
// English.

#include <string>
#include <string_view>

namespace velnosta {

// `bytes` is a whole catalogue of the form msgfmt writes for messages
// without system-dependent strings (revision 0): its tables inside the
// file, every string inside it and ended by a NUL, every hash entry naming
// a string there is.
bool catalogue_is_whole(std::string_view bytes);

// Every LANG/LC_MESSAGES/DOMAIN.mo under `directory` is whole; true where there is none.
bool catalogues_are_whole(const std::string& directory, std::string_view domain);

}  // namespace velnosta
