// Hostile input in-process: names whose control bytes must stay text, start
// files that are there but cannot be read, and an allocation failure. The
// real program meets the same in host/e2e_faults_from_outside_test.

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>

#include "contract/visible_text.h"
#include "driver/driver.h"
#include "menu_fixture.h"
#include "support/expected_screens.h"
#include "support/scripted_host.h"

namespace velnosta {
namespace {

// The status line while the imaging program runs shows the name as text too.
TEST(HostileNamesInProcess, TheStatusLineShowsControlBytesAsText) {
    const std::string name = "DISK1.HDM\x1B[2J\x1B[14;1Hb:";
    menu_test::ProgramRun writing("sho=on\n");
    writing.host.type("\r");
    writing.start({name});
    ASSERT_EQ(writing.host.commands.size(), std::size_t(1));
    EXPECT_EQ(writing.host.commands[0].text, "zolka /fd /f '" + name + "' a:");
    EXPECT_EQ(menu_test::trimmed(writing.host.commands[0].screen_rows[12]),
              "(現在 DISK1.HDM\\x1B[2J\\x1B[14;1Hb: [1/1] を ﾄﾞﾗｲﾌﾞ a: に書き込み中)");
    EXPECT_EQ(writing.host.commands[0].screen_rows[0].rfind(testing::kBanner, 0), 0u);
}

TEST(VisibleText, ControlsEscapedCharactersKeptWhole) {
    EXPECT_EQ(visible_text("GAME.HDM"), "GAME.HDM");
    EXPECT_EQ(visible_text("\x1B]0;owned\x07"), "\\x1B]0;owned\\x07");
    EXPECT_EQ(visible_text(std::string("a\0b\x7F", 4)), "a\\x00b\\x7F");
    EXPECT_EQ(visible_text("\x95\x5C\x95\x7C"), "\x95\x5C\x95\x7C");  // two characters, no backslash, no bar
    EXPECT_EQ(visible_text("\xB1\xB2"), "\xB1\xB2");                  // half-width katakana
    EXPECT_EQ(visible_text("\x95\x1B[m"), "\\x95\\x1B[m");            // a lead byte without its trail is no character
    EXPECT_EQ(visible_text("x\x95"), "x\\x95");
}

// Names written as they are, in the log and the imaging program's lines: one
// rule for each codeset, which keeps the locale's characters and escapes
// what a terminal would obey or read as another character.
TEST(VisibleText, NamesByTheRuleOfTheirCodeset) {
    constexpr NameCodeset kUtf8 = NameCodeset::utf8;
    constexpr NameCodeset kSjis = NameCodeset::shift_jis;
    constexpr NameCodeset kEuc = NameCodeset::euc_jp;
    constexpr NameCodeset kLatin = NameCodeset::single_byte;
    struct Case {
        const char* what;
        NameCodeset codeset;
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"UTF-8 kept", kUtf8, "\xE8\xA1\xA8 \xC3\xA9.HDM", "\xE8\xA1\xA8 \xC3\xA9.HDM"},
        {"C0 and DEL", kUtf8, "a\x1B[2J\x7F", "a\\x1B[2J\\x7F"},
        {"C1 controls", kUtf8,
         "a\xC2\x80\xC2\x85\xC2\x9B"
         "2J",
         "a\\u0080\\u0085\\u009B2J"},
        {"bidirectional controls", kUtf8, "evil\xE2\x80\xAEMDH.exe\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F",
         "evil\\u202EMDH.exe\\u2066\\u2069\\u200F"},
        {"U+00A0 and U+2030 are characters", kUtf8, "\xC2\xA0\xE2\x80\xB0", "\xC2\xA0\xE2\x80\xB0"},
        {"invalid UTF-8", kUtf8, "a\xFF\xC3(\xE8\xA1.", "a\\xFF\\xC3(\\xE8\\xA1."},
        {"a surrogate and an overlong form", kUtf8, "\xED\xA0\x80\xC0\xAF", "\\xED\\xA0\\x80\\xC0\\xAF"},
        {"表 in Shift-JIS", kUtf8, "\x95\x5C.HDM", "\\x95\\x5C.HDM"},
        {"ソ in Shift-JIS, then a backslash", kUtf8, "\x83\x5C\\", "\\x83\\x5C\\"},
        {"Shift-JIS kept whole", kSjis, "\x95\x5C\x83\x5C\xB1.HDM", "\x95\x5C\x83\x5C\xB1.HDM"},
        {"Shift-JIS: controls and stray bytes", kSjis, "\x1B[m\x95\x1B\x80\xFF", "\\x1B[m\\x95\\x1B\\x80\\xFF"},
        {"Shift-JIS: UTF-8 is no Shift-JIS", kSjis, "\xC2\x85", "\xC2\\x85"},
        {"EUC-JP kept whole", kEuc, "\xC9\xBD\x8E\xB1\x8F\xB0\xA1", "\xC9\xBD\x8E\xB1\x8F\xB0\xA1"},
        {"EUC-JP: controls and stray bytes", kEuc, "\x1B\x8E\x41\x9B\xC9", "\\x1B\\x8EA\\x9B\\xC9"},
        {"a single-byte codeset", kLatin, "caf\xE9\x9B\x85\x1B", "caf\xE9\\x9B\\x85\\x1B"},
    };
    for (const Case& c : cases) EXPECT_EQ(visible_name(c.name, c.codeset), c.shown) << c.what;
    EXPECT_EQ(visible_name("a\\b", kUtf8, true), "a\\\\b") << "the log's backslash";
    for (const auto& [codeset, rule] :
         std::initializer_list<std::pair<const char*, NameCodeset>>{{"UTF-8", kUtf8},
                                                                    {"utf8", kUtf8},
                                                                    {"ANSI_X3.4-1968", kUtf8},
                                                                    {"SHIFT_JIS", kSjis},
                                                                    {"CP932", kSjis},
                                                                    {"EUC-JP", kEuc},
                                                                    {"ISO-8859-1", kLatin}})
        EXPECT_EQ(name_codeset(codeset), rule) << codeset;
}

// Missing or not to be read (permissions): "Can't find"; there but not to be
// opened or read for another reason: that reason.
TEST(StartFiles, CantFindOnlyWhatIsNotThereOrMayNotBeRead) {
    struct Case {
        const char* what;
        const char* file;
        int open_error;
        int read_error;
        std::string message;
    };
    const Case cases[] = {
        {"configuration not to be read", "VELNOSTA.CFG", EACCES, 0, "Can't find 'VELNOSTA.CFG' file\n"},
        {"configuration gone meanwhile", "VELNOSTA.CFG", ENOENT, 0, "Can't find 'VELNOSTA.CFG' file\n"},
        {"configuration, no descriptor", "VELNOSTA.CFG", EMFILE, 0,
         "Can't read 'VELNOSTA.CFG' file: Too many open files\n"},
        {"configuration, I/O error", "VELNOSTA.CFG", 0, EIO, "Can't read 'VELNOSTA.CFG' file: Input/output error\n"},
        {"list not to be read", "GAMES.LST", EPERM, 0, "Can't find 'GAMES.LST' file\n"},
        {"list, no memory", "GAMES.LST", ENOMEM, 0, "Can't read 'GAMES.LST' file: Cannot allocate memory\n"},
        {"list, I/O error", "GAMES.LST", 0, EIO, "Can't read 'GAMES.LST' file: Input/output error\n"},
    };
    for (const auto& c : cases) {
        ScriptedHost host;
        host.drives.bytes[0] = 0x90;
        host.files["VELNOSTA.CFG"] = "-kw=on\n";
        host.files["GAMES.LST"] = "*A.HDM\n*B.HDM\n";
        if (c.open_error != 0) host.open_errors[c.file] = c.open_error;
        if (c.read_error != 0) host.read_errors[c.file] = c.read_error;
        Platform platform(host);
        EXPECT_EQ(run_program(platform, {"velnosta", "GAMES.LST"}), 1) << c.what;
        EXPECT_EQ(host.error_output, c.message) << c.what;
        EXPECT_EQ(host.finished_status, 1) << c.what;
        EXPECT_FALSE(host.screen_opened) << c.what;
    }
}

// A host whose files cannot be read for want of memory.
class HostOutOfMemory : public ScriptedHost {
  public:
    OpenedFile open_file(const std::string&) override { throw std::bad_alloc(); }
};

TEST(HugeFiles, AnAllocationFailureGivesTheTerminalBackAndSaysSo) {
    HostOutOfMemory host;
    host.files["VELNOSTA.CFG"] = "";
    Platform platform(host);
    EXPECT_EQ(run_program(platform, {"velnosta", "GAME.DCP"}), 1);
    EXPECT_EQ(host.error_output, "velnosta: out of memory\n");
    EXPECT_EQ(host.finished_status, 1);
    EXPECT_EQ(platform.function_keys().codes_of(key_number::kCursorUp), "\x0B") << "the keys given back";
}

}  // namespace
}  // namespace velnosta
