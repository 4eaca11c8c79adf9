// The command log's lines: one command a line, and no two names alike.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/command_log.h"

namespace velnosta {
namespace {

std::string file_field(const std::string& file, bool utf8) {
    const CommandRecord record{file, "a:", "zolka", CommandResult::exited(0)};
    const std::string line = command_log_line("T", record, "/d", utf8);
    return line.substr(2, line.find('\t', 2) - 2);
}

// A backslash is written \\, so that it never reads as an escape; in
// Shift-JIS, a 0x5C that is the trail byte of a character (表 is 95 5C, ソ
// is 83 5C) is that character's and stays whole.
TEST(CommandLog, ABackslashIsEscapedUnlessItIsACharactersTrailByte) {
    struct Case {
        const char* what;
        std::string file;
        bool utf8;
        std::string logged;
    };
    const Case cases[] = {
        {"a backslash", "a\\b.hdm", false, "a\\\\b.hdm"},
        {"the text of an escape", "\\x1B.hdm", false, "\\\\x1B.hdm"},
        {"a control byte", "\x1B.hdm", false, "\\x1B.hdm"},
        {"表 in Shift-JIS", "\x95\x5C.hdm", false, "\x95\x5C.hdm"},
        {"ソ then a backslash", "\x83\x5C\\.hdm", false, "\x83\x5C\\\\.hdm"},
        {"a backslash in a UTF-8 name", "\xE8\xA1\xA8\\.hdm", true, "\xE8\xA1\xA8\\\\.hdm"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_field(c.file, c.utf8), c.logged) << c.what;
    // Names that differ give lines that differ.
    std::set<std::string> seen;
    for (const char* name : {"\\x1B", "\x1B", "\\\\", "\\", "\x95\x5C", "\x95\\\\"})
        seen.insert(file_field(name, false));
    EXPECT_EQ(seen.size(), 6u);
}

// The imaging program's word, its cause, advice and whole reason, is a field
// after the six, which keep their places.
TEST(CommandLog, TheImagersWordIsAFieldAfterTheSix) {
    CommandResult result = CommandResult::exited(12);
    ImagerOutcome told;
    told.status = 12;
    told.cause = "write-protected";
    told.advice = "make the drive file writable";
    told.reason = "G.HDM: drive a: (/d/a.img): the drive file is write-protected\t(a tab)";
    told.image = "G.HDM";
    told.drive = "a:";
    result.believe(told, {"G.HDM", "a:"});
    const std::string line = command_log_line("T", {"G.HDM", "a:", "zolka G.HDM a:", result}, "/d/a.img", false);
    EXPECT_EQ(line,
              "T\tG.HDM\ta:\t/d/a.img\tzolka G.HDM a:\texit status 12\twrite-protected: make the drive file "
              "writable (G.HDM: drive a: (/d/a.img): the drive file is write-protected\\x09(a tab))\n");
}

}  // namespace
}  // namespace velnosta
