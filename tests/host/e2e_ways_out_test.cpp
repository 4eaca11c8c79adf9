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

#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

constexpr const char* kEndMarker = "<velnosta-ended>";
constexpr const char* kSlowToolText = "writing slowly";
// The shell's line starts below the lowest row of the last screen that is
// not blank: below DCP's menu, whose last option stands on row 13 (ZOLKA's
// on row 8), the break message on row 17, the key-wait prompt on rows 14
// and 15. Where a signal ended the program, the shell says so there, and
// goes on below.
constexpr int kBelowTheMenu = 14;
constexpr int kBelowZolkasMenu = 9;
constexpr int kBelowTheBreakMessage = 18;
constexpr int kBelowThePrompt = 16;
constexpr int kShellsWordOnTheSignal = kBelowTheMenu + 1;
// A signal while the imaging program writes: its end is told below the
// screen, a line for the write and the tally, before the shell's word.
constexpr const char* kBrokenOffWhileWriting = "velnosta: broken off at file 1 of 1: 0 written (0 verified), 1 failed";
constexpr int kShellsWordAfterTwoLines = kShellsWordOnTheSignal + 2;

// One thing done to the running program, in order.
struct Step {
    enum Kind { keys, wait_for, signal } kind;
    std::string text;  // tmux key names, or the text the pane is to show
    int signal_number = 0;
};
Step keys(std::string names) { return {Step::keys, std::move(names)}; }
Step wait_for(std::string text) { return {Step::wait_for, std::move(text)}; }
Step send(int signal_number) { return {Step::signal, "", signal_number}; }

struct WayOut {
    const char* name;
    std::string arguments = "GAME.DCP";  // after the program's name, as shell words
    std::string configuration{};         // lines after the example's; "-" for no file at all
    std::string drives{};                // VELNOSTA_DRIVES; "" keeps a: and b:, "-" sets it empty
    std::vector<Step> steps{};           // none: the program ends by itself
    int status = 1;
    std::string fragment{};  // the pane shows it once the program has ended
    bool refusal = false;    // the fragment is on standard error (sent to a file), not on the pane
    int marker_row = 0;      // where the shell's output resumes; 0 anywhere
    int runs = 0;            // imaging programs started
    bool slow_tool = false;  // the imaging program waits until it is killed
    int columns = 100;
    int rows = 30;
};

// A program built with AddressSanitizer leaves SIGSEGV to the sanitizer,
// which reports it and aborts.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerTakesSegv = true;
#elif defined(__has_feature)
constexpr bool kSanitizerTakesSegv = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizerTakesSegv = false;
#endif

// Failures name the way out, not its bytes.
void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

