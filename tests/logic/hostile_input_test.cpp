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
