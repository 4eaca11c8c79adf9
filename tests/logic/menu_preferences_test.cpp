/*
 * Checks the preferences panel that the right cursor key opens over the option panel, with its
 * three on/off rows for key-wait, detailed display and beep. The state is read from the screen: a
 * reversed field shows a row's value, and a yellow label shows which row is being edited. Tests
 * built on ProgramRun send the keys through the whole program, so their first right key opens the
 * panel and later ones edit it. Tests built on MenuState call the panel or the menu loop directly
 * and can therefore look at the stored settings as well.
 */
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace velnosta::menu_test {
namespace {

const KeyEvent kUp = KeyEvent::editing_key(key_number::kCursorUp);
const KeyEvent kDown = KeyEvent::editing_key(key_number::kCursorDown);
const KeyEvent kRight = KeyEvent::editing_key(key_number::kCursorRight);
const KeyEvent kLeft = KeyEvent::editing_key(key_number::kCursorLeft);
KeyEvent key(char c) { return KeyEvent::byte(static_cast<std::uint8_t>(c)); }
const KeyEvent kEnter = key('\r');
const KeyEvent kBackspace = key('\b');
const KeyEvent kEscape = key('\x1B');

// The range includes both ends. A partly reversed range gives false for either value of want,
// which is how reversed_field recognises a mixed field.
bool all_reversed(TextScreen& screen, int row, int from, int to, bool want) {
    for (int column = from; column <= to; ++column)
        if (reversed_at(screen, column, row) != want) return false;
    return true;
}

// Which field of panel row k (1 to 3) is shown reversed: "on", "off",
// "none", or "mixed" when the cells disagree.
std::string reversed_field(TextScreen& screen, int k) {
    // Panel row 1 is screen row 4. The label and its colon take columns 31 to 45, the on field 46
    // to 54, a gap 55, and the off field 56 to 64.
    const int row = k + 3;
    const bool on = all_reversed(screen, row, 46, 54, true);
    const bool off = all_reversed(screen, row, 56, 64, true);
    const bool on_normal = all_reversed(screen, row, 46, 54, false);
    const bool off_normal = all_reversed(screen, row, 56, 64, false);
    // Reverse that spills into the label or the gap counts as mixed, even if one field looks
    // right. Two reversed fields also end as mixed, because on and off each require the other
    // field to be normal.
    if (!all_reversed(screen, row, 31, 45, false) || !all_reversed(screen, row, 55, 55, false)) return "mixed";
    if (on && off_normal) return "on";
    if (off && on_normal) return "off";
    if (on_normal && off_normal) return "none";
    return "mixed";
}

std::vector<std::string> reversed_fields(TextScreen& screen) {
    return {reversed_field(screen, 1), reversed_field(screen, 2), reversed_field(screen, 3)};
}

// The panel row whose label is yellow; 0 for none, -1 for more than one.
int yellow_label(TextScreen& screen) {
    // Once a yellow label is found, another one turns the result into -1, and a third keeps it
    // there. A row that is not wholly yellow must begin in white, otherwise the result is -1 too.
    int found = 0;
    for (int k = 1; k <= 3; ++k) {
        bool yellow = true;
        for (int column = 31; column <= 44; ++column) yellow = yellow && colour_at(screen, column, k + 3) == kYellow;
        if (yellow)
            found = found == 0 ? k : -1;
        else if (colour_at(screen, 31, k + 3) != kWhite)
            return -1;
    }
    return found;
}

ProgramRun& run_keys(ProgramRun& run, const std::vector<KeyEvent>& keys) {
    // Replaces whatever is queued. The keys are passed as events because cursor keys are not bytes
    // that could be typed as text.
    run.host.keys.assign(keys.begin(), keys.end());
    return run.start({"GAME.DCP"});
}

TEST(PreferencesPanel, OpensOnRowOneOverTheOptionPanel) {
    struct Case {
        const char* configuration;
        std::vector<std::string> fields;
    };
    // The fields follow the configuration: -kw=off, sho=on and beep=off give off, on, off. Beep
    // shows on when it is not configured.
    const Case cases[] = {
        {"dcp=2\n", {"none", "none", "on"}},  // key-wait and sho still 0: no field reversed
        {"dcp=2\n-kw=off\nsho=on\nbeep=off\n", {"off", "on", "off"}},
        {"dcp=2\n-kw=on\nsho=off\n", {"on", "off", "on"}},
    };
    for (const auto& c : cases) {
        ProgramRun run(c.configuration);
        run_keys(run, {kRight});
        ASSERT_TRUE(run.waited_for_key);
        EXPECT_EQ(trimmed(cells_text(run.screen(), 4, 27, 80)), "    毎回ｷｰ入力待ち:[  on   ] [  off  ]");
        EXPECT_EQ(trimmed(cells_text(run.screen(), 5, 27, 80)), "    詳  細  表  示:[  on   ] [  off  ]");
        EXPECT_EQ(trimmed(cells_text(run.screen(), 6, 27, 80)), "    毎回終了時BEEP:[  on   ] [  off  ]");
        // The option panel for GAME.DCP reaches down to row 13, so these rows show that its lower
        // part is cleared and not just overwritten by the three new rows.
        for (int row = 7; row <= 13; ++row) EXPECT_EQ(trimmed(cells_text(run.screen(), row, 27, 80)), "") << row;
        EXPECT_EQ(reversed_fields(run.screen()), c.fields) << c.configuration;
        EXPECT_EQ(yellow_label(run.screen()), 1) << c.configuration;
        // The on field of row 2 stays white whether or not it is reversed; reverse and colour are
        // separate signals.
        EXPECT_EQ(colour_at(run.screen(), 46, 5), kWhite);
    }
}

TEST(PreferencesPanel, RowEditors) {
    struct Case {
        const char* what;
        std::vector<KeyEvent> keys;  // after the panel has opened
        std::vector<std::string> fields;
        int editing_row;
    };
    // Right takes a value from 0 to on and from on to off, then stops; left goes from off to on
    // and leaves 0 as it is. In "a value kept across rows" key-wait becomes on, row 2 goes through
    // on to off, and the last right moves key-wait from on to off.
    const Case cases[] = {
        {"right on a key-wait of 0 turns it on", {kRight}, {"on", "none", "on"}, 1},
        {"right twice: off", {kRight, kRight}, {"off", "none", "on"}, 1},
        {"right does not pass off", {kRight, kRight, kRight}, {"off", "none", "on"}, 1},
        {"left back to on", {kRight, kRight, kLeft}, {"on", "none", "on"}, 1},
        {"left does not pass on", {kRight, kLeft, kLeft}, {"on", "none", "on"}, 1},
        {"left on 0 leaves 0", {kLeft}, {"none", "none", "on"}, 1},
        {"6 and 4 act as right and left", {key('6'), key('6'), key('4')}, {"on", "none", "on"}, 1},
        {"down to row 2", {kDown}, {"none", "none", "on"}, 2},
        {"down stops at row 3", {kDown, kDown, kDown}, {"none", "none", "on"}, 3},
        {"up on row 1 does nothing", {kUp}, {"none", "none", "on"}, 1},
        {"down then up", {kDown, kUp}, {"none", "none", "on"}, 1},
        {"2 and 8 move too", {key('2'), key('2'), key('8')}, {"none", "none", "on"}, 2},
        {"beep on to off", {kDown, kDown, kRight}, {"none", "none", "off"}, 3},
        {"beep stays off", {kDown, kDown, kRight, kRight}, {"none", "none", "off"}, 3},
        {"beep left on on", {kDown, kDown, kLeft}, {"none", "none", "on"}, 3},
        {"a value kept across rows", {kRight, kDown, kRight, kRight, kUp, kRight}, {"off", "off", "on"}, 1},
        {"other keys do nothing", {key('q'), key(' '), key('a')}, {"none", "none", "on"}, 1},
    };
    for (const auto& c : cases) {
        // This first key opens the panel and does not edit a value, so a case without further keys
        // would show the starting state.
        std::vector<KeyEvent> keys{kRight};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        ProgramRun run("dcp=2\n");
        run_keys(run, keys);
        ASSERT_TRUE(run.waited_for_key) << c.what;
        EXPECT_EQ(reversed_fields(run.screen()), c.fields) << c.what;
        EXPECT_EQ(yellow_label(run.screen()), c.editing_row) << c.what;
    }
}

TEST(PreferencesPanel, Key3DecidesWhichKeysClose) {
    struct Case {
        const char* key3;
        KeyEvent key;
        bool closes;
    };
    // Enter closes in both settings tried here. Backspace closes with key3 absent or 1, Escape
    // with key3 absent or 2; 0 and 5 disable both.
    const Case cases[] = {
        {"", kEnter, true},
        {"", kBackspace, true},
        {"", kEscape, true},
        {"key3=1\n", kBackspace, true},
        {"key3=1\n", kEscape, false},
        {"key3=2\n", kEscape, true},
        {"key3=2\n", kBackspace, false},
        {"key3=0\n", kBackspace, false},
        {"key3=0\n", kEscape, false},
        {"key3=5\n", kBackspace, false},
        {"key3=5\n", kEnter, true},
    };
    for (const auto& c : cases) {
        const std::string configuration = std::string("dcp=2\n") + c.key3;
        // The reference is the menu without any key pressed. Comparing both planes in full
        // requires closing to bring back the option panel, colours included, even though two
        // values were changed.
        ProgramRun untouched(configuration);
        run_keys(untouched, {});
        ProgramRun run(configuration);
        // After opening, the keys turn key-wait on, move down and turn detailed display on. If the
        // last key does not close the panel, row 2 is still being edited and the three rows show
        // on.
        run_keys(run, {kRight, kRight, kDown, kRight, c.key});
        ASSERT_TRUE(run.waited_for_key) << c.key3 << int(c.key.value);
        if (c.closes) {
            EXPECT_EQ(run.screen().planes.characters, untouched.screen().planes.characters)
                << c.key3 << int(c.key.value);
            EXPECT_EQ(run.screen().planes.attributes, untouched.screen().planes.attributes)
                << c.key3 << int(c.key.value);
        } else {
            EXPECT_EQ(yellow_label(run.screen()), 2) << c.key3 << int(c.key.value);
            EXPECT_EQ(reversed_fields(run.screen()), (std::vector<std::string>{"on", "on", "on"}));
        }
    }
}

TEST(PreferencesPanel, ReopensOnRowOneWithTheValuesKept) {
    ProgramRun run("dcp=2\n");
    // The panel is closed from row 3 and reopened by the last right key, so row 1 is a reset and
    // not the place where editing stopped.
    run_keys(run, {kRight, kRight, kDown, kDown, kRight, kEnter, kRight});
    ASSERT_TRUE(run.waited_for_key);
    EXPECT_EQ(yellow_label(run.screen()), 1);
    EXPECT_EQ(reversed_fields(run.screen()), (std::vector<std::string>{"on", "none", "off"}));
}

TEST(PreferencesPanel, ClosingStoresEveryRowsValue) {
    MenuState state;
    // The panel is called directly, so the first right already edits: key-wait goes on, two rights
    // take the second row to off, and one right turns beep off.
    state.host.right().down().right().right().down().right().type("\r");
    open_preferences_panel(state.run);
    EXPECT_EQ(state.run.settings.key_wait, kOn);
    EXPECT_EQ(state.run.settings.detailed_display, kOff);
    EXPECT_EQ(state.run.settings.beep, kOff);
    EXPECT_EQ(state.run.preferences_row, 1);
    // An empty queue shows that the panel read its keys up to and including Enter.
    EXPECT_TRUE(state.host.keys.empty());
}

// Key-wait turned on in the panel lets two files onto one drive.
TEST(PreferencesPanel, KeyWaitOnLetsTheNextEnterPass) {
    MenuState state;
    state.set_files(2);
    state.run.settings.key_wait = kOff;
    // The first Enter must not end the loop while key-wait is off. Right then opens the panel,
    // left moves key-wait from off to on, the second Enter closes the panel and the third one
    // starts the menu's own check again.
    state.host.type("\r").right().left().type("\r").type("\r");
    EXPECT_TRUE(state.loop_returns());
    // kOn here also proves that the first Enter was held back, since otherwise the panel would not
    // have been reached.
    EXPECT_EQ(state.run.settings.key_wait, kOn);
    EXPECT_EQ(state.run.drives.marks[0], 1);
    EXPECT_EQ(state.row(17), "");
}

}  // namespace
}  // namespace velnosta::menu_test
