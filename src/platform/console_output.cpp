/*
 * Turns a byte stream into cells, cursor moves and attributes on a TextScreen. Each byte passes
 * through a state machine whose state outlives the call, so a character or escape sequence may be
 * split between writes. Plain bytes end in the put functions, which store cells and move the
 * cursor on, wrapping and scrolling as needed; sequences collect parameters first and act on their
 * final byte. The attribute chosen by a sequence stays in force for later writes, but attributed
 * output takes its own and leaves that one alone.
 */
#include "platform/console_output.h"

#include <algorithm>

#include "platform/control_codes.h"

namespace velnosta {

namespace {
using control_code::kEscape;
constexpr int kTabWidth = 8;
// Keeps a long run of digits from overflowing the int: the largest step is 9999 * 10 + 9.
constexpr int kParameterLimit = 9999;

// ANSI colour index (30 + n) to the palette's colour number.
constexpr std::array<int, 8> kAnsiToPalette = {kBlack, kRed, kGreen, kYellow, kBlue, kMagenta, kCyan, kWhite};

}  // namespace

void ConsoleOutput::write(TextScreen& screen, std::string_view bytes) {
    // The attribute is read again for each byte, so a colour sequence inside the text affects the
    // characters after it.
    for (char c : bytes) feed(screen, static_cast<std::uint8_t>(c), attribute_, true);
}

void ConsoleOutput::write_attributed(TextScreen& screen, std::string_view bytes, std::uint8_t attribute) {
    const State before = state_;
    // Starts from plain text so that these bytes are not taken as the rest of an unfinished
    // sequence. A pending lead byte cannot be resumed afterwards, because lead_ may have been
    // overwritten here.
    state_ = State::text;
    for (char c : bytes) feed(screen, static_cast<std::uint8_t>(c), attribute, false);
    // A lone lead byte at the end shows nothing; what standard output was in
    // the middle of goes on, but for a lead byte of its own, which is dropped.
    state_ = before == State::trail ? State::text : before;
}

void ConsoleOutput::feed(TextScreen& screen, std::uint8_t byte, std::uint8_t attribute, bool escapes) {
    switch (state_) {
        case State::trail:
            state_ = State::text;
            if (is_shift_jis_trail(byte)) {
                put_pair(screen, lead_, byte, attribute);
                return;
            }
            // For example, a newline after a lone lead byte still starts a new row.
            break;  // the lead byte is dropped; the byte stands for itself
        case State::escape:
            escape_byte(screen, byte);
            return;
        case State::escape_one_more:
            state_ = State::text;
            return;
        case State::position_row:
            // Row and column are sent as single bytes offset by 0x1F: 0x20 is 1 and 0x24 is 5. The
            // row is only checked together with the column, and a pair out of range leaves the
            // cursor where it was.
            escape_row_ = byte - 0x1F;
            state_ = State::position_column;
            return;
        case State::position_column:
            state_ = State::text;
            if (escape_row_ >= 1 && escape_row_ <= kScreenRows && byte - 0x1F >= 1 && byte - 0x1F <= kScreenColumns) {
                screen.cursor_row = escape_row_;
                screen.cursor_column = byte - 0x1F;
            }
            return;
        case State::csi:
            csi_byte(screen, byte);
            return;
        case State::text:
            break;
    }

    // Without escapes an ESC falls through to the control codes, where it shows nothing.
    if (escapes && byte == kEscape) {
        state_ = State::escape;
    } else if (is_shift_jis_lead(byte)) {
        lead_ = byte;
        state_ = State::trail;
    } else if (byte < 0x20) {
        control(screen, byte, attribute);
    } else {
        put_single(screen, byte, attribute);
    }
}

// The byte after ESC.
void ConsoleOutput::escape_byte(TextScreen& screen, std::uint8_t byte) {
    // Set first, so that an unknown byte after ESC is swallowed and ends the sequence; the
    // branches that need more bytes set their own state.
    state_ = State::text;
    if (byte == '[') {
        state_ = State::csi;
        parameters_.fill(0);
        parameter_count_ = 0;
        parameter_started_ = false;
        private_marker_ = 0;
    } else if (byte == '=') {
        state_ = State::position_row;
    } else if (byte == '(' || byte == ')') {
        state_ = State::escape_one_more;
    } else if (byte == '*') {
        screen.clear();
    }
}

// A byte of a control sequence: a digit or ";" of the parameters, a private
// marker, or the final byte that carries it out.
void ConsoleOutput::csi_byte(TextScreen& screen, std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        if (!parameter_started_) {
            // Counting happens at a parameter's first digit, so the count is at least 1 when it is
            // used as an index below, and the limit keeps it inside the array.
            parameter_started_ = true;
            if (parameter_count_ < kMaxParameters) ++parameter_count_;
        }
        int& value = parameters_[std::size_t(parameter_count_ - 1)];
        value = std::min(value * 10 + (byte - '0'), kParameterLimit);
    } else if (byte == ';') {
        // An empty parameter still takes a place and holds 0: "ESC[;5H" gives 0 and 5, which moves
        // to row 1, column 5.
        if (!parameter_started_ && parameter_count_ < kMaxParameters) ++parameter_count_;
        parameter_started_ = false;
    } else if (byte == '>' || byte == '?' || byte == '=' || byte == '<') {
        private_marker_ = static_cast<char>(byte);
    } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::text;
        finish_csi(screen, byte);
    } else if (byte < 0x20 || byte > 0x7E) {
        state_ = State::text;  // a broken sequence ends here, unshown
    }
}

