// The configuration reader: pieces of nine characters matched against the
// 80 keys, and the refusal when the file is missing.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/driver.h"
#include "support/scripted_host.h"

namespace velnosta {
namespace {

// Every general setting and the preset marks on one line, so a failure
// shows all of them.
std::string describe(const RunState& run) {
    // The option words are not in this text, so the tests compare them on their own. The marks,
    // marked_count and any_marked() are printed side by side, so one changed without the others
    // shows.
    const GeneralSettings& s = run.settings;
    return "kw=" + std::to_string(s.key_wait) + " sho=" + std::to_string(s.detailed_display) +
           " beep=" + std::to_string(s.beep) + " key3=" + std::to_string(s.key3) + " waku=" + std::to_string(s.waku) +
           " cursor=" + std::to_string(s.cursor) + " color=" + std::to_string(s.color) +
           " dcp=" + std::to_string(s.dcp) + " c=" + std::to_string(s.drive_check) + " move=" + std::to_string(s.move) +
           " marks=" + std::to_string(run.drives.marks[0]) + std::to_string(run.drives.marks[1]) +
           " marked=" + std::to_string(run.selection.marked_count) +
           " any=" + std::to_string(run.selection.any_marked());
}

// One run, holding its start values until read is called. Each read applies its bytes over what
// earlier reads left, so a later key can undo an earlier one. A Reader that has read nothing
// serves as the expected state.
struct Reader {
    // Members are initialised in the order they are declared; platform is built from host and run
    // from platform, so this order must stay.
    ScriptedHost host;
    Platform platform{host};
    RunState run{platform, {"velnosta", "GAME.HDM"}};

