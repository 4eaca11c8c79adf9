// The real program in the terminals Japanese users have: xterm with
// ambiguous-width characters wide or narrow, GNU screen in Shift-JIS and in
// EUC-JP, terminals without colour (tmux), odd keys, the too-small notice, an
// imaging program that leaves modes set, and the bell as a terminal gets it.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "support/e2e.h"
#include "support/terminals.h"

namespace velnosta::e2e {
namespace {

// αβγ.HDM in Shift-JIS: Greek, of ambiguous width, two cells each on the screen.
constexpr const char* kGreekName = "\x83\xBF\x83\xC0\x83\xC1.HDM";

// Cells of a UTF-8 text on the PC-98 screen: ASCII and half-width katakana
// one, every other character two.
int pc98_cells(const std::string& utf8) {
    int cells = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string character = utf8.substr(at, length);
        cells += length == 1 || (character >= "\uFF61" && character <= "\uFF9F") ? 1 : 2;
        at += length;
    }
    return cells;
}

// The scene every test starts from: a configuration, two file-backed drives,
// image files, and a stand-in zolka first on PATH that runs `zolka_script`.
std::string scene(const std::string& directory, const std::string& configuration, const std::vector<std::string>& files,
                  const std::string& zolka_script = "exit 0") {
    std::ofstream(directory + "/VELNOSTA.CFG") << configuration;
    std::ofstream(directory + "/a.img") << "";
    std::ofstream(directory + "/b.img") << "";
    for (const auto& file : files) std::ofstream(directory + "/" + file) << "image";
    mkdir((directory + "/bin").c_str(), 0755);
    std::ofstream(directory + "/bin/zolka")
        << "#!/bin/sh\necho \"$*\" >> " << shell_word(directory + "/commands") << "\n"
        << zolka_script << "\n";
    chmod((directory + "/bin/zolka").c_str(), 0755);
    std::string line = "env PATH=" + shell_word(directory + "/bin") + ":\"$PATH\" VELNOSTA_DRIVES=" +
                       shell_word("a:90=" + directory + "/a.img,b:91=" + directory + "/b.img") + " " +
                       shell_word(kBinary);
    for (const auto& file : files) line += " " + shell_word(file);
    return line;
}

// ---- xterm: ambiguous width ----------------------------------------------

struct XtermCase {
    const char* name;  // of the test
    const char* what;
    const char* xterm_options;
    const char* environment;  // before the program line
    // Rows 3 to 5 as the terminal must show them (U+FFFF dropped), and the
    // key-wait prompt's row.
    const char* file_line;
    const char* top_border;
    const char* drive_row;
    const char* prompt;
    friend void PrintTo(const XtermCase& c, std::ostream* out) { *out << c.what; }
};

class XtermAmbiguousWidth : public ::testing::TestWithParam<XtermCase> {};

TEST_P(XtermAmbiguousWidth, EveryRowKeepsItsColumnsAndUpdatesLeaveNothingBehind) {
    if (const std::string missing = testing::XtermSession::missing(); !missing.empty()) GTEST_SKIP() << missing;
    const XtermCase& c = GetParam();
    testing::XtermSession xterm;
    const std::string line =
        std::string(c.environment) + " " + scene(xterm.directory(), "-kw=on\n", {kGreekName, "SECOND.HDM"});
    ASSERT_TRUE(xterm.start(line, c.xterm_options)) << c.what;

    std::vector<std::string> rows = xterm.screen();
    ASSERT_GE(rows.size(), 7u) << c.what;
    for (const auto& row : rows) EXPECT_LE(testing::printed_columns(row), 80) << c.what << ": " << row;
    EXPECT_EQ(testing::printed_text(rows[2]), c.file_line) << c.what;
    EXPECT_EQ(testing::printed_columns(rows[2]), pc98_cells("ZOLKA FILE:[αβγ.HDM (他ﾌｧｲﾙ 1 個)]")) << c.what;
    const std::string options = "    v[off] : 書き込み時にベリファイ";
    EXPECT_EQ(testing::printed_text(rows[3]), c.top_border + options) << c.what;
    EXPECT_EQ(testing::printed_columns(rows[3]), 26 + pc98_cells(options)) << c.what;
    EXPECT_EQ(testing::printed_text(rows[4]).substr(0, std::string(c.drive_row).size()), c.drive_row) << c.what;

    // The highlight moves down and back; then space marks a: and Enter brings the prompt.
    xterm.keys("Down Up space Return");
    rows = xterm.screen();
    ASSERT_GE(rows.size(), 14u) << c.what;
    for (const auto& row : rows) EXPECT_LE(testing::printed_columns(row), 80) << c.what << ": " << row;
    EXPECT_EQ(testing::printed_text(rows[3]), c.top_border + options) << c.what;
    EXPECT_EQ(testing::printed_text(rows[13]), c.prompt) << c.what;
    EXPECT_EQ(testing::printed_columns(rows[13]), pc98_cells("ﾄﾞﾗｲﾌﾞ a: に αβγ.HDM [1/2] を書き込みます")) << c.what;
    xterm.keys("Escape");
    EXPECT_TRUE(xterm.ended()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, XtermAmbiguousWidth,
    ::testing::Values(
        // Asked, answered wide: the frame in its one-column form, Greek on its own two columns.
        XtermCase{"CjkWidth", "xterm -cjk_width", "-cjk_width", "", "ZOLKA FILE:[αβγ.HDM (他ﾌｧｲﾙ 1 個)]",
                  "+------------------------+", "|  Floppy Disk Drive a:  |",
                  "ﾄﾞﾗｲﾌﾞ a: に αβγ.HDM [1/2] を書き込みます"},
        // Asked, answered narrow: box drawing, each Greek letter padded to its two cells.
        XtermCase{"Narrow", "xterm", "", "", "ZOLKA FILE:[α β γ .HDM (他ﾌｧｲﾙ 1 個)]", "╭────────────────────────╮",
                  "│  Floppy Disk Drive a:  │", "ﾄﾞﾗｲﾌﾞ a: に α β γ .HDM [1/2] を書き込みます"},
        // The override, where it says what the terminal does (that nothing is asked then, the host test shows).
        XtermCase{"CjkWidthOverrideWide", "xterm -cjk_width, VELNOSTA_AMBIGUOUS=wide", "-cjk_width",
                  "VELNOSTA_AMBIGUOUS=wide", "ZOLKA FILE:[αβγ.HDM (他ﾌｧｲﾙ 1 個)]", "+------------------------+",
                  "|  Floppy Disk Drive a:  |", "ﾄﾞﾗｲﾌﾞ a: に αβγ.HDM [1/2] を書き込みます"},
        XtermCase{"NarrowOverrideNarrow", "xterm, VELNOSTA_AMBIGUOUS=narrow", "", "VELNOSTA_AMBIGUOUS=narrow",
                  "ZOLKA FILE:[α β γ .HDM (他ﾌｧｲﾙ 1 個)]", "╭────────────────────────╮", "│  Floppy Disk Drive a:  │",
                  "ﾄﾞﾗｲﾌﾞ a: に α β γ .HDM [1/2] を書き込みます"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- GNU screen in Shift-JIS and EUC-JP ------------------------------------

struct EncodingCase {
    const char* name;  // of the test
    const char* screen_encoding;
    const char* locale;
    friend void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.locale; }
};

class ScreenEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(ScreenEncoding, RuledLinesTakeOneColumnAndDoubleByteCharactersTwo) {
    const EncodingCase& c = GetParam();
    if (const std::string missing = testing::ScreenSession::missing(); !missing.empty()) GTEST_SKIP() << missing;
    if (!testing::locale_available(c.locale)) GTEST_SKIP() << "locale " << c.locale << " not built (localedef)";
    testing::ScreenSession screen(c.screen_encoding);
    const std::string line = std::string("LANG=") + c.locale + " " + scene(screen.directory(), "\r\n", {"GAME.HDM"});
    ASSERT_TRUE(screen.start(line)) << c.locale;

    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<std::string> rows = screen.screen_lines();
        ASSERT_GE(rows.size(), 8u) << c.locale;
        // hardcopy gives a byte a column: 他 and 個 two, ﾌｧｲﾙ one each (in EUC-JP too, where they take two bytes).
        EXPECT_EQ(rows[2].size(), std::size_t(pc98_cells("ZOLKA FILE:[GAME.HDM (他ﾌｧｲﾙ 0 個)]"))) << c.locale;
        EXPECT_EQ(rows[3].substr(0, 39), "+------------------------+    v[off] : ") << c.locale;
        EXPECT_EQ(rows[3].size(), std::size_t(26 + pc98_cells("    v[off] : 書き込み時にベリファイ"))) << c.locale;
        EXPECT_EQ(rows[4].substr(0, 39), "|  Floppy Disk Drive a:  |    f[ on] : ") << c.locale;
        EXPECT_EQ(rows[5].substr(0, 39), "|  Floppy Disk Drive b:  |    r[off] : ") << c.locale;
        EXPECT_EQ(rows[6].substr(0, 39), "+------------------------+    a[off] : ") << c.locale;
        screen.type("\x1B[B");  // the highlight moves; the rows stay as they are
    }
    screen.type("q");
    EXPECT_TRUE(screen.ended()) << c.locale;
}

INSTANTIATE_TEST_SUITE_P(Terminals, ScreenEncoding,
                         ::testing::Values(EncodingCase{"ShiftJis", "sjis", "ja_JP.SJIS"},
                                           EncodingCase{"EucJp", "eucJP", "ja_JP.EUC-JP"}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- tmux: no colour, odd keys, the notice, modes left set -------------------

// Whether an SGR sequence of the text sets a colour.
bool sets_colour(const std::string& text) {
    for (std::size_t at = text.find("\x1B["); at != std::string::npos; at = text.find("\x1B[", at + 2)) {
        const std::size_t end = text.find('m', at);
        if (end == std::string::npos) break;
        std::stringstream parameters(text.substr(at + 2, end - at - 2));
        for (std::string number; std::getline(parameters, number, ';');) {
            const int value = std::atoi(number.c_str());
            if ((value >= 30 && value <= 38) || (value >= 40 && value <= 48) || (value >= 90 && value <= 107))
                return true;
        }
    }
    return false;
}

class TmuxTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
    testing::TmuxSession session;
    std::string commands() { return file_text(session.path("commands")); }
};

TEST_F(TmuxTerminal, WithoutColourTheHighlightMovesInReverseVideo) {
    struct Case {
        const char* environment;
    };
    for (const Case c : {Case{"TERM=vt220"}, Case{"TERM=vt100"}, Case{"NO_COLOR=1 TERM=xterm-256color"}}) {
        testing::TmuxSession tmux;
        ASSERT_TRUE(tmux.start(
            100, 30,
            std::string("env ") + c.environment + " " + scene(tmux.directory(), "\r\n", {"GAME.HDM"}).substr(4)));
        ASSERT_TRUE(tmux.shows("Floppy Disk Drive b:")) << c.environment;
        const auto reversed_row = [&] {
            const std::string pane = tmux.pane("-e");
            std::vector<std::string> rows;
            std::size_t start = 0;
            for (std::size_t end; (end = pane.find('\n', start)) != std::string::npos; start = end + 1)
                rows.push_back(pane.substr(start, end - start));
            int reversed = 0;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                // No colour at all, foreground or background (39 and 49, the defaults, are none).
                EXPECT_FALSE(sets_colour(rows[r])) << c.environment << " row " << r + 1 << ": " << rows[r];
                if (rows[r].find("\x1B[7m  Floppy Disk Drive") != std::string::npos) reversed = int(r) + 1;
            }
            return reversed;
        };
        EXPECT_TRUE(eventually([&] { return reversed_row() == 5; })) << c.environment << "\n" << tmux.pane("-e");
        tmux.send_keys("Down");
        EXPECT_TRUE(eventually([&] { return reversed_row() == 6; })) << c.environment << "\n" << tmux.pane("-e");
        tmux.send_keys("q");
        EXPECT_TRUE(tmux.ended()) << c.environment;
    }
}

TEST_F(TmuxTerminal, InsertAndAltQNeitherQuitTheMenuNorEndTheBatch) {
    ASSERT_TRUE(session.start(100, 30, scene(session.directory(), "-kw=on\n", {"ONE.HDM", "TWO.HDM"})));
    ASSERT_TRUE(session.shows("Floppy Disk Drive b:"));
    session.send_keys("IC M-q");
    session.send_keys("Down");  // the menu still reads keys: the highlight moves
    EXPECT_TRUE(eventually([&] {
        return session.pane("-e").find("\x1B[36m  Floppy Disk Drive b:") != std::string::npos;
    })) << session.pane("-e");
    EXPECT_TRUE(file_text(session.path("status")).empty()) << "the menu did not quit";

    session.send_keys("Space Enter");  // b: marked: the prompt of the first write
    ASSERT_TRUE(session.shows("ONE.HDM [1/2]"));
    // At the prompt, which waits for any key, each is a key like any other: it
    // writes, and neither is taken for ESC.
    session.send_keys("IC");
    EXPECT_TRUE(eventually([&] { return commands() == "/fd /f ONE.HDM b:\n"; })) << commands();
    // The second prompt itself: a key sent before it appears is dropped.
    ASSERT_TRUE(session.shows("TWO.HDM [2/2]")) << session.pane();
    session.send_keys("M-q");
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(commands(), "/fd /f ONE.HDM b:\n/fd /f TWO.HDM b:\n")
        << "Alt+q wrote the second and did not end the batch";
}

// Behind the notice only Ctrl-C acts: sent after the other keys, it ends the
// run, and nothing those keys did is left to come once the terminal is large
// again.
TEST_F(TmuxTerminal, EnterBehindTheTooSmallNoticeWritesNothing) {
    ASSERT_TRUE(session.start(100, 30, scene(session.directory(), "\r\n", {"GAME.HDM"})));
    ASSERT_TRUE(session.shows("Floppy Disk Drive b:"));
    session.resize(60, 20);
    ASSERT_TRUE(session.shows("needs a terminal of 80 x 24"));
    session.send_keys("Enter Space q");
    session.send_keys("C-c");
    EXPECT_TRUE(session.ended()) << session.pane();
    EXPECT_EQ(commands(), "") << "Enter behind the notice wrote";
}

TEST_F(TmuxTerminal, SeenAgainTheMenuActs) {
    ASSERT_TRUE(session.start(100, 30, scene(session.directory(), "\r\n", {"GAME.HDM"})));
    ASSERT_TRUE(session.shows("Floppy Disk Drive b:"));
    session.resize(60, 20);
    ASSERT_TRUE(session.shows("needs a terminal of 80 x 24"));
    session.resize(100, 30);
    ASSERT_TRUE(session.shows("Floppy Disk Drive b:"));
    session.send_keys("Enter");
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(commands(), "/fd /f GAME.HDM a:\n");
}

TEST_F(TmuxTerminal, AUtf8NameIsShownReadableAndWrittenByteForByte) {
    // tmux runs the program in C.UTF-8, where file names are UTF-8.
    ASSERT_TRUE(session.start(100, 30, scene(session.directory(), "-kw=on\n", {"ゲーム.hdm"})));
    ASSERT_TRUE(session.shows("ZOLKA FILE:[ゲーム.hdm (他ﾌｧｲﾙ 0 個)]")) << session.pane();
    session.send_keys("Space Enter");
    ASSERT_TRUE(session.shows("ﾄﾞﾗｲﾌﾞ a: に ゲーム.hdm [1/1] を書き込みます")) << session.pane();
    session.send_keys("x");
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(commands(), "/fd /f ゲーム.hdm a:\n");
}

TEST_F(TmuxTerminal, AScrollRegionAndOriginModeLeftByTheImagingProgramAreReset) {
    // Two writes with the key-wait prompt between: the prompt is drawn after the first.
    const std::string leaves_modes = "printf '\\033[5;20r\\033[?6h\\033[4h\\033(0\\033[?7l'";
    ASSERT_TRUE(session.start(100, 30, scene(session.directory(), "-kw=on\n", {"ONE.HDM", "TWO.HDM"}, leaves_modes)));
    ASSERT_TRUE(session.shows("Floppy Disk Drive b:"));
    session.send_keys("Space Enter");
    // A key sent before the prompt appears is dropped: wait for it.
    ASSERT_TRUE(session.shows("ONE.HDM [1/2]")) << session.pane();
    session.send_keys("x");
    ASSERT_TRUE(eventually([&] { return commands() == "/fd /f ONE.HDM a:\n"; }));
    ASSERT_TRUE(session.shows("TWO.HDM [2/2]"));
    const std::string pane = session.pane();
    std::vector<std::string> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = pane.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(pane.substr(start, end - start));
    ASSERT_GE(rows.size(), 15u) << pane;
    EXPECT_EQ(rows[0], kBanner) << pane;
    EXPECT_EQ(rows[3].rfind("╭────────────────────────╮", 0), 0u) << "no line-drawing set\n" << pane;
    EXPECT_EQ(rows[13].rfind("ﾄﾞﾗｲﾌﾞ a: に TWO.HDM [2/2] を書き込みます", 0), 0u) << pane;
    session.send_keys("Escape");
    EXPECT_TRUE(session.ended());
}

// ---- a pty: the bytes a terminal receives ------------------------------------

// The program on a pty of its own, in a UTF-8 locale with TERM=xterm; the
// test plays the terminal: it reads every byte and answers as it likes.
class ProgramOnPty {
  public:
    ProgramOnPty(const std::string& directory, const std::string& configuration, const std::vector<std::string>& files,
                 const std::string& environment = "") {
        if (!pty_.ready()) return;
        const std::string line = "cd " + shell_word(directory) + " && exec env " + environment + " " +
                                 scene(directory, configuration, files).substr(4);
        child_ = fork();
        if (child_ == 0) {
            setsid();
            const int terminal = ::open(pty_.slave_path().c_str(), O_RDWR);
            ioctl(terminal, TIOCSCTTY, 0);
            for (int descriptor = 0; descriptor <= 2; ++descriptor) dup2(terminal, descriptor);
            setenv("TERM", "xterm", 1);
            setenv("LANG", "C.UTF-8", 1);
            unsetenv("LC_ALL");
            unsetenv("LC_CTYPE");
            unsetenv("NO_COLOR");
            unsetenv("VELNOSTA_AMBIGUOUS");
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~ProgramOnPty() {
        if (child_ > 0 && !ended_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    ProgramOnPty(const ProgramOnPty&) = delete;
    ProgramOnPty& operator=(const ProgramOnPty&) = delete;

    // Everything received so far, once `text` is among it (after `from`).
    bool received(const std::string& text, std::size_t from = 0) {
        return eventually([&] {
            shown_ += pty_.shown();
            return shown_.find(text, from) != std::string::npos;
        });
    }
    const std::string& shown() const { return shown_; }
    // Why the program could not be started on a terminal, or "".
    const std::string& unavailable() const { return pty_.unavailable(); }
    void type(const std::string& bytes) { pty_.type(bytes); }
    bool ended() {
        int status = 0;
        ended_ = eventually([&] {
            shown_ += pty_.shown();
            return waitpid(child_, &status, WNOHANG) == child_;
        });
        shown_ += pty_.shown();
        return ended_;
    }

  private:
    Pty pty_{80, 25};
    pid_t child_ = -1;
    bool ended_ = false;
    std::string shown_;
};

constexpr const char* kWidthQuestion = "\x1B[2;1H─\x1B[6n";

TEST(WidthQuestion, AskedAfterTheFirstFrameAndAnsweredLateOrNeverKeysStayKeys) {
    struct Case {
        const char* what;
        int answer_after_milliseconds;  // -1: never
    };
    for (const Case c : {Case{"answered at once", 0}, Case{"answered late", 600}, Case{"never answered", -1}}) {
        TempDir directory;
        ProgramOnPty program(directory.path(), "\r\n", {"GAME.HDM"});
        if (!program.unavailable().empty()) GTEST_SKIP() << program.unavailable();
        ASSERT_TRUE(program.received(kWidthQuestion)) << c.what;
        const std::size_t asked = program.shown().find(kWidthQuestion);
        ASSERT_TRUE(program.received("Floppy Disk Drive b:", asked))
            << c.what << ": the whole frame follows the question without waiting for its answer";
        EXPECT_NE(program.shown().find("╭───", 0), std::string::npos) << c.what << ": drawn as if narrow";
        // A key typed before the answer stays a key.
        program.type("\x1B[B");
        ASSERT_TRUE(program.received("\x1B[0;36;40m  Floppy Disk Drive b:", asked)) << c.what;
        const std::size_t moved = program.shown().size();
        if (c.answer_after_milliseconds >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.answer_after_milliseconds));
            program.type("\x1B[2;3R");  // the box character took two columns
            EXPECT_TRUE(program.received("+------------------------+", moved)) << c.what << ": painted again, wide";
            EXPECT_NE(program.shown().find("\x1B[2J", moved), std::string::npos) << c.what;
        }
        program.type("q");
        ASSERT_TRUE(program.ended()) << c.what;
        if (c.answer_after_milliseconds < 0) {
            EXPECT_EQ(program.shown().find("+---", moved), std::string::npos) << c.what << ": narrow, as drawn";
        }
    }
}

TEST(WidthQuestion, TheOverrideAsksNothing) {
    for (const char* setting : {"wide", "narrow"}) {
        TempDir directory;
        ProgramOnPty program(directory.path(), "\r\n", {"GAME.HDM"}, std::string("VELNOSTA_AMBIGUOUS=") + setting);
        if (!program.unavailable().empty()) GTEST_SKIP() << program.unavailable();
        ASSERT_TRUE(program.received("Floppy Disk Drive b:")) << setting;
        program.type("q");
        ASSERT_TRUE(program.ended()) << setting;
        EXPECT_EQ(program.shown().find("\x1B[6n"), std::string::npos) << setting;
        EXPECT_EQ(program.shown().find("+------------------------+") != std::string::npos,
                  std::string(setting) == "wide")
            << setting;
    }
}

// ---- the bell ------------------------------------------------------------------

TEST(Bell, OneBellAfterEachWriteReachesTheTerminalTheLastOneToo) {
    struct Case {
        std::vector<std::string> files;
        const char* keys;
        std::ptrdiff_t bells;
    };
    const Case cases[] = {
        {{"GAME.HDM"}, "\r", 1},              // a single write: the program ends right after it
        {{"ONE.HDM", "TWO.HDM"}, "  \r", 2},  // a batch over a: and b:, without the key-wait prompt
    };
    for (const auto& c : cases) {
        TempDir directory;
        ProgramOnPty program(directory.path(), "beep=on\n", c.files, "VELNOSTA_AMBIGUOUS=narrow");
        if (!program.unavailable().empty()) GTEST_SKIP() << program.unavailable();
        ASSERT_TRUE(program.received("Floppy Disk Drive b:"));
        program.type(c.keys);
        ASSERT_TRUE(program.ended());
        const std::string& shown = program.shown();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\a'), c.bells) << c.files.size() << " files";
        const std::string commands = file_text(directory / "commands");
        EXPECT_EQ(std::count(commands.begin(), commands.end(), '\n'), std::ptrdiff_t(c.files.size())) << commands;
    }
}

}  // namespace
}  // namespace velnosta::e2e