void ConsoleOutput::put_single(TextScreen& screen, std::uint8_t code, std::uint8_t attribute) {
    screen.put_cell(screen.cursor_column, screen.cursor_row, code, 0, attribute);
    advance(screen);
}

void ConsoleOutput::put_pair(TextScreen& screen, std::uint8_t lead, std::uint8_t trail, std::uint8_t attribute) {
    const std::uint16_t jis = shift_jis_to_jis(lead, trail);
    // The cell holds the JIS row less 0x20 and the low seven bits of the second byte. Shift-JIS
    // 0x82 0xA0 is JIS 0x2422, stored as 0x04 and 0x22; the right half repeats the code with
    // kRightHalfBit added.
    const auto even = static_cast<std::uint8_t>((jis >> 8) - 0x20);
    const auto odd = static_cast<std::uint8_t>(jis & 0x7F);
    // These characters have two-byte codes but fill a single cell, so the cursor advances once and
    // no wrap is needed beforehand.
    if (is_half_width_pair(lead)) {
        screen.put_cell(screen.cursor_column, screen.cursor_row, even, odd, attribute);
        advance(screen);
        return;
    }
    if (screen.cursor_column == kScreenColumns) new_line(screen);  // never split a character
    screen.put_cell(screen.cursor_column, screen.cursor_row, even, odd, attribute);
    screen.put_cell(screen.cursor_column + 1, screen.cursor_row, even, odd | kRightHalfBit, attribute);
    advance(screen);
    advance(screen);
}

void ConsoleOutput::control(TextScreen& screen, std::uint8_t byte, std::uint8_t attribute) {
    switch (byte) {
        case '\n':
            new_line(screen);
            break;
        case '\r':
            screen.cursor_column = 1;
            break;
        case '\t': {
            // Blanks up to the next stop; the last stop is past column 80,
            // so a tab from columns 73 to 80 ends on the next row.
            const int stop = ((screen.cursor_column - 1) / kTabWidth + 1) * kTabWidth + 1;
            // From column 3 the stop is 9, so six blanks are written; from column 75 it is 81, and
            // the sixth blank wraps. The count is fixed before the loop because each blank moves
            // the cursor.
            for (int blanks = stop - screen.cursor_column; blanks > 0; --blanks) put_single(screen, ' ', attribute);
            break;
        }
        case 0x07:
            ++screen.bells_rung;
            break;
        case control_code::kBackspace:
            // Moves without erasing, and does not go back to the row above.
            if (screen.cursor_column > 1) --screen.cursor_column;
            break;
        default:
            break;  // other control codes show nothing
    }
}

void ConsoleOutput::advance(TextScreen& screen) {
    // Wraps as soon as the last column is filled, so the cursor is never left past the edge;
    // filling the last cell of the bottom row scrolls at once.
    if (++screen.cursor_column > kScreenColumns) new_line(screen);
}

// Also returns to column 1, so a line feed needs no carriage return. On the bottom row the text
// moves up instead of the cursor moving down.
void ConsoleOutput::new_line(TextScreen& screen) {
    screen.cursor_column = 1;
    if (screen.cursor_row >= kScreenRows) {
        screen.cursor_row = kScreenRows;
        screen.scroll_up();
    } else {
        ++screen.cursor_row;
    }
}

