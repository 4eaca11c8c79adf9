// The real program in tmux, as a user sees it: the menu screen, its keys, and
// the write journeys from Enter to the end, checked on the pane and in the
// trace that the stand-in imaging programs of examples/bin leave.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

// One character cell of a `capture-pane -e` line: its text, foreground colour
// number (-1 for the terminal's default) and whether it is reversed.
struct Cell {
    std::string text;
    int colour = -1;
    bool reversed = false;
};

// The cells of a `capture-pane -e` line; what a line sets stays in force on
// the lines after it, so the pen goes from one line to the next.
std::vector<Cell> cells_of(const std::string& line, Rendition& pen) {
    std::vector<Cell> cells;
    walk_capture(line, pen, [&](std::string_view text) {
        for (std::size_t at = 0; at < text.size();) {
            const auto lead = static_cast<unsigned char>(text[at]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            cells.push_back({std::string(text.substr(at, length)), pen.foreground, pen.reversed()});
            at += length;
        }
    });
    return cells;
}

// The cells that show `text` on a row, empty when the row does not show it.
std::vector<Cell> cells_showing(const std::vector<Cell>& row, const std::string& text) {
    for (std::size_t first = 0; first < row.size(); ++first) {
        std::string shown;
        std::size_t last = first;
        while (last < row.size() && shown.size() < text.size()) shown += row[last++].text;
        if (shown == text) return {row.begin() + long(first), row.begin() + long(last)};
    }
    return {};
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class Journey : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }

    // Starts the program in an 80 x 25 pane of a fresh session, in the session's
    // directory: the example configuration with `settings` added, the drives a:
    // and b: backed by empty files (ready), the stand-ins on PATH (after
    // `first_on_path`, when given) and a trace file. Waits for the menu.
    bool start(TmuxSession& session, const std::vector<std::string>& settings, const std::string& arguments,
               const std::string& first_on_path = "") {
        std::string configuration = velnosta::testing::example_configuration_at_start_values(kSource);
        for (const std::string& setting : settings) configuration += setting + "\n";
        std::ofstream(session.path("VELNOSTA.CFG")) << configuration;
        std::ofstream(session.path("a.img")) << "";
        std::ofstream(session.path("b.img")) << "";
        std::string path = kSource + "/examples/bin";
        if (!first_on_path.empty()) path = first_on_path + ":" + path;
        const std::string line =
            "env TERM=xterm-256color PATH=" + shell_word(path) +
            ":\"$PATH\" VELNOSTA_TRACE=" + shell_word(session.path("trace")) +
            " VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("a.img") + ",b:91=" + session.path("b.img")) + " " +
            shell_word(kBinary) + " " + arguments;
        return session.start(80, 25, line) && eventually([&] { return session.raw(); }) &&
               pane_shows(session, "Floppy Disk Drive b:");
    }

    // Rows `first` to `last` of the pane, counted from 1.
    static std::vector<std::string> rows(TmuxSession& session, int first, int last, const std::string& options = "") {
        std::vector<std::string> lines = lines_of(session.pane(options));
        lines.resize(std::size_t(std::max(last, int(lines.size()))));
        return {lines.begin() + first - 1, lines.begin() + last};
    }
    static std::string row(TmuxSession& session, int number) { return rows(session, number, number)[0]; }
    static std::vector<Cell> row_cells(TmuxSession& session, int number) {
        Rendition pen;
        std::vector<Cell> cells;
        for (const std::string& line : rows(session, 1, number, "-e")) cells = cells_of(line, pen);
        return cells;
    }

    static bool pane_shows(TmuxSession& session, const std::string& text) {
        return eventually([&] { return session.pane().find(text) != std::string::npos; });
    }
    // Nothing of the program is left on the pane.
    static bool pane_blank(TmuxSession& session) {
        return eventually([&] {
            for (const std::string& line : lines_of(session.pane())) {
                if (line.rfind("Pane is dead", 0) == 0) continue;  // tmux's own note once the shell has ended
                if (line.find_first_not_of(' ') != std::string::npos) return false;
            }
            return true;
        });
    }

    // The pane's lines that are not blank, once the shell has printed its end marker.
    static std::vector<std::string> lines_left(TmuxSession& session) {
        std::vector<std::string> left;
        if (!session.shows("[ended]")) return left;
        for (std::string line : lines_of(session.pane()))
            if (line.find_first_not_of(' ') != std::string::npos)
                left.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        return left;
    }

    // The label of drive row `drive` ("a:") in the colour `colour` (-1: any) and reversed or not.
    static bool label_looks(TmuxSession& session, int row_number, const std::string& drive, int colour, bool reversed) {
        return eventually([&] {
            const std::vector<Cell> label =
                cells_showing(row_cells(session, row_number), "  Floppy Disk Drive " + drive + "  ");
            return !label.empty() && std::all_of(label.begin(), label.end(), [&](const Cell& cell) {
                return (colour < 0 || cell.colour == colour) && cell.reversed == reversed;
            });
        });
    }
};

