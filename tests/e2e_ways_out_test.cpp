// Every way out of the real program, in a real terminal (tmux): the exit
// status, the terminal's modes exactly as before, a visible cursor, default
// colours where the shell's prompt comes back, and nothing after it. One
// table, one row per way out, signals included.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "support/tmux.h"

namespace velnosta {
namespace {

using velnosta::testing::eventually;
using velnosta::testing::file_text;
using velnosta::testing::shell_word;
using velnosta::testing::TmuxSession;

constexpr const char* kBinary = VELNOSTA_BINARY;
constexpr const char* kSourceDirectory = VELNOSTA_SOURCE_DIR;
// Searched for in the captured screen, where its first occurrence splits the program's output from
// what follows; it must not occur in the program's own texts.
constexpr const char* kEndMarker = "<velnosta-ended>";
constexpr const char* kMenuText = "Floppy Disk Drive a:";
constexpr const char* kSlowToolText = "writing slowly";

// One thing done to the running program, in order.
struct Step {
    enum Kind { keys, wait_for, signal } kind;
    std::string text;  // tmux key names, or the text the pane is to show
    int signal_number = 0;
};
Step keys(std::string names) { return {Step::keys, std::move(names)}; }
Step wait_for(std::string text) { return {Step::wait_for, std::move(text)}; }
Step send(int signal_number) { return {Step::signal, "", signal_number}; }

// Rows fill the fields by position, so a new field belongs at the end with a default. A row that
// sets columns has to give slow_tool as well, as TerminalTooSmall does with false, 70, 20.
struct WayOut {
    const char* name;
    std::string arguments;      // after the program's name, as shell words
    std::string configuration;  // lines after the example's; "-" for no file at all
    std::string drives;         // VELNOSTA_DRIVES; "" keeps a: and b:, "-" sets it empty
    std::vector<Step> steps;    // none: the program ends by itself
    int status;
    std::string fragment;    // the pane shows it once the program has ended
    int marker_row;          // where the shell's output resumes; 0 anywhere
    int runs;                // imaging programs started
    bool slow_tool = false;  // the imaging program waits until it is killed
    int columns = 100;
    int rows = 30;
};

// Failures name the way out, not its bytes.
void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

// An ending by signal n is expected as status 128 + n, so SIGTERM, 15, gives 143; the other rows
// expect 1. Rows that wait for the slow tool count one run although it is killed, because the run
// is noted when the tool starts.
const WayOut kWaysOut[] = {
    {"NoArgument", "", "", "", {}, 1, "use:velnosta.exe [Floppy Image file] [file...]", 0, 0},
    {"ConfigurationMissing", "GAME.DCP", "-", "", {}, 1, "Can't find 'VELNOSTA.CFG' file", 0, 0},
    {"ListFileMissing", "NONE.LST", "", "", {}, 1, "Can't find 'NONE.LST' file", 0, 0},
    {"NoDrive", "GAME.DCP", "", "-", {}, 1, "no floppy or FD RAM-disk drive found", 0, 0},
    {"BadDriveList", "GAME.DCP", "", "a:9x", {}, 1, "VELNOSTA_DRIVES: bad entry 'a:9x'", 0, 0},
    {"TerminalTooSmall",
     "GAME.DCP",
     "",
     "",
     {},
     1,
     "the terminal is 70 x 20; it needs at least 80 x 25",
     0,
     0,
     false,
     70,
     20},
    {"NotATerminal", "GAME.DCP < /dev/null", "", "", {}, 1, "velnosta: standard input is not a terminal", 0, 0},
    {"CtrlCInTheMenu", "GAME.DCP", "", "", {keys("C-c")}, 1, "強制終了します", 18, 0},
    {"CtrlCInThePreferences",
     "GAME.DCP",
     "",
     "",
     {keys("Right"), wait_for("毎回ｷｰ入力待ち"), keys("C-c")},
     1,
     "強制終了します",
     18,
     0},
    {"EscapeInTheMenu", "GAME.DCP", "", "", {keys("Escape")}, 1, "", 1, 0},
    {"LowerQInTheMenu", "GAME.DCP", "", "", {keys("q")}, 1, "", 1, 0},
    {"UpperQInTheMenu", "GAME.DCP", "", "", {keys("Q")}, 1, "", 1, 0},
    {"EscapeAtTheKeyWaitPrompt",
     "GAME.DCP",
     "-kw=on\n",
     "",
     {keys("Space Enter"), wait_for("(ESCで終了)"), keys("Escape")},
     1,
     "何かキーを押して下さい(ESCで終了)",
     15,
     0},
    {"EndOfASingleWrite", "GAME.DCP", "", "", {keys("Enter")}, 1, "", 1, 1},
    {"EndOfABatch", "GAME.DCP SECOND.DCP", "", "", {keys("Enter")}, 1, "", 1, 2},
    {"EndOfAnEmptyBatch", "EMPTY.LST", "", "", {keys("Enter")}, 1, kMenuText, 0, 0},
    {"SigtermInTheMenu", "GAME.DCP", "", "", {send(SIGTERM)}, 128 + SIGTERM, kMenuText, 0, 0},
    {"SighupInTheMenu", "GAME.DCP", "", "", {send(SIGHUP)}, 128 + SIGHUP, kMenuText, 0, 0},
    {"SigquitInTheMenu", "GAME.DCP", "", "", {send(SIGQUIT)}, 128 + SIGQUIT, kMenuText, 0, 0},
    {"SigtermWhileWriting",
     "GAME.DCP",
     "",
     "",
     {keys("Enter"), wait_for(kSlowToolText), send(SIGTERM)},
     128 + SIGTERM,
     kSlowToolText,
     0,
     1,
     true},
    {"SighupWhileWriting",
     "GAME.DCP",
     "",
     "",
     {keys("Enter"), wait_for(kSlowToolText), send(SIGHUP)},
     128 + SIGHUP,
     kSlowToolText,
     0,
     1,
     true},
    {"SigquitWhileWriting",
     "GAME.DCP",
     "",
     "",
     {keys("Enter"), wait_for(kSlowToolText), send(SIGQUIT)},
     128 + SIGQUIT,
     kSlowToolText,
     0,
     1,
     true},
    // A crash while a command runs ends the command too.
    {"SigsegvWhileWriting",
     "GAME.DCP",
     "",
     "",
     {keys("Enter"), wait_for(kSlowToolText), send(SIGSEGV)},
     128 + SIGSEGV,
     kSlowToolText,
     0,
     1,
     true},
    {"SigabrtWhileWriting",
     "GAME.DCP",
     "",
     "",
     {keys("Enter"), wait_for(kSlowToolText), send(SIGABRT)},
     128 + SIGABRT,
     kSlowToolText,
     0,
     1,
     true},
};

// The colours and attributes in force at `end` of a `capture-pane -e`
// capture: true when they are the terminal's defaults.
bool default_rendition_at(const std::string& capture, std::size_t end) {
    // Walks the capture from its start, because a rendition stays in force until a later sequence
    // changes it.
    bool foreground = false, background = false, attributes = false;
    for (std::size_t at = 0; at < end;) {
        if (capture.compare(at, 2, "\x1B[") != 0) {
            ++at;
            continue;
        }
        std::size_t final_byte = capture.find_first_not_of("0123456789;:", at + 2);
        // A sequence that is cut off or reaches past end has not taken effect there.
        if (final_byte == std::string::npos || final_byte >= end) break;
        if (capture[final_byte] == 'm') {
            std::vector<int> numbers;
            std::string digits;
            // Runs up to and including the final byte, which closes the last number: 1;31m gives 1
            // and 31. An empty number counts as 0, so a bare ESC [ m is a reset.
            for (std::size_t i = at + 2; i <= final_byte; ++i) {
                if (i == final_byte || capture[i] == ';' || capture[i] == ':') {
                    numbers.push_back(digits.empty() ? 0 : std::stoi(digits));
                    digits.clear();
                } else {
                    digits += capture[i];
                }
            }
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                const int n = numbers[i];
                if (n == 0) {
                    foreground = background = attributes = false;
                } else if (n >= 1 && n <= 9) {
                    attributes = true;
                } else if (n >= 21 && n <= 29) {
                    attributes = false;
                } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
                    foreground = true;
                } else if (n == 39) {
                    foreground = false;
                } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
                    background = true;
                } else if (n == 49) {
                    background = false;
                } else if (n == 38 || n == 48) {
                    (n == 38 ? foreground : background) = true;
                    // 38 and 48 bring their colour along as further numbers, which must not be
                    // read as codes. 38;5;1 is an indexed colour, so i moves on by 2 and the 1
                    // does not count as bold; 38;2;r;g;b moves on by 4.
                    const bool indexed = i + 1 < numbers.size() && numbers[i + 1] == 5;
                    i += indexed ? 2 : 4;
                }
            }
        }
        at = final_byte + 1;
    }
    return !foreground && !background && !attributes;
}