    // The file's bytes as the reader sees them: through mode "rt".
    void read(std::string_view bytes) { apply_configuration(run, text_mode(bytes)); }
};

struct GeneralCase {
    const char* name;
    std::string file;
    std::function<void(RunState&)> expect;  // what changes from the start values
};

TEST(Configuration, GeneralKeysAndPieces) {
    // A piece ends at a line end or after nine characters, and a key counts only at the start of a
    // piece. In 123456789-kw=off the nine digits fill one piece and the key opens the next; with
    // ten digits the second piece is 0-kw=off and nothing matches. A key is matched as a prefix,
    // so -kw=onward still sets key_wait to kOn.
    const GeneralCase cases[] = {
        {"empty file", "", [](RunState&) {}},
        {"-c=on", "-c=on\n", [](RunState& r) { r.settings.drive_check = true; }},
        {"-c=on then -c=off", "-c=on\n-c=off\n", [](RunState&) {}},
        {"-kw=on", "-kw=on\n", [](RunState& r) { r.settings.key_wait = kOn; }},
        {"-kw=off alone", "-kw=off", [](RunState& r) { r.settings.key_wait = kOff; }},
        {"move=off", "move=off\n", [](RunState& r) { r.settings.move = false; }},
        {"move=off then move=on", "move=off\nmove=on\n", [](RunState&) {}},
        {"sho=on", "sho=on\n", [](RunState& r) { r.settings.detailed_display = kOn; }},
        {"sho=off", "sho=off\n", [](RunState& r) { r.settings.detailed_display = kOff; }},
        {"beep=off", "beep=off\n", [](RunState& r) { r.settings.beep = kOff; }},
        {"beep=off then beep=on", "beep=off\nbeep=on\n", [](RunState&) {}},
        {"cursor=0", "cursor=0\n", [](RunState& r) { r.settings.cursor = 0; }},
        {"color=7", "color=7\n", [](RunState& r) { r.settings.color = 7; }},
        {"dcp=2", "dcp=2\n", [](RunState& r) { r.settings.dcp = 2; }},
        {"key3=1", "key3=1\n", [](RunState& r) { r.settings.key3 = 1; }},
        {"waku=0", "waku=0\n", [](RunState& r) { r.settings.waku = 0; }},
        {"dr=on", "dr=on\n",
         [](RunState& r) {
             // dr=on marks both drives, and marked_count has to agree with the marks: two marks,
             // count 2.
             r.drives.marks[0] = r.drives.marks[1] = 1;
             r.selection.marked_count = 2;
         }},
        {"upper-case key", "-KW=ON\n", [](RunState&) {}},
        {"blank before the key", " -kw=on\n", [](RunState&) {}},
        {"key followed by more letters", "-kw=onward\n", [](RunState& r) { r.settings.key_wait = kOn; }},
        {"nine characters then the key", "123456789-kw=off\n", [](RunState& r) { r.settings.key_wait = kOff; }},
        {"ten characters then the key", "1234567890-kw=off\n", [](RunState&) {}},
        {"a long line cut into keys", "sho=on###beep=off",
         [](RunState& r) {
             // sho=on### is exactly nine characters, so beep=off starts the second piece and both
             // keys count. The same cut limits numbers: cursor=123 is read as cursor=12 and a
             // stray 3, which gives 12, while dcp=12345 is nine characters and keeps all five
             // digits.
             r.settings.detailed_display = kOn;
             r.settings.beep = kOff;
         }},
        {"cursor= with three digits", "cursor=123\n", [](RunState& r) { r.settings.cursor = 12; }},
        {"cursor= without a number", "cursor=0\ncursor=\n", [](RunState& r) { r.settings.cursor = 0; }},
        {"dcp= without a number", "dcp=x\n", [](RunState&) {}},
        {"signed number after blanks", "waku= -7\n", [](RunState& r) { r.settings.waku = -7; }},
        {"five digits after dcp=", "dcp=12345\n", [](RunState& r) { r.settings.dcp = 12345; }},
        {"no range check", "key3=9\n", [](RunState& r) { r.settings.key3 = 9; }},
        {"CR LF line ends", "12345678\r\n-kw=off\r\ncolor=2\r\n",
         [](RunState& r) {
             r.settings.key_wait = kOff;
             r.settings.color = 2;
         }},
        {"Ctrl-Z ends the file",
         "beep=off\n\x1A"
         "-c=on\nsho=on\n",
         [](RunState& r) { r.settings.beep = kOff; }},
        {"comments and blank lines", "# -c=on\n\n; dcp=2\nrem\n", [](RunState&) {}},
    };
    // Both sides start from a fresh Reader, so a case states just its differences. move=off then
    // move=on expects none: the last key wins and brings the setting back to its start.
    for (const auto& c : cases) {
        Reader actual;
        actual.read(c.file);
        Reader expected;
        c.expect(expected.run);
        EXPECT_EQ(describe(actual.run), describe(expected.run)) << c.name;
        EXPECT_EQ(actual.run.options.words, OptionSettings().words) << c.name;
    }
}

TEST(Configuration, EveryOptionKeySetsItsOwnOptionOnly) {
    struct Stem {
        const char* text;
        ToolId tool;
    };
    // The 64 option keys are these stems followed by "=on" and "=off".
    const Stem stems[] = {
        {"-Zv", ToolId::zolka}, {"-Zf", ToolId::zolka}, {"-Zr", ToolId::zolka}, {"-Za", ToolId::zolka},
        {"-Zi", ToolId::zolka}, {"-Pf", ToolId::dcp},   {"-Pa", ToolId::dcp},   {"-Pc", ToolId::dcp},
        {"-Ps", ToolId::dcp},   {"-Po", ToolId::dcp},   {"-Pu", ToolId::dcp},   {"-Pn", ToolId::dcp},
        {"-Pt", ToolId::dcp},   {"-Pe", ToolId::dcp},   {"-Pb", ToolId::dcp},   {"-Ua", ToolId::dcu},
        {"-Uf", ToolId::dcu},   {"-Uc", ToolId::dcu},   {"-Ue", ToolId::dcu},   {"-Ux", ToolId::dcu},
        {"-Ub", ToolId::dcu},   {"-Uw", ToolId::dcu},   {"-Hc", ToolId::dk},    {"-Hs", ToolId::dk},
        {"-Dx", ToolId::dlh},   {"-Dv", ToolId::dlh},   {"-Dh", ToolId::dlh},   {"-Dl", ToolId::dlh},
        {"-Dt", ToolId::dlh},   {"-Dg", ToolId::dlh},   {"-Ds", ToolId::dlh},   {"-Vv", ToolId::vfl},
    };
    for (const auto& stem : stems) {
        // The second character stands for the tool and the third for the option. -Zf, -Pf and -Uf
        // share the letter f but belong to zolka, dcp and dcu, so an option is found by tool and
        // letter together.
        const char letter = stem.text[2];
        for (const int number : {0, 1}) {
            const auto value = static_cast<std::int16_t>(number);
            Reader reader;
            // The opposite first, so each key shows its effect whatever the default.
            reader.read(std::string(stem.text) + (value ? "=off\n" : "=on\n"));
            // This goes to the same Reader, so for value 1 the file says =off and then =on, and
            // the second key must turn over what the first one set.
            reader.read(std::string(stem.text) + (value ? "=on\n" : "=off\n"));
            OptionSettings expected;
            // Built from the defaults with this one option set, so comparing all the words also
            // catches a key that writes to another option's place.
            set_option(expected, stem.tool, letter, value);
            EXPECT_EQ(reader.run.options.of(stem.tool, letter), value) << stem.text;
            EXPECT_EQ(reader.run.options.words, expected.words) << stem.text << " touched another option";
            EXPECT_EQ(describe(reader.run), describe(Reader().run)) << stem.text;
        }
    }
}

TEST(Configuration, OptionKeysMatchCaseSensitively) {
    Reader reader;
    // Each line is shorter than nine characters, so each is a piece of its own. Just -Vv=on and
    // -Pt=off match; the other four differ from a key in the case of the tool letter, the option
    // letter or the value.
    reader.read("-ZF=off\n-zf=off\n-Zf=OFF\n-PT=off\n-Vv=on\n-Pt=off\n");
    OptionSettings expected;
    set_option(expected, ToolId::vfl, 'v', 1);
    set_option(expected, ToolId::dcp, 't', 0);
    EXPECT_EQ(reader.run.options.words, expected.words);
}

}  // namespace
}  // namespace velnosta