constexpr int kCyan = 5;
constexpr int kYellow = 6;
constexpr int kWhite = 7;
// SGR numbers the colours red-green-blue, the PC-98 blue-red-green.
int sgr(int pc98_colour) { return ((pc98_colour & 1) << 2) | ((pc98_colour & 4) >> 1) | ((pc98_colour & 2) >> 1); }

TEST_F(Journey, TheTypicalStartShowsTheMenu) {
    TmuxSession session;
    ASSERT_TRUE(start(session, {"dcp=2"}, "GAME.DCP"));
    EXPECT_TRUE(eventually([&] { return rows(session, 1, 13) == typical_dcp_menu(); })) << joined(rows(session, 1, 13));
    EXPECT_EQ(joined(rows(session, 14, 24)), std::string(11, '\n')) << "nothing under the menu";
    // But row 25, the host's line on the highlighted drive.
    EXPECT_TRUE(eventually([&] {
        return pane_row(session, 25) == "a: drive file " + session.path("a.img") + ", empty";
    })) << pane_row(session, 25);
}

struct HighlightCase {
    const char* name;
    std::vector<std::string> settings;
    int colour;     // SGR colour number of the highlighted label, -1 for the console style
    bool reversed;  // the highlighted label is reversed
};

void PrintTo(const HighlightCase& style, std::ostream* out) { *out << style.name; }

class HighlightStyle : public Journey, public ::testing::WithParamInterface<HighlightCase> {};

TEST_P(HighlightStyle, OnlyTheCursorRowIsHighlighted) {
    const HighlightCase& style = GetParam();
    TmuxSession session;
    std::vector<std::string> settings = {"dcp=2"};
    settings.insert(settings.end(), style.settings.begin(), style.settings.end());
    ASSERT_TRUE(start(session, settings, "GAME.DCP"));
    EXPECT_TRUE(label_looks(session, 5, "a:", style.colour, style.reversed)) << session.pane("-e");
    EXPECT_TRUE(label_looks(session, 6, "b:", sgr(kWhite), false)) << session.pane("-e");

    session.send_keys("Down");
    EXPECT_TRUE(label_looks(session, 6, "b:", style.colour, style.reversed)) << session.pane("-e");
    EXPECT_TRUE(label_looks(session, 5, "a:", sgr(kWhite), false)) << session.pane("-e");
}

