// The line velnosta-imager tells a write's outcome on, as both programs read
// and write it: every field through a round trip, and what is no such line.

#include <gtest/gtest.h>

#include <string>

#include "contract/outcome_line.h"

namespace velnosta {
namespace {

// Fills the four fields most cases here need and leaves the rest at their defaults, so a test sets
// only what its own case adds, such as a signal or track counts.
ImagerOutcome outcome(int status, std::string cause, std::string advice, std::string reason) {
    ImagerOutcome told;
    told.status = status;
    told.cause = std::move(cause);
    told.advice = std::move(advice);
    told.reason = std::move(reason);
    return told;
}

// The samples are compared by ImagerOutcome's own ==, so a field is checked as far as that
// operator looks at it. A new field needs a sample that gives it something other than its default;
// otherwise a line that drops it would still come back equal.
TEST(OutcomeLine, EveryFieldComesBackAsItWent) {
    ImagerOutcome written = outcome(0, "written", "", "GAME.HDM (raw 2HD) -> a: (/tmp/a.img): 1261568 bytes written");
    written.verified = ImagerOutcome::Verified::yes;
    written.tracks_written = written.tracks_total = 154;
    written.read_as = "read as a raw 2HD dump: its size is exactly a 2HD disk";
    written.image = "GAME.HDM";
    written.drive = "a:";
    ImagerOutcome part = outcome(15, "I/O error", "free room on its file system, then write it again",
                                 "B.HDM: drive b: (/tmp/b.img): writing cylinder 18 head 1: No space left on device");
    part.tracks_written = 37;
    part.tracks_total = 154;
    part.verified = ImagerOutcome::Verified::no;
    ImagerOutcome signalled = outcome(15, "broken off by SIGINT", "write the disk again", "stopped");
    // An outcome ended by a signal carries the signal's number and status -1, so the 15 passed to
    // the helper is overwritten.
    signalled.signal = 2;
    signalled.status = -1;
    // The whole image written before the signal came; and written where a verify would have read memory.
    ImagerOutcome stopped_after = outcome(0, "stopped by SIGINT", "", "A.HDM (raw 2HD) -> a: (/tmp/a.img)");
    stopped_after.signal = 2;
    stopped_after.status = -1;
    // Signal and status are the same as in signalled, so written() has to tell the two apart by
    // other fields: true here, with whole set, and false there.
    stopped_after.whole = true;
    stopped_after.verified = ImagerOutcome::Verified::yes;
    ImagerOutcome in_memory = outcome(0, "written", "", "A.HDM (raw 2HD) -> a: (/run/a.img)");
    in_memory.unverified = "the file system keeps the file in memory";
    // Names hold anything: a tab, a line feed, a backslash, an escape, Shift-JIS with a 0x5C trail byte.
    ImagerOutcome hostile = outcome(13, "wrong geometry", "format the disk (ufiformat -f 1232 /dev/sdb)",
                                    "a\tb\nc\\d\x1B[2J\x95\x5C.HDM: =x=");
    // The 0x5C trail byte is also the ASCII backslash that begins an escape, and the reason ends
    // in =x=, with the sign that parts a field's name from its value. A reader that split at the
    // last = would lose part of the reason.
    hostile.image = "a\tb\nc\\d\x1B[2J\x95\x5C.HDM";
    hostile.drive = "b:";
    // The words in the user's language beside the English.
    ImagerOutcome japanese =
        outcome(12, "write-protected", "remove the write protection", "the disk is write-protected");
    japanese.cause_local = "ライト・プロテクト";
    // The tab and the escape byte check that the local words are escaped like the English ones: a
    // bare tab would end the field early.
    japanese.advice_local = "ライト・プロテクトを外して下さい\t\x1B";
    ImagerOutcome japanese_unverified = in_memory;
    japanese_unverified.unverified_local = "ﾌｧｲﾙはﾒﾓﾘ上にあります";
    for (const ImagerOutcome& told :
         {written, part, signalled, stopped_after, in_memory, hostile, japanese, japanese_unverified}) {
        SCOPED_TRACE(told.reason);
        const std::string line = outcome_line(told);
        // The first line feed must be the last byte, which checks the line's end and its inside at
        // once. For hostile, whose name holds a line feed, that needs the byte to be escaped.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
        EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
        // The parser gives an optional, and an empty one never equals a value, so a refused line
        // fails here too.
        EXPECT_EQ(parse_outcome_line(line), told) << line;
    }
    // Without them the line is the English one; with them, the same line and the words after it.
    ImagerOutcome english = japanese;
    english.cause_local = english.advice_local = "";
    const std::string english_line = outcome_line(english);
    // The closing line feed is left out on both sides, because in the Japanese line the local
    // words stand between the English fields and that line feed.
    EXPECT_EQ(outcome_line(japanese).substr(0, english_line.size() - 1),
              english_line.substr(0, english_line.size() - 1));
    EXPECT_EQ(english_line.find("-local="), std::string::npos) << english_line;
    EXPECT_TRUE(part.partly_written());
    EXPECT_FALSE(written.partly_written());
    EXPECT_TRUE(stopped_after.written());
    EXPECT_FALSE(signalled.written());
}

// What row 25 says of a write whose image is on the disk: verified or not,
// why not where a verify was asked for, and a signal that came after it.
TEST(OutcomeLine, AWholeWriteIsToldAsWrittenWhateverCameAfter) {
    ImagerOutcome told = outcome(0, "written", "", "");
    told.verified = ImagerOutcome::Verified::yes;
    EXPECT_EQ(outcome_in_few_words(told), "written, verified");
    told.verified = ImagerOutcome::Verified::no;
    told.unverified = "the file system keeps the file in memory";
    EXPECT_EQ(outcome_in_few_words(told), "written, not verified: the file system keeps the file in memory");
    // The words are 63 bytes long: 21 for the result, 2 for the colon and blank, and 40 for why it
    // was not verified.
    EXPECT_LE(outcome_in_few_words(told).size(), kFewWordsBytes);
    EXPECT_EQ(outcome_in_few_words(told, false), "written, not verified");
    told.status = -1;
    told.signal = 2;
    told.cause = "stopped by SIGINT";
    told.whole = true;
    told.verified = ImagerOutcome::Verified::yes;
    told.unverified.clear();
    EXPECT_EQ(outcome_in_few_words(told), "written, verified, then stopped by SIGINT");
    // The same signal while the image was still being written or verified: broken off.
    told.whole = false;
    // verified is still yes from the case above, yet the words must not mention it: a write that
    // is not whole gets its cause, a colon and the advice.
    told.cause = "broken off by SIGINT";
    told.advice = "write it again to verify it";
    EXPECT_EQ(outcome_in_few_words(told), "broken off by SIGINT: write it again to verify it");
    // A line from before these fields: status 0 alone says written.
    const auto older = parse_outcome_line("velnosta-outcome 1\tstatus=0\tcause=written\tverified=yes\n");
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->written());
    // An unknown word for whole fails the line instead of being read as false.
    EXPECT_FALSE(parse_outcome_line("velnosta-outcome 1\tsignal=2\tcause=c\twhole=perhaps\n"));
}

TEST(OutcomeLine, WhatIsNoWellFormedLineIsNone) {
    // The good line is asserted first, so the refusals below cannot come from a parser that takes
    // nothing. An entry with a single thing wrong ties its refusal to one rule; keep new entries
    // that way.
    const std::string good = "velnosta-outcome 1\tstatus=12\tcause=write-protected\n";
    ASSERT_TRUE(parse_outcome_line(good));
    // tracks needs both counts, the first no greater than the second, so 155/154 fails and so does
    // a lone 7. In the line itself \\q is one backslash and a q, and \\x4 is an escape with one
    // hex digit where two are needed.
    const char* bad[] = {
        "velnosta-outcome 1\tstatus=12\tcause=write-protected",    // cut short: no line feed
        "velnosta-outcome 2\tstatus=12\tcause=write-protected\n",  // another form
        "something else\tstatus=12\tcause=write-protected\n",
        "velnosta-outcome 1\tcause=write-protected\n",  // no status
        "velnosta-outcome 1\tstatus=12\n",              // no cause
        "velnosta-outcome 1\tstatus=x\tcause=c\n",
        "velnosta-outcome 1\tstatus=-3\tcause=c\n",
        "velnosta-outcome 1\tsignal=0\tcause=c\n",
        "velnosta-outcome 1\tstatus=0\tcause=c\ttracks=155/154\n",  // more written than there are
        "velnosta-outcome 1\tstatus=0\tcause=c\ttracks=7\n",
        "velnosta-outcome 1\tstatus=0\tcause=c\tverified=maybe\n",
        "velnosta-outcome 1\tstatus=0\tcause=c\treason=\\q\n",  // no such escape
        "velnosta-outcome 1\tstatus=0\tcause=c\treason=\\x4\n",
        "velnosta-outcome 1\tstatus=0\tcause=c\tnothing\n",  // a field without a name
        "",
    };
    for (const char* line : bad) EXPECT_FALSE(parse_outcome_line(line)) << line;
    // A field not known is passed over; only the first line counts.
    const auto newer = parse_outcome_line("velnosta-outcome 1\tstatus=0\tcause=written\tcolour=blue\nstatus=12\n");
    ASSERT_TRUE(newer);
    // The status stays 0 though the second line says 12. An unknown name is no error, while a
    // known one with a bad value, such as verified=maybe, fails the line; that lets one program
    // gain a field before the other knows it.
    EXPECT_EQ(newer->status, 0);
}

// The imager's reasons as it gives them (its own words, from runs on loop
// devices, drive files and the gw stand-in): what they say beyond the words
// row 25 gives, each fact once, nothing lost.
TEST(OutcomeLine, TheDetailIsWhatTheReasonSaysBeyondTheWords) {
    struct Case {
        const char* what;
        const char* cause;
        // Advice that closes the reason, in parentheses or after a colon, is dropped from the
        // detail. Where the advice itself ends in a command in parentheses, a match on that
        // command is enough.
        const char* advice;
        const char* reason;
        int tracks_written;  // of 154; -1 untold
        // The path expected in the reason's opening. It has to be matched whole, not up to the
        // first closing parenthesis, or the row whose path holds "(b): the disk is
        // write-protected; c" would be cut inside the path. Where it differs, /dev/loop2 against
        // /dev/loop1, the "drive a: (/dev/loop1)" text stays as it was.
        const char* backing;
        const char* detail;
    };
    // In the first row the image's name goes, "drive a: (/dev/loop1)" shrinks to the path, and
    // "the disk is write-protected" goes because the cause says it, which leaves /dev/loop1. Later
    // "40 of 154 tracks written" goes because the words give that count, but "6 of 154 tracks
    // written and an unknown part of the next" stays, as it says more than the count.
    const Case cases[] = {
        {"write-protected: the device alone", "write-protected", "remove the write protection",
         "GAME.D88: drive a: (/dev/loop1): the disk is write-protected", -1, "/dev/loop1", "/dev/loop1"},
        {"what holds it, the advice's command not twice", "wrong geometry", "losetup --sector-size 1024 /dev/loop0",
         "GAME.D88: drive a: (/dev/loop0) holds 2464 sectors of 512 bytes; the 2HD image needs 1232 of 1024: attach "
         "it with 1024-byte sectors (losetup --sector-size 1024 /dev/loop0)",
         -1, "/dev/loop0",
         "/dev/loop0 holds 2464 sectors of 512 bytes; the 2HD image needs 1232 of 1024: attach it with 1024-byte "
         "sectors"},
        {"nor a command the advice ends with", "wrong geometry", "format the disk (ufiformat -f 1232 /dev/sdb)",
         "B.HDM: drive a: (/dev/sdb) holds 2880 sectors of 512 bytes; the 2HD image needs 1232 of 1024: format the "
         "disk for it (ufiformat -f 1232 /dev/sdb)",
         -1, "/dev/sdb",
         "/dev/sdb holds 2880 sectors of 512 bytes; the 2HD image needs 1232 of 1024: format the disk for it"},
        {"part way: the count once, what the disk holds kept", "I/O error", "free room and write again",
         "GAME.D88: drive a: (/dev/loop1): writing cylinder 20 head 0: No space left on device; 40 of 154 tracks "
         "written: the disk now holds part of the image",
         40, "/dev/loop1",
         "/dev/loop1: writing cylinder 20 head 0: No space left on device; the disk now holds part of the image"},
        {"a count that says more stays", "I/O error", "check the disk, try again",
         "G.HDM: drive a: (/dev/sdb): flushing cylinder 3 head 0: Input/output error; 6 of 154 tracks written and an "
         "unknown part of the next: the disk now holds part of the image",
         6, "/dev/sdb",
         "/dev/sdb: flushing cylinder 3 head 0: Input/output error; 6 of 154 tracks written and an unknown part of "
         "the next: the disk now holds part of the image"},
        {"broken off before the first track", "broken off by SIGINT", "write it again",
         "G.HDM: drive a: (/d/a.img): broken off before the first track: nothing of the image was written", 0,
         "/d/a.img", "/d/a.img: broken off before the first track: nothing of the image was written"},
        {"broken off while verifying: written, not verified", "broken off by SIGINT", "write it again to verify it",
         "G.HDM: drive a: (/d/a.img): broken off while verifying, before cylinder 10 head 0: the image is written, "
         "not verified",
         154, "/d/a.img",
         "/d/a.img: broken off while verifying, before cylinder 10 head 0: the image is written, not verified"},
        {"verify mismatch: where", "verify mismatch", "the disk may be bad: use another disk",
         "G.HDM: drive a: (/d/a.img): cylinder 10 head 0 reads back different from the image", 154, "/d/a.img",
         "/d/a.img: cylinder 10 head 0 reads back different from the image"},
        {"no disk: what the parentheses say", "no disk", "insert a disk or make the drive file",
         "G.HDM: drive a: (/d/missing.img): no disk (the path does not exist and is not created)", -1, "/d/missing.img",
         "/d/missing.img: the path does not exist and is not created"},
        {"the slip that names another entry", "no disk", "separate VELNOSTA_DRIVES entries with commas",
         "G.HDM: drive a: (/dev/sdb b:91=/dev/sdc): no disk (the path does not exist and is not created); the path "
         "holds a blank and then what reads as another entry ('b:91=/dev/sdc'): VELNOSTA_DRIVES separates its "
         "entries with commas, not blanks",
         -1, "/dev/sdb b:91=/dev/sdc",
         "/dev/sdb b:91=/dev/sdc: the path does not exist and is not created; the path holds a blank and then what "
         "reads as another entry ('b:91=/dev/sdc'): VELNOSTA_DRIVES separates its entries with commas, not blanks"},
        {"a drive file protected otherwise keeps the system's word", "write-protected", "make the drive file writable",
         "G.HDM: drive a: (/d/ro.img): the drive file is write-protected (Operation not permitted)", -1, "/d/ro.img",
         "/d/ro.img: the drive file is write-protected (Operation not permitted)"},
        {"a directory", "refused target", "name a disk or a drive file",
         "G.HDM: drive a: (/d/dir) is a directory, not a disk or disk image file", -1, "/d/dir",
         "/d/dir is a directory, not a disk or disk image file"},
        {"a bad image names no drive", "bad image", "check the image file",
         "G.HDM: not a disk image of a known format or size (2 bytes)", -1, "/d/a.img",
         "not a disk image of a known format or size (2 bytes)"},
        {"a drive the table does not hold", "refused target", "name a drive of the table",
         "drive a: is not in the drive table (VELNOSTA_DRIVES)", -1, "",
         "drive a: is not in the drive table "
         "(VELNOSTA_DRIVES)"},
        {"gw: write-protected", "write-protected", "remove the write protection",
         "G.HDM: drive a: (gw:A): the disk is write-protected", 0, "gw:A", "gw:A"},
        {"gw's own words kept, the advice not twice", "refused target",
         "join the dialout group or install gw's udev rule",
         "G.HDM: drive a: (gw:A): no Greaseweazle board found (gw: [Errno 13] could not open port /dev/ttyACM0: "
         "[Errno 13] Permission denied: '/dev/ttyACM0'): join the dialout group or install gw's udev rule",
         0, "gw:A",
         "gw:A: no Greaseweazle board found (gw: [Errno 13] could not open port /dev/ttyACM0: [Errno 13] Permission "
         "denied: '/dev/ttyACM0')"},
        {"gw: a verify that failed, with its retries", "verify mismatch", "use another disk",
         "G.HDM: drive a: (gw:A): a track read back differs from the image (gw: Failed to verify Track 0.1) (3 verify "
         "retries)",
         1, "gw:A",
         "gw:A: a track read back differs from the image (gw: Failed to verify Track 0.1) (3 verify retries)"},
        {"a backing whose path holds what a reason's parts hold", "write-protected", "remove the write protection",
         "G.HDM: drive a: (/d/a (b): the disk is write-protected; c): the disk is write-protected", -1,
         "/d/a (b): the disk is write-protected; c", "/d/a (b): the disk is write-protected; c"},
        {"a drive named otherwise than the table names it", "write-protected", "remove the write protection",
         "G.HDM: drive a: (/dev/loop1): the disk is write-protected", -1, "/dev/loop2", "drive a: (/dev/loop1)"},
        {"a reason of another form stays whole", "bad command line", "",
         "started as 'x': run it as zolka, dcp, dcu, dk or dup98", -1, "/d/a.img",
         "started as 'x': run it as zolka, dcp, dcu, dk or dup98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagerOutcome told = outcome(15, c.cause, c.advice, c.reason);
        // This is G.HDM even where the reason opens with GAME.D88 or B.HDM, so the name to strip
        // has to come from the image argument, not from the outcome.
        told.image = "G.HDM";
        told.drive = "a:";
        // 0 is a count of its own, no track written, so it is set; -1 leaves both counts at their
        // defaults.
        if (c.tracks_written >= 0) {
            told.tracks_written = c.tracks_written;
            told.tracks_total = 154;
        }
        // The name is taken from the reason's opening. Reasons that name no image fall to G.HDM,
        // which they do not begin with, so no name is stripped from them. A row with another image
        // name needs a branch here.
        const std::string image = std::string_view(c.reason).starts_with("GAME.D88") ? "GAME.D88"
                                  : std::string_view(c.reason).starts_with("B.HDM")  ? "B.HDM"
                                                                                     : "G.HDM";
        EXPECT_EQ(outcome_detail(told, image, c.backing), c.detail);
    }
}

// Nine fields hold 307,200 escape bytes each; at four bytes apiece that is 1,228,800 a field and
// over 11 million in all. Any cut made to keep the line within its limit must fall between
// escapes, since the parser refuses half of one.
TEST(OutcomeLine, TheLongestNamesStillMakeALineVelnostaReadsWhole) {
    const std::string name(300 * 1024, '\x1B');  // each byte four when escaped
    ImagerOutcome told = outcome(10, "bad image", name, name);
    told.read_as = told.image = told.drive = told.unverified = name;
    told.cause_local = told.advice_local = told.unverified_local = name;
    const std::string line = outcome_line(told);
    EXPECT_LE(line.size(), kOutcomeLineLimit);
    const std::optional<ImagerOutcome> read = parse_outcome_line(line);
    ASSERT_TRUE(read);
    // The name is one byte repeated, so this equality is really a check of length:
    // kOutcomeImageBytes counts the bytes before escaping, not after.
    EXPECT_EQ(read->image, name.substr(0, kOutcomeImageBytes)) << "the image as far as velnosta compares it";
}

// The text is three numbers parted by colons. Device and inode together identify the open file,
// which the descriptor's number alone cannot, since a closed number can be given to another file.
TEST(OutcomeChannel, NamedByDescriptorAndIdentity) {
    const OutcomeChannel channel{5, 13, 9876543};
    const auto read = parse_outcome_channel(outcome_channel_text(channel));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->descriptor, 5);
    EXPECT_EQ(read->device, dev_t(13));
    EXPECT_EQ(read->inode, ino_t(9876543));
    // Too few parts, too many, a part that is no number and a negative descriptor are all refused.
    // So is a leading blank, which a plain strtol would skip.
    for (const char* bad : {"", "5", "5:13", "5:13:x", "-1:13:9", "5:13:9:1", " 5:13:9"})
        EXPECT_FALSE(parse_outcome_channel(bad)) << bad;
}

}  // namespace
}  // namespace velnosta
