#pragma once
// The imaging program's word on one write, as velnosta-imager tells it to
// velnosta: one line on a channel velnosta opens for each command and names
// in the command's environment. Both programs read and write it through
// this one form.
//
//   velnosta-outcome 1<TAB>status=12<TAB>cause=write-protected<TAB>advice=...
//       <TAB>reason=...<TAB>tracks=37/154<TAB>verified=no<TAB>read-as=...
//       <TAB>image=GAME.HDM<TAB>drive=a:<LF>
//
// Some fields come only where they have something to say: whole=yes, the
// whole image on the disk (verified when verified=yes) before a signal ended
// the program; unverified=..., why a write that asked for a verify is
// written and not verified; and cause-local=, advice-local= and
// unverified-local=, those words in the user's language (UTF-8), where they
// differ from the English. Every other field is the same in every locale.
//
// Fields are name=value, separated by tabs; a value's backslash, tab, line
// feed and other control bytes are written as \\, \t, \n and \xNN, so the
// line stays one line. A field not known is passed over; status (or signal,
// for a program that died of one) and cause must be there.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velnosta {

// The variable that names the channel: "FD:DEVICE:INODE", its descriptor and
// the identity fstat gives it, so that a descriptor of another file that
// happens to have that number is never written to.
inline constexpr std::string_view kOutcomeChannelVariable = "VELNOSTA_OUTCOME";

// More than any one line the imaging program writes, and less than a pipe
// holds unread; velnosta reads no more.
inline constexpr std::size_t kOutcomeLineLimit = std::size_t{48} * 1024;
// The image's name as the line holds it: this many bytes at most, longer
// than any path the system opens.
inline constexpr std::size_t kOutcomeImageBytes = 4096;

struct OutcomeChannel {
    int descriptor = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

std::string outcome_channel_text(const OutcomeChannel& channel);
std::optional<OutcomeChannel> parse_outcome_channel(std::string_view text);

struct ImagerOutcome {
    // How the program ended: its exit status, or the signal it dies of (then status is -1).
    int status = 0;
    int signal = 0;
    std::string cause;        // a few words: "written", "wrong geometry"
    std::string advice;       // what to do about it; may be empty
    std::string reason;       // the whole of it, names escaped
    int tracks_written = -1;  // of tracks_total; -1 when not told
    int tracks_total = -1;
    enum class Verified { unknown, yes, no } verified = Verified::unknown;
    std::string read_as;  // how the image was read: "read as a raw 2HD dump: ..."
    // The whole image was on the disk (and verified, when verified is yes)
    // before the signal came that the program died of.
    bool whole = false;
    std::string unverified;  // why the write is not verified though a verify was asked for; may be empty
    // The cause, the advice and why not verified in the user's language, in
    // UTF-8, for what the user reads; empty where the English says it.
    std::string cause_local;
    std::string advice_local;
    std::string unverified_local;
    // The write it is about: the image as the command named it (its first
    // kOutcomeImageBytes), and the drive it went to ("a:"; for a DCU unit,
    // the drive the unit is). Empty where the command line named none.
    std::string image;
    std::string drive;

    bool partly_written() const { return tracks_written > 0 && tracks_written < tracks_total; }
    // The whole image is on the disk: status 0, or a signal that came after the last track.
    bool written() const { return (status == 0 && signal == 0) || whole; }
    friend bool operator==(const ImagerOutcome&, const ImagerOutcome&) = default;
};

// How the words are put together where they go: velnosta's own ("written,
// verified", the patterns that join the parts), given in English, and the
// imager's (its cause, advice, reason, why not verified), given in English
// and in the user's language ("" where it gave none), each made into the
// text of the place they go to. The English wording, for the log and the
// imager, takes the English as it is.
struct Wording {
    std::function<std::string(const char* english)> own;
    std::function<std::string(const std::string& english, const std::string& local)> told;
};
const Wording& english_wording();

// The outcome in a few words, as row 25 shows them after "GAME1.HDM to a: ":
// "written, verified", "written, verified, then stopped by SIGINT", "wrong
// geometry: format the disk (ufiformat -f 1232 /dev/sdb)", "I/O error, 37 of
// 154 tracks written: check the disk, try again". Why a write is not verified
// goes where the advice goes, and as it does. In every language the order
// stays cause, count, advice.
std::string outcome_in_few_words(const ImagerOutcome& outcome, bool with_advice = true,
                                 const Wording& wording = english_wording());
// The same followed by the whole reason, as the lines after the end and the
// command log keep it.
std::string outcome_in_full_words(const ImagerOutcome& outcome, const Wording& wording = english_wording());

// Row 25 after each write: the image's name, its drive and those words
// ("GAME1.HDM to a: written, verified"), in one column short of the last,
// where the console would scroll. The name gives way first, down to its
// shortest form ("...1.HDM"); the words are held whole beside that.
inline constexpr std::size_t kOutcomeColumns = 79;
inline constexpr std::size_t kShortestImageName = 8;
// What stands between the name and the words.
inline constexpr std::string_view kOutcomeDriveWords = " to a: ";
// The bytes of those words row 25 holds whole. The imaging program keeps its
// words within it; words that are longer are shown without their advice.
inline constexpr std::size_t kFewWordsBytes = kOutcomeColumns - kShortestImageName - kOutcomeDriveWords.size();

// Fills the words in the user's language the outcome does not hold yet
// from the catalogue, for the words it has (the exit statuses' names, the
// drive states' advice); words it lacks, or the English itself, leave none.
void add_local_words(ImagerOutcome& outcome);

// The line, with its line feed.
std::string outcome_line(const ImagerOutcome& outcome);
// The first line of `text`, when it is whole and well formed; else nullopt.
std::optional<ImagerOutcome> parse_outcome_line(std::string_view text);

}  // namespace velnosta