void ConsoleOutput::finish_csi(TextScreen& screen, std::uint8_t final_byte) {
    // A missing parameter and an explicit 0 both give the fallback, so "ESC[A" and "ESC[0A" each
    // move up one row.
    auto parameter = [&](int index, int fallback) {
        return index < parameter_count_ && parameters_[std::size_t(index)] != 0 ? parameters_[std::size_t(index)]
                                                                                : fallback;
    };
    if (private_marker_ != 0) {
        if (final_byte == 'h' || final_byte == 'l') {
            const int mode = parameter(0, 0);
            const bool set = final_byte == 'h';
            // The two modes have opposite senses: "ESC[>5h" hides the cursor, while "ESC[?25h"
            // shows it.
            if ((private_marker_ == '>' && mode == 5) || (private_marker_ == '?' && mode == 25))
                screen.cursor_hidden = private_marker_ == '>' ? set : !set;
        }
        // Returning here keeps a private sequence such as "ESC[?2J" from acting as the plain one.
        return;
    }
    switch (final_byte) {
        case 'm':
            select_graphic_rendition();
            break;
        case 'H':
        case 'f':
            // Positions beyond the screen are pulled to its edge, and the relative moves below
            // stop there too, without scrolling.
            screen.cursor_row = std::clamp(parameter(0, 1), 1, kScreenRows);
            screen.cursor_column = std::clamp(parameter(1, 1), 1, kScreenColumns);
            break;
        case 'A':
            screen.cursor_row = std::max(1, screen.cursor_row - parameter(0, 1));
            break;
        case 'B':
            screen.cursor_row = std::min(kScreenRows, screen.cursor_row + parameter(0, 1));
            break;
        case 'C':
            screen.cursor_column = std::min(kScreenColumns, screen.cursor_column + parameter(0, 1));
            break;
        case 'D':
            screen.cursor_column = std::max(1, screen.cursor_column - parameter(0, 1));
            break;
        case 'J': {
            const int mode = parameter(0, 0);
            if (mode == 2) {
                screen.clear();
            } else if (mode == 0) {
                // Mode 0 clears from the cursor to the end of the screen: the rest of this row,
                // then the rows below.
                screen.clear_to_end_of_line();
                for (int row = screen.cursor_row + 1; row <= kScreenRows; ++row)
                    screen.blank_cells(row, 1, kScreenColumns);
            } else if (mode == 1) {
                for (int row = 1; row < screen.cursor_row; ++row) screen.blank_cells(row, 1, kScreenColumns);
                // The cell under the cursor is blanked as well.
                screen.blank_cells(screen.cursor_row, 1, screen.cursor_column);
            }
            break;
        }
        case 'K': {
            const int mode = parameter(0, 0);
            if (mode == 0) screen.clear_to_end_of_line();
            if (mode == 1) screen.blank_cells(screen.cursor_row, 1, screen.cursor_column);
            if (mode == 2) screen.blank_cells(screen.cursor_row, 1, kScreenColumns);
            break;
        }
        case 's':
            saved_column_ = screen.cursor_column;
            saved_row_ = screen.cursor_row;
            break;
        case 'u':
            screen.cursor_column = saved_column_;
            screen.cursor_row = saved_row_;
            break;
        default:
            break;  // swallowed
    }
}

void ConsoleOutput::select_graphic_rendition() {
    using namespace text_attribute;
    // "ESC[m" resets just as "ESC[0m" does; the loop below would otherwise have nothing to act on.
    if (parameter_count_ == 0) {
        attribute_ = kPlainWhite;
        return;
    }
    // Values apply from left to right on top of the current attribute, so in "0;4;36" the reset
    // comes first and underline and cyan are then added.
    for (int i = 0; i < parameter_count_; ++i) {
        const int value = parameters_[std::size_t(i)];
        if (value == 0) {
            attribute_ = kPlainWhite;
        } else if (value == 4) {
            attribute_ |= kUnderline;
        } else if (value == 5) {
            attribute_ |= kBlink;
        } else if (value == 7) {
            attribute_ |= kReverse;
        } else if (value == 8) {
            attribute_ = static_cast<std::uint8_t>(attribute_ & ~kVisible);
        } else if ((value >= 30 && value <= 37) || (value >= 16 && value <= 23)) {
            // 16 to 23 select the same colours in the same order as 30 to 37: 36 and 22 both give
            // index 6, cyan. Only the colour bits are replaced, so underline, blink and reverse
            // stay.
            const int colour = kAnsiToPalette[std::size_t(value >= 30 ? value - 30 : value - 16)];
            attribute_ = static_cast<std::uint8_t>((attribute_ & ~kColourMask) | (colour << kColourShift));
        } else if (value >= 40 && value <= 47) {
            // The PC-98 console has no background colour: 40-47 are reversed colours.
            const int colour = kAnsiToPalette[std::size_t(value - 40)];
            attribute_ = static_cast<std::uint8_t>((attribute_ & ~kColourMask) | (colour << kColourShift) | kReverse);
        }
    }
}

}  // namespace velnosta
