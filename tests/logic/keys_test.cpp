// Key decoding and the function-key table.
#include <gtest/gtest.h>

#include "platform/function_keys.h"
#include "platform/key_decoder.h"
#include "platform/platform.h"
#include "support/scripted_host.h"

namespace velnosta {
namespace {

std::vector<KeyEvent> decode(std::string_view bytes, bool then_timeout = true) {
    KeyDecoder decoder;
    std::vector<KeyEvent> events;
    for (char c : bytes) decoder.feed(static_cast<std::uint8_t>(c), events);
    if (then_timeout) decoder.timeout(events);
    return events;
}

TEST(KeyDecoder, CursorKeysInBothFormsAndOtherKeys) {
    using E = KeyEvent;
    struct Case {
        const char* bytes;
        std::vector<KeyEvent> events;
    };
    const Case cases[] = {
        {"\x1B[A", {E::editing_key(key_number::kCursorUp)}},
        {"\x1BOA", {E::editing_key(key_number::kCursorUp)}},
        {"\x1B[B\x1BOB", {E::editing_key(key_number::kCursorDown), E::editing_key(key_number::kCursorDown)}},
        {"\x1B[C", {E::editing_key(key_number::kCursorRight)}},
        {"\x1BOD", {E::editing_key(key_number::kCursorLeft)}},
        {"\x1B[1;5A", {E::editing_key(key_number::kCursorUp)}},
        {"\x1B[3~", {E::editing_key(key_number::kDelete)}},
        {"\x1B[15~", {E::other_key()}},  // F5: a key with no code
        {"\x7F", {E::byte(0x08)}},
        {"\x08", {E::byte(0x08)}},
        {"\r", {E::byte(0x0D)}},
        {"\x03", {E::byte(0x03)}},
        {"\x1B", {E::byte(0x1B)}},
        {"\x1B\x1B", {E::byte(0x1B), E::byte(0x1B)}},  // ESC twice, at once
        {"\x1B\x1B\x1B", {E::byte(0x1B), E::byte(0x1B), E::byte(0x1B)}},
        {"\x1B\x1B[A", {E::other_key()}},  // Alt+Up where Alt is sent as ESC: a chord
        {"\x1B\x1BOB", {E::other_key()}},
        {"\x1B\x1Bq", {E::byte(0x1B), E::other_key()}},  // ESC, then Alt+q
        {"\x1B\x1B[Ax", {E::other_key(), E::byte('x')}},
        {"\x1Bq", {E::other_key()}},   // Alt+q: a chord with no code, and no ESC
        {"\x1B\r", {E::other_key()}},  // Alt+Enter
        {"\x1B[2~", {E::editing_key(key_number::kInsert)}},
        {"q", {E::byte('q')}},
        // Position reports: only off row 1, where a modified F3 has the same form.
        {"\x1B[2;3R", {E::cursor_report(3)}},
        {"\x1B[25;2R", {E::cursor_report(2)}},
        {"\x1B[2;900R", {E::cursor_report(255)}},
        {"\x1B[1;2R", {E::other_key()}},  // Shift-F3
        {"\x1B[2R", {}},
        {"x\x1B[2;3Ry", {E::byte('x'), E::cursor_report(3), E::byte('y')}},
        // Keys with no code: F1 to F4 in both forms and with modifiers, F6 to
        // F12, Shift-Tab, a key in the "code;modifiers u" form.
        {"\x1BOP", {E::other_key()}},
        {"\x1BOS", {E::other_key()}},
        {"\x1B[11~", {E::other_key()}},
        {"\x1B[1;5Q", {E::other_key()}},
        {"\x1B[24~", {E::other_key()}},
        {"\x1B[Z", {E::other_key()}},
        {"\x1B[97;5u", {E::other_key()}},
        {"\x1B[5~", {E::editing_key(key_number::kRollDown)}},  // Page Up
        {"\x1B[F", {E::editing_key(key_number::kHelp)}},       // End
        // What the terminal sends by itself: focus, a bracketed paste with
        // all it holds, mouse reports in their forms, device answers, OSC and
        // the other control strings ended by BEL or ESC \.
        {"\x1B[I\x1B[O", {}},
        {"\x1B[200~ab\x1B[201~", {}},
        {"\x1B[200~q\rQ\x1B\x1B[A\x1B[201~x", {E::byte('x')}},
        {"\x1B[200~\x1B[200~q\x1B[201~y", {E::byte('y')}},
        {"\x1B]11;rgb:0000/0000/0000\x07q", {E::byte('q')}},
        {"\x1B]11;rgb:ffff/ffff/ffff\x1B\\r", {E::byte('r')}},
        {"\x1BP>|tmux 3.3a\x1B\\\x1B_apc\x07\x1B^pm\x07\x1BXsos\x07", {}},
        // A control string broken off by another sequence: that one counts.
        {"\x1B]11;rgb\x1B[Ax", {E::editing_key(key_number::kCursorUp), E::byte('x')}},
        // An introducer with nothing after it is Alt with that key.
        {"\x1B]", {E::other_key()}},
        {"\x1B\x1BP", {E::byte(0x1B), E::other_key()}},
        {"\x1B[M !!x", {E::byte('x')}},
        {"\x1B[M\x1B\x1B\x1Bx", {E::byte('x')}},
        {"\x1B[<0;10;5M\x1B[<0;10;5m", {}},
        {"\x1B[32;10;5M", {}},
        {"\x1B[?1;2c\x1B[>0;95;0c\x1B[0n\x1B[?2004;1$y", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.events) << c.bytes;
}

TEST(KeyDecoder, LoneEscapeWaitsOnlyForTheTimeout) {
    KeyDecoder decoder;
    std::vector<KeyEvent> events;
    decoder.feed(0x1B, events);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(decoder.waiting());
    decoder.timeout(events);
    EXPECT_EQ(events, std::vector<KeyEvent>{KeyEvent::byte(0x1B)});
    EXPECT_FALSE(decoder.waiting());
    EXPECT_LE(KeyDecoder::kEscapeWaitMilliseconds, 50);
}

// A paste or a control string may come in pieces: it goes on past the
// escape wait, and only a long pause ends one whose end was lost, after
// which typed keys count again.
TEST(KeyDecoder, PastesAndControlStringsWaitLongerThanAnEscape) {
    struct Case {
        const char* what;
        const char* begun;  // the bytes before the pause
        int wait;
    };
    const Case cases[] = {
        {"a paste", "\x1B[200~ab", KeyDecoder::kStringPauseMilliseconds},
        {"a paste at its end marker's ESC", "\x1B[200~ab\x1B", KeyDecoder::kStringPauseMilliseconds},
        {"an OSC reply", "\x1B]11;rgb:00", KeyDecoder::kStringPauseMilliseconds},
        {"an introducer alone", "\x1B]", KeyDecoder::kEscapeWaitMilliseconds},
        {"a CSI sequence", "\x1B[1;", KeyDecoder::kEscapeWaitMilliseconds},
        {"nothing", "x", -1},
    };
    for (const Case& c : cases) {
        KeyDecoder decoder;
        std::vector<KeyEvent> events;
        for (const char byte : std::string_view(c.begun)) decoder.feed(static_cast<std::uint8_t>(byte), events);
        EXPECT_EQ(decoder.wait_milliseconds(), c.wait) << c.what;
        EXPECT_EQ(decoder.waiting(), c.wait != -1) << c.what;
        decoder.timeout(events);
        EXPECT_EQ(decoder.wait_milliseconds(), -1) << c.what;
        events.clear();
        decoder.feed('q', events);
        EXPECT_EQ(events, std::vector<KeyEvent>{KeyEvent::byte('q')}) << c.what << ": a key after the pause";
    }
    EXPECT_GT(KeyDecoder::kStringPauseMilliseconds, 10 * KeyDecoder::kEscapeWaitMilliseconds);
}

TEST(KeyDecoder, OverlongSequenceIsSwallowed) {
    const std::string bytes = "\x1B[" + std::string(500, '1') + "A" + "x";
    EXPECT_EQ(decode(bytes), std::vector<KeyEvent>{KeyEvent::byte('x')});
}

// At a prompt that waits for any key every key pressed counts, with a code or
// without; ESC is told apart; what the terminal sends by itself is passed by.
TEST(KeyRead, AnyKeyAtAPromptIsEveryKeyPressedButNoReport) {
    ScriptedHost host;
    Platform platform(host);
    using E = KeyEvent;
    struct Case {
        const char* what;
        std::vector<KeyEvent> keys;
        Platform::AnyKey answer;
        std::size_t left;  // keys not read
    };
    const Case cases[] = {
        {"F1", {E::other_key(), E::byte('x')}, Platform::AnyKey::other, 1},
        {"Insert, whose code begins with ESC", {E::editing_key(key_number::kInsert)}, Platform::AnyKey::other, 0},
        {"End, which has no code", {E::editing_key(key_number::kHelp)}, Platform::AnyKey::other, 0},
        {"a letter", {E::byte('k')}, Platform::AnyKey::other, 0},
        {"Ctrl-C, an ordinary key here", {E::byte(0x03)}, Platform::AnyKey::other, 0},
        {"ESC", {E::byte(0x1B)}, Platform::AnyKey::escape, 0},
        {"a position report, then ESC", {E::cursor_report(3), E::byte(0x1B)}, Platform::AnyKey::escape, 0},
        {"a break behind the notice, then F5", {E::break_only(), E::other_key()}, Platform::AnyKey::other, 0},
    };
    for (const Case& c : cases) {
        host.keys = {c.keys.begin(), c.keys.end()};
        EXPECT_EQ(platform.read_any_key(), c.answer) << c.what;
        EXPECT_EQ(host.keys.size(), c.left) << c.what;
    }
    // In the menu a key with no code does nothing.
    host.keys = {E::other_key(), E::byte('q')};
    EXPECT_EQ(platform.read_key_with_break_check(), 'q');
}

TEST(KeyRead, KeysWhoseCodeBeginsWithEscGiveNoKeyAndABreakOnlyBreaksWhereChecked) {
    ScriptedHost host;
    Platform platform(host);
    host.keys = {KeyEvent::editing_key(key_number::kInsert), KeyEvent::break_only(),
                 KeyEvent::editing_key(key_number::kCursorUp), KeyEvent::byte('x')};
    EXPECT_EQ(platform.read_key_without_break_check(), 0x0B) << "Insert (ESC P) and the break gave nothing";
    EXPECT_EQ(platform.read_key_without_break_check(), 'x');

    bool broke = false;
    platform.install_break_handler([&] { broke = true; });
    host.keys = {KeyEvent::editing_key(key_number::kInsert), KeyEvent::break_only()};
    EXPECT_EQ(platform.read_key_with_break_check(), 0x03);
    EXPECT_TRUE(broke);
}

TEST(FunctionKeyTable, EditingKeysStartWithTheMachinesCodes) {
    const FunctionKeyTable table;
    EXPECT_EQ(table.codes_of(key_number::kCursorUp), "\x0B");
    EXPECT_EQ(table.codes_of(key_number::kCursorDown), "\x0A");
    EXPECT_EQ(table.codes_of(key_number::kCursorRight), "\x0C");
    EXPECT_EQ(table.codes_of(key_number::kCursorLeft), "\x08");
    EXPECT_EQ(table.codes_of(key_number::kDelete), "\x7F");
}

TEST(FunctionKeyTable, TransferSavesAndRestoresEveryKey) {
    FunctionKeyTable table;
    std::array<std::uint8_t, 772> area{};
    table.transfer(kReadAllKeys, area);
    EXPECT_EQ(area[344], 0x0B);  // cursor up: the fifth editing key after twenty 16-byte keys
    const std::array<std::uint8_t, 6> definition = {0x05, 0, 0, 0, 0, 0};
    table.assign(key_number::kCursorUp, definition);
    EXPECT_EQ(table.codes_of(key_number::kCursorUp), "\x05");
    EXPECT_EQ(table.codes_of(key_number::kCursorDown), "\x0A");
    table.transfer(kWriteAllKeys, area);
    EXPECT_EQ(table.codes_of(key_number::kCursorUp), "\x0B");
    EXPECT_EQ(table.block(), FunctionKeyTable().block());
}

}  // namespace
}  // namespace velnosta
