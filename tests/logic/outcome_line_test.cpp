// The line velnosta-imager tells a write's outcome on, as both programs read
// and write it: every field through a round trip, and what is no such line.

#include <gtest/gtest.h>

#include <string>

#include "contract/outcome_line.h"

namespace velnosta {
namespace {

ImagerOutcome outcome(int status, std::string cause, std::string advice, std::string reason) {
    ImagerOutcome told;
    told.status = status;
    told.cause = std::move(cause);
    told.advice = std::move(advice);
    told.reason = std::move(reason);
    return told;
}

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
    signalled.signal = 2;
    signalled.status = -1;
    // The whole image written before the signal came; and written where a verify would have read memory.
    ImagerOutcome stopped_after = outcome(0, "stopped by SIGINT", "", "A.HDM (raw 2HD) -> a: (/tmp/a.img)");
    stopped_after.signal = 2;
    stopped_after.status = -1;
    stopped_after.whole = true;
    stopped_after.verified = ImagerOutcome::Verified::yes;
    ImagerOutcome in_memory = outcome(0, "written", "", "A.HDM (raw 2HD) -> a: (/run/a.img)");
    in_memory.unverified = "the file system keeps the file in memory";
    // Names hold anything: a tab, a line feed, a backslash, an escape, Shift-JIS with a 0x5C trail byte.
    ImagerOutcome hostile = outcome(13, "wrong geometry", "format the disk (ufiformat -f 1232 /dev/sdb)",
                                    "a\tb\nc\\d\x1B[2J\x95\x5C.HDM: =x=");
    hostile.image = "a\tb\nc\\d\x1B[2J\x95\x5C.HDM";
    hostile.drive = "b:";
    // The words in the user's language beside the English.
    ImagerOutcome japanese =
        outcome(12, "write-protected", "remove the write protection", "the disk is write-protected");
    japanese.cause_local = "ライト・プロテクト";
    japanese.advice_local = "ライト・プロテクトを外して下さい\t\x1B";
    ImagerOutcome japanese_unverified = in_memory;
    japanese_unverified.unverified_local = "ﾌｧｲﾙはﾒﾓﾘ上にあります";
    for (const ImagerOutcome& told :
         {written, part, signalled, stopped_after, in_memory, hostile, japanese, japanese_unverified}) {
        SCOPED_TRACE(told.reason);
        const std::string line = outcome_line(told);
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
        EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
        EXPECT_EQ(parse_outcome_line(line), told) << line;
    }
    // Without them the line is the English one; with them, the same line and the words after it.
    ImagerOutcome english = japanese;
    english.cause_local = english.advice_local = "";
    const std::string english_line = outcome_line(english);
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
    told.cause = "broken off by SIGINT";
    told.advice = "write it again to verify it";
    EXPECT_EQ(outcome_in_few_words(told), "broken off by SIGINT: write it again to verify it");
    // A line from before these fields: status 0 alone says written.
    const auto older = parse_outcome_line("velnosta-outcome 1\tstatus=0\tcause=written\tverified=yes\n");
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->written());
    EXPECT_FALSE(parse_outcome_line("velnosta-outcome 1\tsignal=2\tcause=c\twhole=perhaps\n"));
}

TEST(OutcomeLine, WhatIsNoWellFormedLineIsNone) {
    const std::string good = "velnosta-outcome 1\tstatus=12\tcause=write-protected\n";
    ASSERT_TRUE(parse_outcome_line(good));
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
    EXPECT_EQ(newer->status, 0);
}

TEST(OutcomeLine, TheLongestNamesStillMakeALineVelnostaReadsWhole) {
    const std::string name(300 * 1024, '\x1B');  // each byte four when escaped
    ImagerOutcome told = outcome(10, "bad image", name, name);
    told.read_as = told.image = told.drive = told.unverified = name;
    told.cause_local = told.advice_local = told.unverified_local = name;
    const std::string line = outcome_line(told);
    EXPECT_LE(line.size(), kOutcomeLineLimit);
    const std::optional<ImagerOutcome> read = parse_outcome_line(line);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->image, name.substr(0, kOutcomeImageBytes)) << "the image as far as velnosta compares it";
}

TEST(OutcomeChannel, NamedByDescriptorAndIdentity) {
    const OutcomeChannel channel{5, 13, 9876543};
    const auto read = parse_outcome_channel(outcome_channel_text(channel));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->descriptor, 5);
    EXPECT_EQ(read->device, dev_t(13));
    EXPECT_EQ(read->inode, ino_t(9876543));
    for (const char* bad : {"", "5", "5:13", "5:13:x", "-1:13:9", "5:13:9:1", " 5:13:9"})
        EXPECT_FALSE(parse_outcome_channel(bad)) << bad;
}

}  // namespace
}  // namespace velnosta