INSTANTIATE_TEST_SUITE_P(Menu, HighlightStyle,
                         ::testing::Values(HighlightCase{"DirectVideoCyan", {}, sgr(kCyan), false},
                                           HighlightCase{"DirectVideoColour6", {"color=6"}, sgr(kYellow), false},
                                           HighlightCase{"ConsoleReversed", {"cursor=0"}, -1, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Journey, MenuKeysMoveToggleIgnoreAndQuit) {
    TmuxSession session;
    ASSERT_TRUE(start(session, {"dcp=2"}, "GAME.DCP"));
    ASSERT_TRUE(eventually([&] { return rows(session, 1, 13) == typical_dcp_menu(); })) << joined(rows(session, 1, 13));

    session.send_keys("Down");
    ASSERT_TRUE(label_looks(session, 6, "b:", sgr(kCyan), false)) << session.pane("-e");
    EXPECT_TRUE(label_looks(session, 5, "a:", sgr(kWhite), false));
    const std::vector<std::string> before = rows(session, 1, 25);

    // "x" is no DCP letter: pressed before "t", only t's row changes.
    session.send_keys("x t");
    const std::string t_off = "                              t[off] :終了時に使用時間を表示する";
    ASSERT_TRUE(row_is(session, 11, t_off)) << session.pane();
    std::vector<std::string> expected = before;
    expected[10] = t_off;
    EXPECT_EQ(joined(rows(session, 1, 25)), joined(expected));
    EXPECT_TRUE(label_looks(session, 6, "b:", sgr(kCyan), false)) << "the highlight stays";

    session.send_keys("t");
    EXPECT_TRUE(row_is(session, 11, before[10]));
    EXPECT_EQ(joined(rows(session, 1, 25)), joined(before));

    session.send_keys("q");
    ASSERT_TRUE(session.ended());
    EXPECT_EQ(session.status(), 1);
    EXPECT_TRUE(session.modes_unchanged());
    EXPECT_TRUE(pane_blank(session)) << session.pane();
    EXPECT_EQ(file_text(session.path("trace")), "") << "nothing was written";
}

TEST_F(Journey, TheTypicalRunWritesTheMarkedDrive) {
    TmuxSession session;
    session.set_end_marker("[ended]");
    ASSERT_TRUE(start(session, {"dcp=2"}, "GAME.DCP"));
    session.send_keys("Space");
    ASSERT_TRUE(pane_shows(session, " *Floppy Disk Drive a:  "));
    ASSERT_TRUE(label_looks(session, 6, "b:", sgr(kCyan), false)) << "space moved the highlight on";
    session.send_keys("Enter");
    ASSERT_TRUE(session.ended());
    EXPECT_EQ(file_text(session.path("trace")), "dcp -t -e -b GAME.DCP a:\n");
    EXPECT_EQ(session.status(), 0) << "the write succeeded";
    EXPECT_TRUE(session.modes_unchanged());
    // The screen cleared, with what became of the write on it.
    EXPECT_EQ(lines_left(session), (std::vector<std::string>{"velnosta: GAME.DCP to a: done (exit status 0)",
                                                             "velnosta: 1 written (0 verified), 0 failed", "[ended]"}))
        << session.pane();
}

struct BatchCase {
    const char* name;
    std::vector<std::string> settings;
    bool prompts;  // or else the batch is refused: without a prompt, a: and b: would each take files one over another
};

void PrintTo(const BatchCase& batch, std::ostream* out) { *out << batch.name; }

class FiveFilesOverTwoDrives : public Journey, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(FiveFilesOverTwoDrives, DealsTheFilesInTurn) {
    const BatchCase& batch = GetParam();
    TmuxSession session;
    session.set_end_marker("[ended]");
    ASSERT_TRUE(start(session, batch.settings, "A.HDM B.HDM C.HDM D.HDM E.HDM"));
    ASSERT_TRUE(pane_shows(session, "ZOLKA FILE:[A.HDM (他ﾌｧｲﾙ 4 個)]")) << session.pane();
    session.send_keys("Space Space");
    ASSERT_TRUE(pane_shows(session, " *Floppy Disk Drive b:  ")) << session.pane();
    session.send_keys("Enter");

    if (!batch.prompts) {
        // The several-files refusal, and the menu stays until the user quits.
        ASSERT_TRUE(row_is(session, 17, "１ドライブで複数ファイル指定されています")) << session.pane();
        EXPECT_EQ(row(session, 18), "[毎回ｷｰ入力待ち]をon にするか、VELNOSTA.CFG に -kw=on として下さい");
        EXPECT_TRUE(pane_shows(session, " *Floppy Disk Drive b:  ")) << session.pane();
        session.send_keys("q");
        ASSERT_TRUE(session.ended()) << session.pane();
        EXPECT_EQ(file_text(session.path("trace")), "") << "nothing was written";
        EXPECT_EQ(session.status(), 1);
        EXPECT_TRUE(session.modes_unchanged());
        return;
    }
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"A.HDM", "a:"}, {"B.HDM", "b:"}, {"C.HDM", "a:"}, {"D.HDM", "b:"}, {"E.HDM", "a:"}};
    for (std::size_t k = 1; k <= writes.size(); ++k) {
        const auto& [file, drive] = writes[k - 1];
        const std::string prompt = "ﾄﾞﾗｲﾌﾞ " + drive + " に " + file + " [" + std::to_string(k) + "/5] を書き込みます";
        ASSERT_TRUE(row_is(session, 14, prompt)) << session.pane();
        EXPECT_EQ(row(session, 15), "何かキーを押して下さい(ESCで終了)");
        EXPECT_EQ(lines_of(file_text(session.path("trace"))).size(), k - 1) << "nothing runs before the key";
        session.send_keys("k");
    }
    ASSERT_TRUE(session.ended()) << session.pane();
    std::string expected;
    for (const auto& [file, drive] : writes) expected += "zolka /fd /f " + file + " " + drive + "\n";
    EXPECT_EQ(file_text(session.path("trace")), expected);
    EXPECT_EQ(session.status(), 0) << "every write succeeded";
    EXPECT_TRUE(session.modes_unchanged());
    // Which drive took which file, each write in turn.
    std::vector<std::string> left;
    for (const auto& [file, drive] : writes)
        left.push_back("velnosta: " + file + " to " + drive + " done (exit status 0)");
    left.insert(left.end(), {"velnosta: 5 written (0 verified), 0 failed", "[ended]"});
    EXPECT_EQ(lines_left(session), left) << session.pane();
}

