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
    // Names hold anything: a tab, a line feed, a backslash, an escape, Shift-JIS with a 0x5C trail byte.
    ImagerOutcome hostile = outcome(13, "wrong geometry", "format the disk (ufiformat -f 1232 /dev/sdb)",
                                    "a\tb\nc\\d\x1B[2J\x95\x5C.HDM: =x=");
    hostile.image = "a\tb\nc\\d\x1B[2J\x95\x5C.HDM";
    hostile.drive = "b:";
    for (const ImagerOutcome& told : {written, part, signalled, hostile}) {
        SCOPED_TRACE(told.reason);
        const std::string line = outcome_line(told);
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
        EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
        EXPECT_EQ(parse_outcome_line(line), told) << line;
    }
    EXPECT_TRUE(part.partly_written());
    EXPECT_FALSE(written.partly_written());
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
    told.read_as = told.image = told.drive = name;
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
