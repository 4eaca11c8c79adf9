// The start-up sequence and the ways out of a run.
#include <gtest/gtest.h>

#include "contract/sjis.h"
#include "driver/driver.h"
#include "menu_fixture.h"
#include "run/menu_keys.h"
#include "support/scripted_host.h"

namespace velnosta {
namespace {

using menu_test::ProgramRun;

// The usage text word for word, the banner with its version too: the other
// tests take the banner from the build (support/expected_screens.h), so this
// one is where a new version is written.
TEST(RunFrame, WithoutArgumentsPrintsTheUsageTextAndGivesTheKeysBack) {
    ProgramRun run;
    run.start({});
    EXPECT_EQ(run.host.plain_output,
              "velnosta.exe Ver 2.35\n\n"
              "use:velnosta.exe [Floppy Image file] [file...]\n"
              "    velnosta.exe [LST file]\n\n"
              "Floppy Image File: ZOLKA.exe   HDM,DCP,HD5,HD9,DD6,DD9,HDB,DDB\n"
              "                   DCP  .exe   DCP\n"
              "                   DCU  .com   DCU\n"
              "                   DK   .exe   2HD\n"
              "                   DLH  .exe   DLZ\n"
              "                   DUP98.exe   DUP\n"
              "                   VFL  .exe   VFL\n");
    EXPECT_EQ(run.host.error_output, "") << "the usage text is no refusal";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.host.finished_status, 1);
    EXPECT_EQ(run.cursor_up_codes(), "\x0B");
    EXPECT_EQ(run.platform.function_keys().block(), FunctionKeyTable().block());
    EXPECT_TRUE(run.host.searched.empty()) << "the configuration file is not looked for";
    EXPECT_FALSE(run.host.screen_opened);
}

// Alone on the command line, --help and -h print the usage text with the
// places of the configuration and the file a run would read, and --version
// the version, on standard output with success; the configuration is looked
// for by --help alone, and read by neither. With another argument beside
// them, or written another way, they are image names.
TEST(RunFrame, HelpAndVersionAloneOnTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string output;  // "" for none: the run goes on to the menu
        int status;
    };
    const std::string places = "  the current directory\n  /etc/xdg/velnosta\n";
    const std::string help = help_text(places, "VELNOSTA.CFG");
    const Case cases[] = {
        {{"--help"}, help, kSuccessStatus},
        {{"-h"}, help, kSuccessStatus},
        {{"--version"}, "velnosta 2.35\n", kSuccessStatus},
        {{"--help", "GAME.HDM"}, "", kFailureStatus},
        {{"./-h"}, "", kFailureStatus},
        {{"-H"}, "", kFailureStatus},
        {{"--Version"}, "", kFailureStatus},
    };
    for (const auto& c : cases) {
        const std::string name = c.arguments.front();
        ProgramRun run;
        run.host.places_text = places;
        run.host.type("q");
        run.start(c.arguments);
        EXPECT_EQ(run.status, c.status) << name;
        EXPECT_EQ(run.host.error_output, "") << name;
        EXPECT_EQ(run.cursor_up_codes(), "\x0B") << name << ": the keys given back";
        if (c.output.empty()) {
            EXPECT_TRUE(run.host.screen_opened) << name << " is an image name";
            EXPECT_EQ(run.host.commands.size(), 0u) << name;
            continue;
        }
        EXPECT_EQ(run.host.plain_output, c.output) << name;
        EXPECT_EQ(run.host.searched,
                  c.output == help ? std::vector<std::string>{"VELNOSTA.CFG"} : std::vector<std::string>{})
            << name << ": the configuration is looked for only by the help, which names it";
        EXPECT_FALSE(run.host.screen_opened) << name;
    }
    EXPECT_EQ(help.rfind(usage_text() + "\n", 0), 0u) << "the help begins with the usage text, byte for byte";
    EXPECT_NE(help.find("VELNOSTA.CFG, is looked for in:\n" + places + "A run here would read VELNOSTA.CFG.\n"),
              std::string::npos)
        << help;
    EXPECT_NE(help_text(places, std::nullopt).find(places + "A run here would find none, and refuse to start.\n"),
              std::string::npos);
    for (const char* part : {"VELNOSTA_DRIVES", "/dev/fd0", "velnosta(1)", "velnosta-imager(1)", "./-h"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // What velnosta's own imaging program writes for ZOLKA, every format by its name, each line within 79 columns.
    const std::size_t own = help.find("velnosta's own imaging program, velnosta-imager, writes on this host, for\n");
    ASSERT_NE(own, std::string::npos) << help;
    const std::string zolka = help.substr(own, help.find("\n  DK:", own) - own);
    for (const char* format : {"raw dump", "HDM", "FDI", "DCP", "DIM", "D88", "NFD"})
        EXPECT_NE(zolka.find(format), std::string::npos) << format << "\n" << zolka;
    for (const std::string& line : testing::lines_of(help.substr(own, help.find("\n\n", own) - own)))
        EXPECT_LE(line.size(), 79u) << line;
}

TEST(RunFrame, AMissingConfigurationNamesEveryPlaceLookedIn) {
    ProgramRun run;
    run.host.files.clear();
    run.host.places_text = "  the current directory\n  /etc/xdg/velnosta\nAn example: /x/VELNOSTA.CFG\n";
    run.start({"A.HDM"});
    EXPECT_EQ(run.host.error_output,
              "Can't find 'VELNOSTA.CFG' file\nvelnosta looked for it in:\n" + run.host.places_text);
    EXPECT_EQ(run.status, kFailureStatus);
}

TEST(RunFrame, RemapProducesTheMenusCodesInOrder) {
    ScriptedHost host;
    Platform platform(host);
    std::array<std::uint8_t, 772> save{};
    platform.function_key_transfer(kReadAllKeys, save);
    remap_cursor_keys(platform);
    host.up().down().right().left();
    EXPECT_EQ(platform.read_key_with_break_check(), 0x05);
    EXPECT_EQ(platform.read_key_with_break_check(), 0x18);
    EXPECT_EQ(platform.read_key_with_break_check(), 0x04);
    EXPECT_EQ(platform.read_key_with_break_check(), 0x11);
    platform.function_key_transfer(kWriteAllKeys, save);
    host.up();
    EXPECT_EQ(platform.read_key_with_break_check(), 0x0B);
}

TEST(RunFrame, CtrlCAtTheMenuEndsThroughTheBreakHandler) {
    ProgramRun run;
    GlyphBlock before{};
    before[5] = 0x42;
    run.platform.define_glyph(0x7621, before);
    run.host.type("\x03");
    run.start({"GAME.HDM"});
    EXPECT_EQ(run.status, 1);
    const auto rows = screen_rows(run.platform.screen());
    EXPECT_EQ(rows[16].substr(0, std::string("強制終了します").size()), "強制終了します");
    EXPECT_EQ(run.platform.screen().cursor_row, 18);
    EXPECT_EQ(run.cursor_up_codes(), "\x0B");
    EXPECT_NE(run.platform.read_glyph(0x7621), before) << "the break handler leaves the frame glyphs installed";
}

// q, Q and ESC in the menu: the screen cleared, the function keys and the
// glyphs given back, nothing read after the key.
TEST(RunFrame, QuitKeysClearTheScreenAndGiveTheKeysAndTheGlyphsBack) {
    for (const char* quit : {"q", "Q", "\x1B"}) {
        ProgramRun run;
        GlyphBlock before{};
        before[9] = 0x18;
        for (std::uint16_t code = 0x7621; code <= 0x7624; ++code) run.platform.define_glyph(code, before);
        run.host.type(" ").type(quit).type("\r");
        run.start({"GAME.HDM"});
        EXPECT_FALSE(run.waited_for_key) << quit;
        EXPECT_EQ(run.status, 1) << quit;
        EXPECT_EQ(run.host.keys.size(), 1u) << quit << ": Enter was never read";
        EXPECT_EQ(run.cursor_up_codes(), "\x0B") << quit;
        for (std::uint16_t code = 0x7621; code <= 0x7624; ++code)
            EXPECT_EQ(run.platform.read_glyph(code), before) << quit;
        for (const auto& row : screen_rows(run.platform.screen())) EXPECT_EQ(row, std::string(80, ' ')) << quit;
    }
}

// Input that can give no more keys (the terminal gone) ends the run through
// the platform: the host shows the last screen and gives the terminal back.
TEST(RunFrame, ClosedInputEndsTheRun) {
    ProgramRun run;
    run.host.type(" ");
    run.host.keys.push_back(KeyEvent::input_closed());
    run.start({"GAME.HDM"});
    EXPECT_FALSE(run.waited_for_key);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.host.finished_status, 1);
    EXPECT_EQ(menu_test::cells_text(run.screen(), 5, 1, 26), "│ *Floppy Disk Drive a:  │") << "the last screen stands";
}

TEST(RunFrame, StartUpRefusalsPrintTheirMessageAndGiveTheKeysBack) {
    struct Case {
        const char* name;
        std::function<void(ScriptedHost&)> setup;
        std::string argument;
        std::string message;
    };
    const Case cases[] = {
        {"no configuration", [](ScriptedHost& h) { h.files.clear(); }, "A.HDM", "Can't find 'VELNOSTA.CFG' file\n"},
        {"no list file", [](ScriptedHost&) {}, "Games.Lst", "Can't find 'Games.Lst' file\n"},
        {"terminal refused", [](ScriptedHost& h) { h.screen_refusal = "velnosta: needs a terminal"; }, "A.HDM",
         "velnosta: needs a terminal\n"},
    };
    for (const auto& c : cases) {
        ProgramRun run;
        c.setup(run.host);
        run.start({c.argument});
        EXPECT_EQ(run.host.error_output, c.message) << c.name;
        EXPECT_EQ(run.host.plain_output, "") << c.name << ": a refusal is no output";
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.host.finished_status, 1) << c.name;
        EXPECT_EQ(run.cursor_up_codes(), "\x0B") << c.name;
        EXPECT_EQ(run.platform.function_keys().codes_of(key_number::kCursorLeft), "\x08") << c.name;
        EXPECT_FALSE(run.host.screen_opened) << c.name;
        ASSERT_FALSE(run.host.searched.empty()) << c.name;
        EXPECT_EQ(run.host.searched.front(), "VELNOSTA.CFG") << c.name << ": the configuration is looked for first";
    }
}

}  // namespace
}  // namespace velnosta
