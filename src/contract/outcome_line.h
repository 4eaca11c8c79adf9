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
// written and not verified; and cause-local=, advice-local=,
// unverified-local= and reason-local=, those words in the user's language
// (UTF-8), where they differ from the English. Every other field is the
// same in every locale.
//
// The check form (velnosta-imager with kCheckSwitch first, as in "zolka
// --check /fd GAME.HDM a:") reads the image and judges it against the kind
// of drive as the write would, and writes nothing. Its word is a line of the
// same fields under a tag of its own, "velnosta-check 1", one line for each
// command, so that no check is ever taken for a write.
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

#include "contract/host_words.h"

namespace velnosta {

// The variable that names the channel: "FD:DEVICE:INODE", its descriptor and
// the identity fstat gives it, so that a descriptor of another file that
// happens to have that number is never written to.
inline constexpr std::string_view kOutcomeChannelVariable = "VELNOSTA_OUTCOME";

// The switch, first on the imager's command line, that asks for the check form.
inline constexpr std::string_view kCheckSwitch = "--check";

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
    std::string reason_local;
    // The write it is about: the image as the command named it (its first
    // kOutcomeImageBytes), and the drive it went to ("a:"; for a DCU unit,
    // the drive the unit is). Empty where the command line named none.
    std::string image;
    std::string drive;
    // The check form's word: status 0 says the image can be written, and
    // nothing was.
    bool check = false;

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
// The same followed by the whole reason, as the command log keeps it.
std::string outcome_in_full_words(const ImagerOutcome& outcome, const Wording& wording = english_wording());

// What the reason says that those words do not, for a line of its own below
// them: the reason without the image's name and the drive it starts with
// (the drive's backing, which it names in parentheses, kept), without the
// count of tracks the words give, without a clause that says the cause
// again ("the disk is write-protected") or the advice, and "no disk (the
// path does not exist)" as what the parentheses say. `image` and `backing`
// as the reason writes them. Empty when nothing is left. Only what is said
// twice goes: a reason of another form stays whole.
std::string outcome_detail(const ImagerOutcome& outcome, std::string_view image, std::string_view backing);
// The same in the user's language, from the reason in it, with the words
// in it: `image` and `backing` as that reason writes them (UTF-8). Empty
// where the outcome has no reason in it.
std::string local_outcome_detail(const ImagerOutcome& outcome, std::string_view image, std::string_view backing);

// How a reason names the drive it is about, with what backs it: "drive a:
// (/dev/sdb)"; what the reason says of it follows.
// TRANSLATORS: the drive, then what backs it (a path, gw:A).
inline constexpr const char* kDriveNamed = N_("drive %1$s (%2$s)");
// How a reason counts the tracks a write that stopped part way left on the disk.
// TRANSLATORS: the tracks written, of all the image's: "40 of 154 tracks written".
inline constexpr const char* kTracksCount = N_("%1$s of %2$s tracks written");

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

// The line, with its line feed: a check's under the check form's tag.
std::string outcome_line(const ImagerOutcome& outcome);
// The first line of `text`, when it is whole and well formed and a write's
// word; else nullopt.
std::optional<ImagerOutcome> parse_outcome_line(std::string_view text);
// The same for a check form's word.
std::optional<ImagerOutcome> parse_check_line(std::string_view text);

}  // namespace velnosta
