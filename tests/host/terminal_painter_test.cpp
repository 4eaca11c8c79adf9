// The painter's frames: what a terminal receives for a screen and for a change.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "host/terminal_painter.h"
#include "platform/console_output.h"
#include "platform/text_screen.h"

namespace velnosta {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

struct Painted {
    TextScreen screen;
    ConsoleOutput output;
    TerminalPainter painter;

    explicit Painted(const char* codeset = "UTF-8") : painter(codeset) { screen.cursor_hidden = true; }
    void print(const std::string& sjis) { output.write(screen, sjis); }
    std::string frame() { return painter.frame(screen); }
};

TEST(TerminalPainter, FirstFramePaintsEveryCellOnBlack) {
    Painted p;
    p.print("\x1B[1;1HA");
    p.print("\x1B[25;79HZ");  // not column 80: the console would scroll
    const std::string frame = p.frame();
    EXPECT_EQ(frame.rfind("\x1B[0m\x1B[H\x1B[2J", 0), 0u) << "starts from a cleared terminal";
    EXPECT_NE(frame.find("\x1B[0;37;40mA"), std::string::npos) << "white on an explicit black";
    EXPECT_NE(frame.find("Z"), std::string::npos);
    EXPECT_EQ(count(frame, " ") + 2, std::size_t(kScreenColumns * kScreenRows)) << "all the other cells, blank";
    EXPECT_EQ(count(frame, "\x1B[0;"), 1u) << "one colour for a screen of one colour";
    EXPECT_EQ(count(frame, ";1H"), 24u) << "cells follow one another; a move only at the start of rows 2 to 25";
}

TEST(TerminalPainter, AChangeSendsOnlyWhatChanged) {
    Painted p;
    p.frame();
    EXPECT_EQ(p.frame(), "") << "nothing changed, nothing sent";

    p.print("\x1B[5;10HX");
    EXPECT_EQ(p.frame(), "\x1B[5;10HX");

    p.print("\x1B[5;11HY");
    EXPECT_EQ(p.frame(), "Y") << "the cursor already stands at the next cell";

    p.print("\x1B[33m\x1B[7;3HQ\x1B[m");
    EXPECT_EQ(p.frame(), "\x1B[7;3H\x1B[0;33;40mQ");
}

TEST(TerminalPainter, ColourCodesOnlyWhereTheColourChanges) {
    Painted p;
    p.frame();
    p.print("\x1B[3;1H\x1B[36mcyan\x1B[33myellow\x1B[36mcyan\x1B[m");
    const std::string frame = p.frame();
    EXPECT_EQ(frame, "\x1B[3;1H\x1B[0;36;40mcyan\x1B[0;33;40myellow\x1B[0;36;40mcyan");
}

TEST(TerminalPainter, PaletteReverseAndInvisibleCells) {
    struct Case {
        std::uint8_t attribute;
        const char* sgr;
    };
    using namespace text_attribute;
    const Case cases[] = {
        {with_colour(kBlack), "\x1B[0;30;40m"},
        {with_colour(kBlue), "\x1B[0;34;40m"},
        {with_colour(kRed), "\x1B[0;31;40m"},
        {with_colour(kMagenta), "\x1B[0;35;40m"},
        {with_colour(kGreen), "\x1B[0;32;40m"},
        {with_colour(kCyan), "\x1B[0;36;40m"},
        {with_colour(kYellow), "\x1B[0;33;40m"},
        {with_colour(kWhite), "\x1B[0;37;40m"},
        {std::uint8_t(with_colour(kWhite) | kReverse), "\x1B[0;37;40;7m"},
        {std::uint8_t(kColourMask | kReverse), "\x1B[0;30;40m"},  // invisible: a blank on black
    };
    for (const auto& c : cases) {
        Painted p;
        p.frame();
        p.painter.forget_terminal_state();
        p.screen.put_cell(2, 2, 'x', 0, c.attribute);
        const bool visible = c.attribute & kVisible;
        EXPECT_EQ(p.frame(), std::string("\x1B[2;2H") + c.sgr + (visible ? "x" : " ") + "\x1B[?25l")
            << int(c.attribute);
    }
}

TEST(TerminalPainter, WideCharacterSentOnce) {
    Painted p;
    p.frame();
    p.print("\x1B[4;1H\x8A\xBF\x8E\x9A!");  // 漢字!
    EXPECT_EQ(p.frame(), "\x1B[4;1H漢字!") << "each character once, the cursor moved by two";

    p.print("\x1B[4;3H\x89\xBC");  // 仮 over 字
    EXPECT_EQ(p.frame(), "\x1B[4;3H仮");

    p.print("\x1B[4;2Hab");  // the right half of 漢 and the left of 仮 overwritten
    const std::string frame = p.frame();
    EXPECT_EQ(frame, "\x1B[4;1H ab ") << "both broken characters blanked, the new text between";
}

TEST(TerminalPainter, RuledLinesAsBoxDrawingOrAscii) {
    const std::string box = "\x1B[6;1H\x86\x4F\x86\x43\x86\x53\x1B[7;1H\x86\x45";
    Painted utf8;
    utf8.frame();
    utf8.print(box);
    EXPECT_EQ(utf8.frame(), "\x1B[6;1H┌─┐\x1B[7;1H│");

    Painted ascii("ANSI_X3.4-1968");
    ascii.frame();
    ascii.print(box);
    ascii.print("\x1B[8;1H\x8A\xBF.");
    EXPECT_EQ(ascii.frame(), "\x1B[6;1H+-+\x1B[7;1H|\x1B[8;1H? .")
        << "a wide character it cannot show keeps two columns";
}

TEST(TerminalPainter, TextInTheLocalesEncoding) {
    Painted p("EUC-JP");
    p.frame();
    p.print("\x1B[1;1H\x8A\xBF");
    EXPECT_EQ(p.frame(), "\x1B[1;1H\xB4\xC1");
}

TEST(TerminalPainter, EveryCharacterTakesExactlyItsCellsOnTheTerminal) {
    // A ruled line (one cell), α (two cells, ambiguous width), ─ of JIS row 8
    // (two cells, ambiguous), ﾌ (one cell) and 漢 (two cells, wide everywhere).
    const std::string row = "\x1B[5;1H\x86\x43\x83\xBF\x84\x9F\xCC\x8A\xBF!";
    struct Case {
        const char* codeset;
        AmbiguousWidth ambiguous;
        std::string sent;
    };
    const Case cases[] = {
        // Narrow: the two-cell ambiguous characters padded.
        {"UTF-8", AmbiguousWidth::narrow, "─α ─ ﾌ漢!"},
        // Wide: the ruled line in its one-column form.
        {"UTF-8", AmbiguousWidth::wide, "-α─ﾌ漢!"},
        // Every double-byte character two columns: the ruled line's JIS form would be too.
        {"SHIFT_JIS", AmbiguousWidth::narrow, "-\x83\xBF\x84\x9F\xCC\x8A\xBF!"},
        // Half-width katakana two bytes, one column.
        {"EUC-JP", AmbiguousWidth::narrow, "-\xA6\xC1\xA8\xA1\x8E\xCC\xB4\xC1!"},
    };
    for (const auto& c : cases) {
        Painted p(c.codeset);
        p.painter.use_ambiguous_width(c.ambiguous);
        p.frame();
        p.print(row);
        EXPECT_EQ(p.frame(), "\x1B[5;1H" + c.sent) << c.codeset;
        p.print("\x1B[5;9H?");
        EXPECT_EQ(p.frame(), "\x1B[5;9H?") << c.codeset << ": the cursor is where the painter counted it";
    }
}

TEST(TerminalPainter, AChangedAmbiguousWidthPaintsEverythingAnew) {
    Painted p;
    p.print("\x1B[4;1H\x86\x43\x83\xBF");
    p.frame();
    p.painter.use_ambiguous_width(AmbiguousWidth::wide);
    const std::string frame = p.frame();
    EXPECT_EQ(frame.rfind("\x1B[0m\x1B[H\x1B[2J", 0), 0u);
    EXPECT_NE(frame.find("-α "), std::string::npos) << "made again for the new width, not repeated";
}

TEST(TerminalPainter, TheWidthQuestionComesWithTheFrameWhichPaintsOverIt) {
    Painted p;
    p.print("\x1B[2;1HAB\x1B[2;5HC\x1B[25;1HZ");
    p.painter.ask_ambiguous_width();
    EXPECT_TRUE(p.painter.width_question_pending());
    const std::string frame = p.frame();
    EXPECT_FALSE(p.painter.width_question_pending());
    EXPECT_EQ(frame.rfind("\x1B[0m\x1B[H\x1B[2J\x1B[2;1H─\x1B[6n", 0), 0u) << frame;
    EXPECT_NE(frame.find("\x1B[2;1HAB"), std::string::npos) << "row 2 painted over the box character";
    EXPECT_LT(frame.find("Z"), frame.size()) << "the whole frame in the same write";
    EXPECT_EQ(p.frame(), "");

    // Asked with the screen already shown: only the cells the box character covered again.
    p.painter.ask_ambiguous_width();
    EXPECT_EQ(p.frame(), "\x1B[2;1H─\x1B[6n\x1B[2;1HAB");
}

TEST(TerminalPainter, WithoutColourOnlyReverseVideo) {
    Painted p;
    p.painter.use_colour(false);
    p.print("\x1B[1;1HW\x1B[36mC\x1B[33mY\x1B[mW");
    TextPlanes& planes = p.screen.planes;
    planes.attributes[TextScreen::cell_offset(5, 1)] |= text_attribute::kReverse;  // a reversed white cell
    planes.characters[TextScreen::cell_offset(5, 1)] = 'R';
    const std::string frame = p.frame();
    EXPECT_EQ(frame.find(";40"), std::string::npos) << "no colour at all";
    EXPECT_NE(frame.find("\x1B[0mW\x1B[0;7mCY\x1B[0mW\x1B[0;7mR\x1B[0m "), std::string::npos)
        << "what colour marked, and what was reversed, in reverse video";
}

TEST(TerminalPainter, ModesLeftByAnotherProgramAreResetWithoutClearing) {
    Painted p;
    p.print("\x1B[24;1Hkept");
    p.frame();
    p.painter.reset_terminal_modes();
    const std::string frame = p.frame();
    EXPECT_EQ(frame.rfind("\x1B[?6l\x1B[r\x1B[4l\x1B(B\x0F\x1B>\x1B[?1l\x1B[?7h", 0), 0u) << frame;
    EXPECT_EQ(frame.find("\x1B[2J"), std::string::npos);
    EXPECT_EQ(frame.find("\x1B[K"), std::string::npos);
    EXPECT_EQ(p.frame(), "") << "once";
}

TEST(TerminalPainter, BellsAndTheCursor) {
    Painted p;
    p.frame();
    p.print("\a\a");
    EXPECT_EQ(p.frame(), "\a\a");
    EXPECT_EQ(p.frame(), "") << "a bell rings once";

    p.print("\x1B[>5l\x1B[10;20H");
    EXPECT_EQ(p.frame(), "\x1B[10;20H\x1B[?25h");
    p.print("\x1B[>5h");
    EXPECT_EQ(p.frame(), "\x1B[?25l");
}

TEST(TerminalPainter, AfterAChildRows1To23ArePaintedAgainAndRows24And25Kept) {
    Painted p;
    p.frame();
    p.print("\x1B[24;1Hstatus\x1B[25;1Hlast");
    p.painter.forget_terminal_state();
    p.painter.invalidate_rows(1, 23);
    p.painter.leave_rows_as_left(p.screen, 24, 25);
    const std::string frame = p.frame();
    EXPECT_EQ(frame.rfind("\x1B[1;1H\x1B[0;37;40m", 0), 0u);
    EXPECT_EQ(count(frame, " "), std::size_t(kScreenColumns * 23));
    EXPECT_EQ(frame.find("status"), std::string::npos);
    EXPECT_EQ(frame.find("\x1B[24;"), std::string::npos);
    EXPECT_NE(frame.find("\x1B[?25l"), std::string::npos) << "the cursor hidden again";
    EXPECT_TRUE(p.painter.row_left_as_is(25));
    EXPECT_FALSE(p.painter.row_left_as_is(23));
}

// What the child left on row 25 is none of the screen's: the words written
// there after it go out with every other cell of the row, blanks too, even
// when they are the words the row held before the child ran.
TEST(TerminalPainter, ARowWrittenAfterTheChildIsSentWhole) {
    struct Case {
        const char* what;
        const char* before;  // row 25 as the child started
        const char* after;   // what the program writes there once it has ended
    };
    const Case cases[] = {
        {"other words", "", "G.HDM to a: done"},
        {"the same words again", "G.HDM to a: done", "G.HDM to a: done"},
        {"the row cleared", "G.HDM to a: done", ""},
    };
    for (const Case& c : cases) {
        Painted p;
        p.print(std::string("\x1B[25;1H") + c.before);
        p.frame();
        // The child: the row now shows its output, which the screen never held.
        p.painter.forget_terminal_state();
        p.painter.invalidate_rows(1, 23);
        p.painter.leave_rows_as_left(p.screen, 24, 25);
        p.frame();
        p.print(std::string("\x1B[25;1H\x1B[K") + c.after);
        const std::string frame = p.frame();
        EXPECT_EQ(frame.rfind("\x1B[25;1H", 0), 0u) << c.what << ": " << frame;
        EXPECT_NE(frame.find(std::string(c.after) + std::string(kScreenColumns - std::strlen(c.after), ' ')),
                  std::string::npos)
            << c.what << ": " << frame;
        EXPECT_EQ(frame.find("\x1B[24;"), std::string::npos) << c.what << ": row 24 is still the child's";
        EXPECT_FALSE(p.painter.row_left_as_is(25)) << c.what;
        EXPECT_TRUE(p.painter.row_left_as_is(24)) << c.what;
        EXPECT_EQ(p.frame(), "") << c.what << ": sent once";
    }
}

TEST(TerminalPainter, ARowPaintedAgainIsSentWholeWithItsColoursAndWideCharacters) {
    Painted p;
    p.frame();
    p.print("\x1B[1;1H\x1B[36m\x8A\xBF\x1B[mab");  // 漢 in cyan, then ab
    p.frame();
    p.painter.forget_terminal_state();
    p.painter.invalidate_rows(1, 1);
    const std::string frame = p.frame();
    EXPECT_EQ(frame, "\x1B[1;1H\x1B[0;36;40m漢\x1B[0;37;40mab" + std::string(76, ' ') + "\x1B[?25l")
        << "the wide character once, both its columns counted";
}

TEST(TerminalPainter, NoticeForATooSmallTerminalThenAFullRepaint) {
    Painted p;
    p.frame();
    // 80 x 24 is enough but for a screen whose row 2 holds something.
    EXPECT_NE(p.painter.too_small_notice({80, 24}).find("needs a terminal of 80 x 25; this one is 80 x 24"),
              std::string::npos);
    const std::string notice = p.painter.too_small_notice({60, 20});
    EXPECT_NE(notice.find("needs a terminal of 80 x 24"), std::string::npos);
    EXPECT_NE(notice.find("60 x 20"), std::string::npos);
    EXPECT_LE(notice.size() - notice.rfind('J') - 1, 60u) << "fits on one line of the small terminal";
    EXPECT_EQ(count(p.frame(), " "), std::size_t(kScreenColumns * kScreenRows));
}

// Where each screen row stands on the terminal: in its place on 25 rows or
// more; on 24, row 2 left out and every row below it one higher.
TEST(RowMap, EachScreenRowOnTerminalsOf24And25Rows) {
    struct Row {
        int screen;
        std::optional<int> on_24;
        std::optional<int> on_25;
    };
    const Row rows[] = {
        {1, 1, 1},    {2, std::nullopt, 2},
        {3, 2, 3},    {4, 3, 4},
        {5, 4, 5},    {6, 5, 6},
        {7, 6, 7},    {8, 7, 8},
        {9, 8, 9},    {10, 9, 10},
        {11, 10, 11}, {12, 11, 12},
        {13, 12, 13}, {14, 13, 14},
        {15, 14, 15}, {16, 15, 16},
        {17, 16, 17}, {18, 17, 18},
        {19, 18, 19}, {20, 19, 20},
        {21, 20, 21}, {22, 21, 22},
        {23, 22, 23}, {24, 23, 24},
        {25, 24, 25},
    };
    const RowMap on_24(24), on_25(25), on_40(40);
    for (const Row& row : rows) {
        EXPECT_EQ(on_24.terminal_row(row.screen), row.on_24) << row.screen;
        EXPECT_EQ(on_25.terminal_row(row.screen), row.on_25) << row.screen;
        EXPECT_EQ(on_40.terminal_row(row.screen), row.on_25) << row.screen << ": larger is as 25";
        // The way back, and the cursor on the row left out stands where the row after it is shown.
        if (row.on_24) {
            EXPECT_EQ(on_24.screen_row(*row.on_24), row.screen);
        }
        EXPECT_EQ(on_25.screen_row(*row.on_25), row.screen);
        EXPECT_EQ(on_24.cursor_row(row.screen), row.on_24.value_or(2));
        EXPECT_EQ(on_25.cursor_row(row.screen), row.screen);
    }
    for (const int outside : {0, 26}) {
        EXPECT_EQ(on_24.terminal_row(outside), std::nullopt);
        EXPECT_EQ(on_25.terminal_row(outside), std::nullopt);
    }
    EXPECT_EQ(on_24.screen_row(25), std::nullopt);
    EXPECT_EQ(on_25.screen_row(26), std::nullopt);
    EXPECT_EQ(on_40.screen_row(26), std::nullopt) << "below the screen nothing of it is shown";
}

TEST(RowMap, TwentyFourRowsShowTheScreenOnlyWhileRowTwoIsBlank) {
    struct Case {
        const char* what;
        std::string printed;  // Shift-JIS console output
        bool on_24;
    };
    const Case cases[] = {
        {"a blank screen", "", true},
        {"rows 1, 3 and 25 written", "\x1B[1;1Hbanner\x1B[3;1Hfile\x1B[25;1Hlast", true},
        {"a character on row 2", "\x1B[2;80Hx", false},
        {"a reversed blank on row 2", "\x1B[7m\x1B[2;5H \x1B[m", false},
        {"a wide character on row 2", "\x1B[2;1H\x8A\xBF", false},
    };
    for (const Case& c : cases) {
        Painted p;
        p.print(c.printed);
        EXPECT_EQ(RowMap(24).shows(p.screen), c.on_24) << c.what;
        EXPECT_TRUE(RowMap(25).shows(p.screen)) << c.what;
    }
}

// On 24 rows every screen position the painter moves to, and every cursor
// move the host asks for, is the row map's; row 2 is never sent.
TEST(TerminalPainter, OnTwentyFourRowsEveryMoveGoesThroughTheRowMap) {
    Painted p;
    p.painter.use_rows(RowMap(24));
    p.print("\x1B[1;1HBANNER\x1B[3;1HFILE\x1B[25;1HLAST\x1B[14;5H");
    const std::string first = p.frame();
    EXPECT_EQ(first.rfind("\x1B[0m\x1B[H\x1B[2J", 0), 0u);
    EXPECT_EQ(count(first, " ") + 14, std::size_t(kScreenColumns * (kScreenRows - 1))) << "every row but row 2";
    EXPECT_NE(first.find("\x1B[2;1HFILE"), std::string::npos) << "row 3 on the terminal's row 2";
    EXPECT_NE(first.find("\x1B[24;1HLAST"), std::string::npos) << "row 25 on the terminal's last row";
    EXPECT_EQ(first.find("\x1B[25;"), std::string::npos);

    p.print("\x1B[25;10HX\x1B[14;1HPROMPT");
    EXPECT_EQ(p.frame(), "\x1B[13;1HPROMPT\x1B[24;10HX");
    p.painter.forget_terminal_state();
    EXPECT_EQ(p.painter.cursor_to(1, 25), "\x1B[24;1H") << "the closing lines and the row-25 line";
    EXPECT_EQ(p.painter.cursor_to(1, 14), "\x1B[13;1H") << "before a command";
    EXPECT_EQ(p.painter.cursor_to(1, 2), "\x1B[2;1H") << "the row left out: where the row after it is shown";

    // The repaint after a command: rows 1 to 23 again, rows 24 and 25 as the child left them.
    p.painter.forget_terminal_state();
    p.painter.invalidate_rows(1, 23);
    p.painter.leave_rows_as_left(p.screen, 24, 25);
    const std::string repaint = p.frame();
    EXPECT_EQ(repaint.rfind("\x1B[1;1H\x1B[0;37;40mBANNER", 0), 0u) << repaint;
    EXPECT_NE(repaint.find("\x1B[2;1HFILE"), std::string::npos);
    EXPECT_NE(repaint.find("\x1B[22;1H"), std::string::npos) << "row 23 on the terminal's row 22";
    EXPECT_EQ(repaint.find("\x1B[23;"), std::string::npos) << "rows 24 and 25 kept";
    EXPECT_EQ(repaint.find("\x1B[24;"), std::string::npos);

    // Back to 25 rows: everything again, in its place.
    p.painter.use_rows(RowMap(25));
    const std::string again = p.frame();
    EXPECT_EQ(again.rfind("\x1B[0m\x1B[H\x1B[2J", 0), 0u);
    EXPECT_NE(again.find("\x1B[3;1HFILE"), std::string::npos);
    EXPECT_NE(again.find("\x1B[25;1HLAST"), std::string::npos);
}

// The width question stands on the terminal's row 2, which shows row 3 on 24
// rows: that row's first cells are sent again over the box character.
TEST(TerminalPainter, OnTwentyFourRowsTheWidthQuestionIsPaintedOver) {
    Painted p;
    p.painter.use_rows(RowMap(24));
    p.print("\x1B[3;1HFILE");
    p.painter.ask_ambiguous_width();
    const std::string frame = p.frame();
    EXPECT_EQ(frame.rfind("\x1B[0m\x1B[H\x1B[2J\x1B[2;1H\u2500\x1B[6n", 0), 0u) << frame;
    EXPECT_EQ(count(frame, "\x1B[2;1H"), 2u) << "the row the question stood on, painted over";
    EXPECT_NE(frame.find("\x1B[2;1HFILE"), std::string::npos);
}

}  // namespace
}  // namespace velnosta