std::string without_escapes(const std::string& capture) {
    std::string text;
    for (std::size_t at = 0; at < capture.size();) {
        if (capture.compare(at, 2, "\x1B[") == 0) {
            // The question mark is accepted here too, so private sequences such as ESC [ ? 25 h go
            // whole. One without a final byte swallows the rest of the text.
            const std::size_t final_byte = capture.find_first_not_of("0123456789;:?", at + 2);
            at = final_byte == std::string::npos ? capture.size() : final_byte + 1;
        } else {
            text += capture[at++];
        }
    }
    return text;
}

std::size_t line_count(const std::string& text) {
    // Counts line ends, so a last line without one is left out; the row check adds 1 for that
    // reason.
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

// Whether the process has ended (a zombie counts as ended).
bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and tests whether the pid exists. A failure other than ESRCH, such
    // as EPERM, means that there is still a process.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the command name in parentheses, and that name may hold a
    // parenthesis itself, so the last one is taken: in 12 (a) b) Z the letter stands two places
    // after it.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

class WaysOut : public ::testing::TestWithParam<WayOut> {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }

    // The working directory: configuration, images, a list file without
    // names, two drive files and, for a slow write, a stand-in that waits.
    std::string prepare(TmuxSession& session, const WayOut& way) {
        const std::string source = kSourceDirectory;
        if (way.configuration != "-")
            std::ofstream(session.path("VELNOSTA.CFG")) << file_text(source + "/examples/VELNOSTA.CFG") << "dcp=2\n"
                                                        << way.configuration;
        for (const char* name : {"GAME.DCP", "SECOND.DCP", "a.img", "b.img"}) std::ofstream(session.path(name)) << "";
        // The list has text but no file name, which is what EndOfAnEmptyBatch needs to reach the
        // menu with nothing to write.
        std::ofstream(session.path("EMPTY.LST")) << "a list without names\n";
        // $PATH is left for the shell to expand, which is why the command line puts this in double
        // quotes instead of passing it through shell_word.
        std::string path = source + "/examples/bin:$PATH";
        if (way.slow_tool) {
            mkdir(session.path("slow").c_str(), 0755);
            // The script notes its run and its pid before it prints the awaited text, so both
            // files are filled once the step goes on. exec keeps the pid, so the noted number is
            // that of the sleeping process itself, and the sleep of 30 seconds bounds a leftover.
            std::ofstream(session.path("slow/dcp"))
                << "#!/bin/sh\necho \"$*\" >> \"$VELNOSTA_TRACE\"\necho $$ > " << shell_word(session.path("child"))
                << "\necho " << kSlowToolText << "\nexec sleep 30\n";
            chmod(session.path("slow/dcp").c_str(), 0755);
            // Put in front, so that this dcp is found before one in the examples directory.
            path = session.path("slow") + ":" + path;
        }
        std::string drives = "a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img");
        if (way.drives == "-") {
            drives.clear();
        } else if (!way.drives.empty()) {
            drives = way.drives;
        }
        // HOME and no XDG_CONFIG_HOME: no configuration file of this machine is found.
        return "env -u XDG_CONFIG_HOME HOME=" + shell_word(session.directory()) + " PATH=\"" + path +
               "\" VELNOSTA_TRACE=" + shell_word(session.path("trace")) + " VELNOSTA_DRIVES=" + shell_word(drives) +
               " " + shell_word(kBinary) + (way.arguments.empty() ? "" : " " + way.arguments);
    }
};