INSTANTIATE_TEST_SUITE_P(Journey, FiveFilesOverTwoDrives,
                         ::testing::Values(BatchCase{"KeyWaitNotSet", {}, false},
                                           BatchCase{"KeyWaitOff", {"-kw=off"}, false},
                                           BatchCase{"KeyWaitOn", {"-kw=on"}, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Journey, ListFileNamesReachTheImagingProgramUnchanged) {
    TmuxSession session;
    // Each name stops at a blank and each line piece after 14 characters, so
    // the second line's name is "$(touch".
    std::ofstream(session.path("GAMES.LST")) << "*x;touch pwned\n"
                                                "*$(touch pwned2)\n"
                                                "*normal.hdm\n"
                                                "*>pwned3\n"
                                                "*`>pwned4`\n"
                                                "*a&&>pwned5\n";
    ASSERT_TRUE(start(session, {"-kw=on"}, "GAMES.LST"));
    ASSERT_TRUE(pane_shows(session, "FILE:[x;touch (他ﾌｧｲﾙ 5 個)]")) << session.pane();
    session.send_keys("Enter");
    ASSERT_TRUE(answer_prompts(session, 6)) << session.pane();
    ASSERT_TRUE(session.ended()) << session.pane();

    EXPECT_EQ(file_text(session.path("trace")),
              "zolka /fd /f x;touch a:\n"
              "zolka /fd /f $(touch a:\n"
              "zolka /fd /f normal.hdm a:\n"
              "zolka /fd /f >pwned3 a:\n"
              "zolka /fd /f `>pwned4` a:\n"
              "zolka /fd /f a&&>pwned5 a:\n");
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(session.directory()))
        files.insert(entry.path().filename().string());
    const std::set<std::string> expected = {"GAMES.LST", "VELNOSTA.CFG", "a.img",  "after",     "b.img", "before",
                                            "pid",       "run.sh",       "status", "tmux.conf", "trace"};
    EXPECT_EQ(files, expected) << "no command but the imaging program ran";
    for (const char* name : {"pwned", "pwned2", "pwned3", "pwned4", "pwned5", "a:"})
        EXPECT_FALSE(std::filesystem::exists(name)) << name << " in the test's own directory";
    EXPECT_EQ(session.status(), 0);
    EXPECT_TRUE(session.modes_unchanged());
}

TEST_F(Journey, DetailedDisplayShowsTheStatusLineAndTheProgramsOutput) {
    TmuxSession session;
    // A slow ZOLKA that prints two lines, makes a file "writing" and waits
    // for the test's file GO, then scrolls the whole screen.
    std::filesystem::create_directory(session.path("slow"));
    std::ofstream(session.path("slow/zolka"))
        << "#!/bin/sh\n"
           "echo \"slow zolka $*\"\n"
           "echo second line\n"
           ": > "
        << shell_word(session.path("writing")) << "\n"
        << wait_for_gate(session.path("GO")) << "i=0; while [ $i -lt 30 ]; do echo scroll $i; i=$((i + 1)); done\n";
    std::filesystem::permissions(session.path("slow/zolka"), std::filesystem::perms::owner_all);
    ASSERT_TRUE(start(session, {"sho=on", "-kw=on"}, "A.HDM B.HDM", session.path("slow")));
    session.send_keys("Enter");
    ASSERT_TRUE(row_is(session, 14, "ﾄﾞﾗｲﾌﾞ a: に A.HDM [1/2] を書き込みます")) << session.pane();
    const std::vector<std::string> menu = rows(session, 1, 12);
    EXPECT_NE(menu[4].find(" *Floppy Disk Drive a:  "), std::string::npos) << "Enter marked the cursor's drive";

    session.send_keys("k");
    ASSERT_TRUE(session.made("writing")) << session.pane();
    ASSERT_TRUE(row_is(session, 15, "second line")) << session.pane();
    EXPECT_EQ(row(session, 13), "(現在 A.HDM [1/2] を ﾄﾞﾗｲﾌﾞ a: に書き込み中)");
    EXPECT_EQ(row(session, 14), "slow zolka /fd /f A.HDM a:");
    EXPECT_EQ(rows(session, 1, 12), menu) << "the menu stays while the program runs";
    std::ofstream(session.path("GO")) << "";

    ASSERT_TRUE(eventually([&] { return row(session, 14) == "ﾄﾞﾗｲﾌﾞ a: に B.HDM [2/2] を書き込みます"; },
                           std::chrono::seconds(8)))
        << session.pane();
    EXPECT_EQ(joined(rows(session, 1, 12)), joined(menu)) << "repainted after the program scrolled it away";
    EXPECT_EQ(row(session, 13), "");
    // A taller pane brings back lines the program scrolled into the history,
    // above the screen: the repaint after the resize puts the menu on top again.
    session.resize(80, 30);
    EXPECT_TRUE(eventually([&] { return joined(rows(session, 1, 12)) == joined(menu); })) << session.pane();
    session.send_keys("Escape");
    ASSERT_TRUE(session.ended());
    EXPECT_EQ(session.status(), 1);
    EXPECT_TRUE(session.modes_unchanged());
    // (Once the shell has ended, tmux's note under the last row may scroll the pane by one.)
    const std::string shown = session.screen();
    EXPECT_NE(shown.find("ﾄﾞﾗｲﾌﾞ a: に B.HDM [2/2] を書き込みます\n何かキーを押して下さい(ESCで終了)\n"),
              std::string::npos)
        << "ESC leaves the prompt on screen";
    // The exit routine gives the user-defined glyphs back, and the frame's
    // corners, drawn with them, show what they held before: nothing.
    EXPECT_NE(shown.find("  ──────────────────────  "), std::string::npos) << shown;
    for (const char* corner : {"╭", "╮", "╰", "╯"}) EXPECT_EQ(shown.find(corner), std::string::npos) << shown;
}

}  // namespace
}  // namespace velnosta::e2e
