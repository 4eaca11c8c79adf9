#pragma once
// Terminal bytes to PC-98 keys: a pure state machine, bytes and timeouts in,
// key events out. Cursor and editing keys arrive in CSI (ESC [) or SS3
// (ESC O) form and become editing keys, which the function-key table turns
// into codes. Other keys a person presses (function keys, Shift-Tab, ESC
// with a key: an Alt chord) are keys with no code, which only a prompt that
// waits for any key takes. What the terminal sends by itself (position,
// focus and mouse reports, OSC and the other control strings, a bracketed
// paste with all it holds) and sequences it does not know are no keys at all.

#include <cstdint>
#include <string>
#include <vector>

namespace velnosta {

struct KeyEvent {
    // input_closed: no key will come any more (the terminal has gone away).
    // break_only: Ctrl-C while keys do nothing; it breaks at a key read with
    // break check and is no key at any other. cursor_report: the terminal's
    // answer to a cursor-position question (ESC [ row ; column R, row not 1),
    // for the host, never a key. other_key: a key pressed that has no code
    // (a function key, Shift-Tab, an Alt chord).
    enum class Kind : std::uint8_t { byte, editing_key, input_closed, break_only, cursor_report, other_key };
    Kind kind = Kind::byte;
    std::uint8_t value = 0;  // the byte, the key number of the editing key, or the column reported (at most 255)
    bool operator==(const KeyEvent&) const = default;

    static KeyEvent byte(std::uint8_t b) { return {Kind::byte, b}; }
    static KeyEvent editing_key(int number) { return {Kind::editing_key, static_cast<std::uint8_t>(number)}; }
    static KeyEvent input_closed() { return {Kind::input_closed, 0}; }
    static KeyEvent break_only() { return {Kind::break_only, 0x03}; }
    static KeyEvent cursor_report(int column) { return {Kind::cursor_report, static_cast<std::uint8_t>(column)}; }
    static KeyEvent other_key() { return {Kind::other_key, 0}; }
};

class KeyDecoder {
  public:
    // How long a lone ESC waits for the rest of a sequence.
    static constexpr int kEscapeWaitMilliseconds = 25;
    // How long a paste or a control string may pause before it counts as
    // ended: a terminal sends either at once, and one whose end was lost must
    // not swallow the keys typed after it for good.
    static constexpr int kStringPauseMilliseconds = 1000;

    void feed(std::uint8_t byte, std::vector<KeyEvent>& events);
    // Nothing more arrived within wait_milliseconds().
    void timeout(std::vector<KeyEvent>& events);
    // True while the bytes so far may still be the start of a sequence, or
    // inside a paste or a control string.
    bool waiting() const { return state_ != State::ground; }
    // How long to wait for the next byte before timeout(); -1 when not waiting.
    int wait_milliseconds() const;

  private:
    enum class State { ground, escape, csi, ss3, mouse, control_string, string_escape, paste };
    void finish_csi(std::uint8_t final_byte, std::vector<KeyEvent>& events);
    // Keys as the sequence gives them; with Alt (after ESC ESC) a key of any
    // kind is a chord, which has no code.
    void emit(const std::vector<KeyEvent>& keys, std::vector<KeyEvent>& events) const;
    // The numbers of a "n;m" parameter string; false if it is not two of them.
    bool two_numbers(int& first, int& second) const;
    // Digits and separators only: no private marker or intermediate byte, which only reports carry.
    bool plain_parameters() const;

    static constexpr std::size_t kMaxSequence = 32;
    State state_ = State::ground;
    std::string parameters_;
    bool overflowed_ = false;
    bool escape_held_ = false;           // an ESC came right before the ESC now waiting
    bool chord_ = false;                 // the sequence under way follows ESC ESC: Alt with a key
    int mouse_bytes_ = 0;                // the bytes of a mouse report (ESC [ M b x y) still to come
    bool string_begun_ = false;          // a control string has a byte after its introducer: no Alt chord
    std::size_t paste_end_matched_ = 0;  // the bytes of the paste's end marker seen so far
};

}  // namespace velnosta