const WayOut kWaysOut[] = {
    {.name = "NoArgument", .arguments = "", .fragment = "use:velnosta.exe [Floppy Image file] [file...]"},
    {.name = "ConfigurationMissing",
     .configuration = "-",
     .fragment = "Can't find 'VELNOSTA.CFG' file",
     .refusal = true},
    {.name = "ListFileMissing", .arguments = "NONE.LST", .fragment = "Can't find 'NONE.LST' file", .refusal = true},
    {.name = "NoDrive", .drives = "-", .fragment = "no floppy or FD RAM-disk drive found", .refusal = true},
    {.name = "BadDriveList", .drives = "a:9x", .fragment = "VELNOSTA_DRIVES: bad entry 'a:9x'", .refusal = true},
    {.name = "TerminalTooSmall",
     .fragment = "the terminal is 70 x 20; it needs at least 80 x 24",
     .refusal = true,
     .columns = 70,
     .rows = 20},
    {.name = "NotATerminal",
     .arguments = "GAME.DCP < /dev/null",
     .fragment = "velnosta: standard input is not a terminal",
     .refusal = true},
    {.name = "CtrlCInTheMenu",
     .steps = {keys("C-c")},
     .fragment = "強制終了します",
     .marker_row = kBelowTheBreakMessage},
    // Rows 18 to 25 are blank: a terminal of 25 rows does not scroll, and the banner stays.
    {.name = "CtrlCInTheMenuOnTwentyFiveRows",
     .steps = {keys("C-c")},
     .fragment = kBanner,
     .marker_row = kBelowTheBreakMessage,
     .rows = 25},
    {.name = "CtrlCInThePreferences",
     .steps = {keys("Right"), wait_for("毎回ｷｰ入力待ち"), keys("C-c")},
     .fragment = "強制終了します",
     .marker_row = kBelowTheBreakMessage},
    {.name = "EscapeInTheMenu", .steps = {keys("Escape")}, .marker_row = 1},
    {.name = "LowerQInTheMenu", .steps = {keys("q")}, .marker_row = 1},
    {.name = "UpperQInTheMenu", .steps = {keys("Q")}, .marker_row = 1},
    {.name = "EscapeAtTheKeyWaitPrompt",
     .configuration = "-kw=on\n",
     .steps = {keys("Space Enter"), wait_for("(ESCで終了)"), keys("Escape")},
     .fragment = "何かキーを押して下さい(ESCで終了)",
     .marker_row = kBelowThePrompt},
    // The cleared screen keeps only the summary of the writes, on row 1.
    {.name = "EndOfASingleWrite",
     .steps = {keys("Enter")},
     .status = 0,
     .fragment = "velnosta: 1 written (0 verified), 0 failed",
     .marker_row = 2,
     .runs = 1},
    {.name = "EndOfABatch",
     .arguments = "GAME.DCP SECOND.DCP",
     .steps = {keys("Space Space Enter")},
     .status = 0,
     .fragment = "velnosta: 2 written (0 verified), 0 failed",
     .marker_row = 2,
     .runs = 2},
    {.name = "EndOfAnEmptyBatch",
     .arguments = "EMPTY.LST",
     .steps = {keys("Enter")},
     .fragment = kMenuText,
     .marker_row = kBelowZolkasMenu},
    {.name = "SigtermInTheMenu",
     .steps = {send(SIGTERM)},
     .status = 128 + SIGTERM,
     .fragment = kMenuText,
     .marker_row = kShellsWordOnTheSignal},
    {.name = "SighupInTheMenu",
     .steps = {send(SIGHUP)},
     .status = 128 + SIGHUP,
     .fragment = kMenuText,
     .marker_row = kShellsWordOnTheSignal},
    {.name = "SigquitInTheMenu",
     .steps = {send(SIGQUIT)},
     .status = 128 + SIGQUIT,
     .fragment = kMenuText,
     .marker_row = kShellsWordOnTheSignal},
    // A crash signal sent from outside: the terminal is given back before the
    // program dies of it (no core file: the script sets ulimit -c 0).
    {.name = "SigsegvInTheMenu",
     .steps = {send(SIGSEGV)},
     .status = 128 + SIGSEGV,
     .fragment = kMenuText,
     .marker_row = kShellsWordOnTheSignal},
    {.name = "SigabrtInTheMenu",
     .steps = {send(SIGABRT)},
     .status = 128 + SIGABRT,
     .fragment = kMenuText,
     .marker_row = kShellsWordOnTheSignal},
    {.name = "SigtermWhileWriting",
     .steps = {keys("Enter"), wait_for(kSlowToolText), send(SIGTERM)},
     .status = 128 + SIGTERM,
     .fragment = kBrokenOffWhileWriting,
     .marker_row = kShellsWordAfterTwoLines,
     .runs = 1,
     .slow_tool = true},
    {.name = "SighupWhileWriting",
     .steps = {keys("Enter"), wait_for(kSlowToolText), send(SIGHUP)},
     .status = 128 + SIGHUP,
     .fragment = kBrokenOffWhileWriting,
     .marker_row = kShellsWordAfterTwoLines,
     .runs = 1,
     .slow_tool = true},
    {.name = "SigquitWhileWriting",
     .steps = {keys("Enter"), wait_for(kSlowToolText), send(SIGQUIT)},
     .status = 128 + SIGQUIT,
     .fragment = kBrokenOffWhileWriting,
     .marker_row = kShellsWordAfterTwoLines,
     .runs = 1,
     .slow_tool = true},
    // A crash while a command runs ends the command too.
    {.name = "SigsegvWhileWriting",
     .steps = {keys("Enter"), wait_for(kSlowToolText), send(SIGSEGV)},
     .status = 128 + SIGSEGV,
     .fragment = kSlowToolText,
     .runs = 1,
     .slow_tool = true},
    {.name = "SigabrtWhileWriting",
     .steps = {keys("Enter"), wait_for(kSlowToolText), send(SIGABRT)},
     .status = 128 + SIGABRT,
     .fragment = kSlowToolText,
     .runs = 1,
     .slow_tool = true},
};

// Whether the colours and attributes in force at `end` of a `capture-pane -e`
// capture are the terminal's defaults.
bool default_rendition_at(const std::string& capture, std::size_t end) {
    Rendition rendition;
    walk_capture(std::string_view(capture).substr(0, end), rendition, [](std::string_view) {});
    return rendition.is_default();
}

