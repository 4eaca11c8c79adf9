#pragma once
// The words velnosta and velnosta-imager add on this host (refusals, row 25,
// the closing lines, progress, help), in the user's language: GNU gettext's
// catalogue of the text domain "velnosta". The system's own texts never go
// through it; they stay as they are in every locale.
//
// Marking, for xgettext (po/): _("...") where words are looked up, N_("...")
// in a table whose rows are looked up later with host_words(). A message
// with parts is one pattern with numbered places, "%1$s to %2$s", filled by
// host_format, so that a translation can put them in its own order.
//
// Looked-up words are UTF-8. Where they go:
//  - velnosta's screen and its plain lines are Shift-JIS: sjis(_("...")) for
//    words alone; a pattern converted so and filled with parts already in
//    Shift-JIS (shown_file_name) for words with parts;
//  - the imager's own lines are in the locale's codeset: locale_words();
//  - the outcome line's words in the user's language are UTF-8.

#include <initializer_list>
#include <string>
#include <string_view>

namespace velnosta {

inline constexpr const char* kTextDomain = "velnosta";

// Binds the domain to the catalogues in `directory` (LANG/LC_MESSAGES/
// velnosta.mo under it, as installed in share/locale), and takes the
// messages locale from the environment again at the next lookup.
void bind_host_words(const std::string& directory);

// Of `places`, each relative to the directory of the executable at
// `executable_path`, the first that is a directory; the first place where
// none is (a build without catalogues), so that no other installation's
// catalogue is taken for this one's.
std::string catalogue_directory(std::string_view executable_path, std::initializer_list<std::string_view> places);

// bind_host_words(catalogue_directory(...)) for this process's executable.
void bind_host_words_beside_executable(std::initializer_list<std::string_view> places);

// The words in the user's language: the catalogue's for the messages locale
// (LC_ALL, else LC_MESSAGES, else LANG; GNU's LANGUAGE list as gettext reads
// it), else `english` itself. English, silently, where no catalogue is found
// or it cannot be read, or where the locale's character set cannot show the
// translation. Only this domain's lookups follow the messages locale: the C
// library's own texts (strerror) stay English, as the log keeps them.
const char* host_words(const char* english);
std::string_view host_words(std::string_view english);

inline const char* _(const char* english) { return host_words(english); }
// Marks words for the catalogue where they are written, for a lookup later.
constexpr const char* N_(const char* english) { return english; }

// `pattern` with each "%N$s" replaced by the Nth of `parts` (from 1) and
// "%%" by "%"; anything else, a place with no part too, stays as it is.
std::string host_format(std::string_view pattern, std::initializer_list<std::string_view> parts);

// Looked-up words in the locale's codeset, for lines a program writes as they are.
std::string locale_words(std::string_view utf8);

}  // namespace velnosta
