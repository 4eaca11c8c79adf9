#pragma once
// Terminal bytes to PC-98 keys: a pure state machine, bytes and timeouts in,
// key events out. Cursor and editing keys arrive in CSI (ESC [) or SS3
// (ESC O) form and become editing keys, which the function-key table turns
// into codes; sequences it does not know are swallowed.

#include <cstdint>
#include <string>
#include <vector>

namespace velnosta {

struct KeyEvent {
    // input_closed: no key will come any more (the terminal has gone away).
    enum class Kind : std::uint8_t { byte, editing_key, input_closed };
    Kind kind = Kind::byte;
    std::uint8_t value = 0;  // the byte, or the key number of the editing key
    bool operator==(const KeyEvent&) const = default;

    static KeyEvent byte(std::uint8_t b) { return {Kind::byte, b}; }
    static KeyEvent editing_key(int number) { return {Kind::editing_key, static_cast<std::uint8_t>(number)}; }
    static KeyEvent input_closed() { return {Kind::input_closed, 0}; }
};

class KeyDecoder {
  public:
    // How long a lone ESC waits for the rest of a sequence.
    static constexpr int kEscapeWaitMilliseconds = 25;

    void feed(std::uint8_t byte, std::vector<KeyEvent>& events);
    // Nothing more arrived within the escape wait.
    void timeout(std::vector<KeyEvent>& events);
    // True while the bytes so far may still be the start of a sequence.
    bool waiting() const { return state_ != State::ground; }

  private:
    enum class State { ground, escape, csi, ss3 };
    void finish_csi(std::uint8_t final_byte, std::vector<KeyEvent>& events);

    static constexpr std::size_t kMaxSequence = 32;
    State state_ = State::ground;
    std::string parameters_;
    bool overflowed_ = false;
};

}  // namespace velnosta