std::size_t line_count(const std::string& text) {
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

// Whether the process has ended (a zombie counts as ended).
bool process_gone(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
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
        const std::string source = kSource;
        if (way.configuration != "-")
            std::ofstream(session.path("VELNOSTA.CFG"))
                << velnosta::testing::example_configuration_at_start_values(source) << "dcp=2\n"
                << way.configuration;
        for (const char* name : {"GAME.DCP", "SECOND.DCP", "a.img", "b.img"}) std::ofstream(session.path(name)) << "";
        std::ofstream(session.path("EMPTY.LST")) << "a list without names\n";
        std::string path = source + "/examples/bin:$PATH";
        if (way.slow_tool) {
            mkdir(session.path("slow").c_str(), 0755);
            std::ofstream(session.path("slow/dcp"))
                << "#!/bin/sh\necho \"$*\" >> \"$VELNOSTA_TRACE\"\necho $$ > " << shell_word(session.path("child"))
                << "\necho " << kSlowToolText << "\nexec sleep 30\n";
            chmod(session.path("slow/dcp").c_str(), 0755);
            path = session.path("slow") + ":" + path;
        }
        std::string drives = "a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img");
        if (way.drives == "-") {
            drives.clear();
        } else if (!way.drives.empty()) {
            drives = way.drives;
        }
        // HOME, XDG_CONFIG_DIRS and no XDG_CONFIG_HOME: no configuration file of this machine is found.
        return "env -u XDG_CONFIG_HOME HOME=" + shell_word(session.directory()) +
               " XDG_CONFIG_DIRS=" + shell_word(session.path("system")) + " PATH=\"" + path +
               "\" VELNOSTA_TRACE=" + shell_word(session.path("trace")) + " VELNOSTA_DRIVES=" + shell_word(drives) +
               " " + shell_word(kBinary) + (way.arguments.empty() ? "" : " " + way.arguments) +
               (way.refusal ? " 2> " + shell_word(session.path("err")) : "");
    }
};

TEST_P(WaysOut, GivesTheTerminalBack) {
    const WayOut& way = GetParam();
    for (const Step& step : way.steps)
        if (step.kind == Step::signal && step.signal_number == SIGSEGV && kSanitizerTakesSegv)
            GTEST_SKIP() << "in this build AddressSanitizer takes SIGSEGV and aborts the program itself";
    TmuxSession session;
    session.set_end_marker(kEndMarker);
    ASSERT_TRUE(session.start(way.columns, way.rows, prepare(session, way)));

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
    if (way.refusal) {
        // Standard error: 2>/dev/null would hide it.
        EXPECT_NE(file_text(session.path("err")).find(way.fragment), std::string::npos)
            << file_text(session.path("err"));
        EXPECT_EQ(session.screen().find(way.fragment), std::string::npos) << session.screen();
    } else {
        EXPECT_NE(session.screen().find(way.fragment), std::string::npos) << session.screen();
    }
    EXPECT_EQ(line_count(file_text(session.path("trace"))), std::size_t(way.runs));
    if (way.slow_tool) {
        const pid_t child = std::atoi(file_text(session.path("child")).c_str());
        ASSERT_GT(child, 0);
        EXPECT_TRUE(process_gone(child)) << "the imaging program outlived velnosta";
    }

    const std::string capture = session.screen_with_escapes();
    const std::size_t marker = capture.find(kEndMarker);
    ASSERT_NE(marker, std::string::npos) << capture;
    EXPECT_TRUE(default_rendition_at(capture, marker)) << "the shell's output resumes in the program's colours";
    const std::string after = capture_text(capture.substr(marker + std::string(kEndMarker).size()));
    EXPECT_EQ(after.find_first_not_of(" \n"), std::string::npos) << "output after the program ended: " << after;
    if (way.marker_row == 1 || (way.marker_row == 2 && way.runs > 0)) {
        // Trailing blanks kept (-N): their background is what would show.
        const std::string cleared = session.pane("-e -N");
        EXPECT_EQ(cleared.find("40m"), std::string::npos) << "a cleared screen leaves its black background behind";
    }
    if (way.marker_row != 0) {
        EXPECT_EQ(line_count(capture.substr(0, marker)) + 1, std::size_t(way.marker_row)) << session.screen();
        // In column 1: nothing shown before it on its row.
        const std::size_t line_start = capture.rfind('\n', marker);
        const std::size_t from = line_start == std::string::npos ? 0 : line_start + 1;
        EXPECT_EQ(capture_text(capture.substr(from, marker - from)), "") << session.screen();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WaysOut, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOut>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velnosta::e2e