// Starts the prepared command, plays the steps, waits for the end and then compares what is left:
// status, modes, cursor, number of runs and the screen around the marker.
TEST_P(WaysOut, GivesTheTerminalBack) {
    const WayOut& way = GetParam();
#ifdef VELNOSTA_SANITIZED
    if (way.status == 128 + SIGSEGV)
        GTEST_SKIP() << "AddressSanitizer takes SIGSEGV for itself and ends with its report";
#endif
    TmuxSession session;
    session.set_end_marker(kEndMarker);
    ASSERT_TRUE(session.start(way.columns, way.rows, prepare(session, way)));

    // Rows without steps end by themselves and may never show a menu, so waiting for it would fail
    // them. For the others, keys must wait until the terminal is raw and the menu is painted.
    if (!way.steps.empty()) {
        ASSERT_TRUE(eventually([&] { return session.raw(); }) && session.shows(kMenuText)) << session.screen();
    }
    for (const Step& step : way.steps) {
        if (step.kind == Step::keys) session.send_keys(step.text);
        if (step.kind == Step::wait_for) {
            ASSERT_TRUE(session.shows(step.text)) << session.screen();
        }
        if (step.kind == Step::signal) {
            ASSERT_EQ(kill(session.pid(), step.signal_number), 0);
        }
    }
    ASSERT_TRUE(session.ended()) << session.screen();
    ASSERT_TRUE(session.shows(kEndMarker)) << session.screen();

    EXPECT_EQ(session.status(), way.status);
    EXPECT_TRUE(session.modes_unchanged())
        << "before: " << file_text(session.path("before")) << "after:  " << file_text(session.path("after"));
    EXPECT_TRUE(session.cursor_visible());
    EXPECT_NE(session.screen().find(way.fragment), std::string::npos) << session.screen();
    // The trace is expected to hold one line for each start of the imaging program.
    EXPECT_EQ(line_count(file_text(session.path("trace"))), std::size_t(way.runs));
    if (way.slow_tool) {
        const pid_t child = std::atoi(file_text(session.path("child")).c_str());
        // A missing number reads as 0, and kill on pid 0 would address the test's own process
        // group, so the test stops here.
        ASSERT_GT(child, 0);
        EXPECT_TRUE(process_gone(child)) << "the imaging program outlived velnosta";
    }

    const std::string capture = session.screen_with_escapes();
    const std::size_t marker = capture.find(kEndMarker);
    ASSERT_NE(marker, std::string::npos) << capture;
    EXPECT_TRUE(default_rendition_at(capture, marker)) << "the shell's output resumes in the program's colours";
    // Blanks and line ends are what an untouched rest of the screen gives; other characters would
    // be output after the end.
    const std::string after = without_escapes(capture.substr(marker + std::string(kEndMarker).size()));
    EXPECT_EQ(after.find_first_not_of(" \n"), std::string::npos) << "output after the program ended: " << after;
    // Row 1 stands for a screen that was cleared on the way out.
    if (way.marker_row == 1) {
        // Trailing blanks kept (-N): their background is what would show.
        const std::string cleared = session.pane("-e -N");
        EXPECT_EQ(cleared.find("40m"), std::string::npos) << "a cleared screen leaves its black background behind";
    }
    if (way.marker_row != 0) {
        // Line ends before the marker plus 1 give its row: after Ctrl-C in the menu 17 of them put
        // it on row 18.
        EXPECT_EQ(line_count(capture.substr(0, marker)) + 1, std::size_t(way.marker_row)) << session.screen();
    }
}

// The row's name becomes the last part of the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, WaysOut, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOut>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velnosta
