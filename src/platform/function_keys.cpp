/*
 * Holds the codes of all keys in one flat block and finds a key's slice of it by number. The
 * constructor, assign and codes_of go through locate, so a number outside the table changes
 * nothing or gives no codes. transfer bypasses it and copies the block whole, so what it writes is
 * what codes_of reads next.
 */
#include "platform/function_keys.h"

#include <algorithm>

namespace velnosta {

namespace {
constexpr std::size_t kFunctionEntryBytes = 16;
constexpr std::size_t kEditingEntryBytes = 6;
constexpr std::size_t kFunctionKeys = 20;
// 20 * 16 = 320; the eleven editing entries add 66 and end the block at 386.
constexpr std::size_t kEditingKeysOffset = kFunctionKeys * kFunctionEntryBytes;

// The codes end at a zero byte. F6 is written as two literals because a hex escape takes in every
// hex digit after it, and E is one.
struct Default {
    int number;
    const char* codes;
};
// F1 to F10 send ESC and a letter; the editing keys their control codes.
constexpr std::array<Default, 18> kDefaults = {{
    {0x01, "\x1BS"},
    {0x02, "\x1BT"},
    {0x03, "\x1BU"},
    {0x04, "\x1BV"},
    {0x05, "\x1BW"},
    {0x06,
     "\x1B"
     "E"},
    {0x07, "\x1BJ"},
    {0x08, "\x1BP"},
    {0x09, "\x1BQ"},
    {0x0A, "\x1BZ"},
    {key_number::kInsert, "\x1BP"},
    {key_number::kDelete, "\x7F"},
    {key_number::kCursorUp, "\x0B"},
    {key_number::kCursorLeft, "\x08"},
    {key_number::kCursorRight, "\x0C"},
    {key_number::kCursorDown, "\x0A"},
    {key_number::kHomeClear, "\x1A"},
    {key_number::kShiftHomeClear, "\x1E"},
}};
}  // namespace

// Keys without a default, such as HELP, stay zeroed and produce nothing. The copy stops one short
// of the entry, so a default keeps a closing zero.
FunctionKeyTable::FunctionKeyTable() {
    for (const auto& key : kDefaults) {
        std::size_t offset = 0, size = 0;
        if (!locate(key.number, offset, size)) continue;
        for (std::size_t i = 0; key.codes[i] != '\0' && i + 1 < size; ++i)
            block_[offset + i] = static_cast<std::uint8_t>(key.codes[i]);
    }
}

// INSERT, 0x17, is the third editing key: 320 + 2 * 6 = 332, size 6. On false, offset and size are
// left as they were.
bool FunctionKeyTable::locate(int number, std::size_t& offset, std::size_t& size) {
    if (number >= key_number::kF1 && number < key_number::kRollUp) {
        offset = std::size_t(number - key_number::kF1) * kFunctionEntryBytes;
        size = kFunctionEntryBytes;
        return true;
    }
    if (number >= key_number::kRollUp && number <= key_number::kShiftHomeClear) {
        offset = kEditingKeysOffset + std::size_t(number - key_number::kRollUp) * kEditingEntryBytes;
        size = kEditingEntryBytes;
        return true;
    }
    return false;
}

void FunctionKeyTable::transfer(int function_code, std::span<std::uint8_t> area) {
    if (area.size() < block_.size()) return;
    if (function_code == kReadAllKeys) std::copy(block_.begin(), block_.end(), area.begin());
    if (function_code == kWriteAllKeys) std::copy_n(area.begin(), block_.size(), block_.begin());
}

void FunctionKeyTable::assign(int number, std::span<const std::uint8_t> definition) {
    std::size_t offset = 0, size = 0;
    if (!locate(number, offset, size)) return;
    // Cleared first, so that a shorter definition leaves no tail of the old one. A longer one is
    // cut at the entry's size.
    std::fill_n(block_.begin() + std::ptrdiff_t(offset), size, std::uint8_t{0});
    std::copy_n(definition.begin(), std::min(size, definition.size()), block_.begin() + std::ptrdiff_t(offset));
}

std::string FunctionKeyTable::codes_of(int number) const {
    std::size_t offset = 0, size = 0;
    std::string codes;
    if (!locate(number, offset, size)) return codes;
    // A definition that fills its entry has no zero byte, so the size must also stop the loop or
    // it would run into the next key.
    for (std::size_t i = 0; i < size && block_[offset + i] != 0; ++i)
        codes.push_back(static_cast<char>(block_[offset + i]));
    return codes;
}

}  // namespace velnosta
