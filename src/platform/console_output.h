#pragma once
// Standard output as the PC-98 console shows it: a byte-at-a-time state
// machine over the emulated screen. Shift-JIS characters are kept whole
// across writes, the escape sequences the program uses are obeyed and any
// other sequence is swallowed.

#include <array>
#include <cstdint>
#include <string_view>

#include "contract/sjis.h"
#include "platform/text_screen.h"

namespace velnosta {

class ConsoleOutput {
  public:
    void write(TextScreen& screen, std::string_view bytes);
    // The same placement with a fixed attribute and no escape sequences.
    void write_attributed(TextScreen& screen, std::string_view bytes, std::uint8_t attribute);

    std::uint8_t attribute() const { return attribute_; }

  private:
    enum class State { text, trail, escape, csi, escape_one_more, position_row, position_column };

    void feed(TextScreen& screen, std::uint8_t byte, std::uint8_t attribute, bool escapes);
    void escape_byte(TextScreen& screen, std::uint8_t byte);
    void csi_byte(TextScreen& screen, std::uint8_t byte);
    void put_single(TextScreen& screen, std::uint8_t code, std::uint8_t attribute);
    void put_pair(TextScreen& screen, std::uint8_t lead, std::uint8_t trail, std::uint8_t attribute);
    void control(TextScreen& screen, std::uint8_t byte, std::uint8_t attribute);
    void advance(TextScreen& screen);
    void new_line(TextScreen& screen);
    void finish_csi(TextScreen& screen, std::uint8_t final_byte);
    void select_graphic_rendition();

    static constexpr int kMaxParameters = 16;
    State state_ = State::text;
    std::uint8_t lead_ = 0;
    std::uint8_t attribute_ = text_attribute::kPlainWhite;
    std::array<int, kMaxParameters> parameters_{};
    int parameter_count_ = 0;
    bool parameter_started_ = false;
    char private_marker_ = 0;
    int saved_column_ = 1, saved_row_ = 1;
    int escape_row_ = 1;
};

}  // namespace velnosta
