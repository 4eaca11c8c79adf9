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

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
std::string host_format(std::string_view pattern, std::span<const std::string_view> parts);

// Looked-up words in the locale's codeset, for lines a program writes as they are.
std::string locale_words(std::string_view utf8);

// Words said twice at once: in English, for the command log, the outcome
// line's own fields and the programs that read them; and in the user's
// language, UTF-8, for what the user reads. Each is made of its own
// language's parts, so a reason composed deep down reaches both whole.
struct Said {
    std::string english;
    std::string local;

    Said() = default;
    // Outside text, the same in both: a name made visible, what a tool or
    // the C library said, a figure; in the locale's codeset, and in UTF-8 in
    // the local form.
    Said(std::string outside);  // NOLINT(google-explicit-constructor): parts are passed as they are
    bool empty() const { return english.empty(); }
    // A reason's fragment after the words it follows ("drive a: (/dev/sdb)"
    // then " is a directory, ..."), in each language.
    Said& operator+=(const Said& more);
    friend Said operator+(Said first, const Said& more) { return first += more; }
    // Held to a text, and written to a stream, in its English: as the log
    // and programs read it.
    friend bool operator==(const Said& said, std::string_view english) { return said.english == english; }
    friend std::ostream& operator<<(std::ostream& out, const Said& said);
};

// Words marked N_ where they are written, looked up.
Said say(const char* english);
// A pattern marked N_ where it is written, looked up, each language's
// filled with that language's parts (host_format).
Said say(const char* pattern, std::initializer_list<Said> parts);
// "a, b or c", "a and b": the items joined in each language.
enum class ListEnd : std::uint8_t { or_, and_ };
Said listed(const std::vector<Said>& items, ListEnd end);

}  // namespace velnosta
