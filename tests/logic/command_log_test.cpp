// The command log's lines: one command a line, and no two names alike.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/command_log.h"

namespace velnosta {
namespace {

std::string file_field(const std::string& file, NameCodeset codeset) {
    const CommandRecord record{file, "a:", "zolka", CommandResult::exited(0)};
    const std::string line = command_log_line("T", record, "/d", codeset);
    return line.substr(2, line.find('\t', 2) - 2);
}

// A backslash is written \\, so that it never reads as an escape; in
// Shift-JIS, a 0x5C that is the trail byte of a character (表 is 95 5C, ソ
// is 83 5C) is that character's and stays whole; in UTF-8 such a character
// is no character at all, and both its bytes are written \xNN. The rest of
// the rule is visible_name's (contract_test).
TEST(CommandLog, ABackslashIsEscapedUnlessItIsACharactersTrailByte) {
    constexpr NameCodeset kSjis = NameCodeset::shift_jis;
    constexpr NameCodeset kUtf8 = NameCodeset::utf8;
    struct Case {
        const char* what;
        std::string file;
        NameCodeset codeset;
        std::string logged;
    };
    const Case cases[] = {
        {"a backslash", "a\\b.hdm", kSjis, "a\\\\b.hdm"},
        {"the text of an escape", "\\x1B.hdm", kSjis, "\\\\x1B.hdm"},
        {"a control byte", "\x1B.hdm", kSjis, "\\x1B.hdm"},
        {"表 in Shift-JIS", "\x95\x5C.hdm", kSjis, "\x95\x5C.hdm"},
        {"ソ then a backslash", "\x83\x5C\\.hdm", kSjis, "\x83\x5C\\\\.hdm"},
        {"a backslash in a UTF-8 name", "\xE8\xA1\xA8\\.hdm", kUtf8, "\xE8\xA1\xA8\\\\.hdm"},
        {"表 in Shift-JIS, logged in UTF-8", "\x95\x5C.hdm", kUtf8, "\\x95\\x5C.hdm"},
        {"ソ then a backslash, logged in UTF-8", "\x83\x5C\\.hdm", kUtf8, "\\x83\\x5C\\\\.hdm"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_field(c.file, c.codeset), c.logged) << c.what;
    // Names that differ give lines that differ.
    for (const NameCodeset codeset : {kSjis, kUtf8}) {
        std::set<std::string> seen;
        for (const char* name : {"\\x1B", "\x1B", "\\\\", "\\", "\x95\x5C", "\x95\\\\", "\\x95\\x5C"})
            seen.insert(file_field(name, codeset));
        EXPECT_EQ(seen.size(), 7u);
    }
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
    const std::string line =
        command_log_line("T", {"G.HDM", "a:", "zolka G.HDM a:", result}, "/d/a.img", NameCodeset::shift_jis);
    EXPECT_EQ(line,
              "T\tG.HDM\ta:\t/d/a.img\tzolka G.HDM a:\texit status 12\twrite-protected: make the drive file "
              "writable (G.HDM: drive a: (/d/a.img): the drive file is write-protected\\x09(a tab))\n");
}

}  // namespace
}  // namespace velnosta
