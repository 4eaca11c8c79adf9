#pragma once
// The function-key table of the PC-98 MS-DOS: twenty function keys of 16
// bytes, then eleven editing keys of 6 bytes, 386 bytes in all. A key
// produces the bytes of its definition up to the first zero byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velnosta {

inline constexpr std::size_t kFunctionKeyBlockBytes = 386;
using FunctionKeyBlock = std::array<std::uint8_t, kFunctionKeyBlockBytes>;

// Key numbers of the function-key service.
namespace key_number {
inline constexpr int kAllKeys = 0x00;
inline constexpr int kF1 = 0x01;  // to 0x0A F10, 0x0B to 0x14 SHIFT+F1 to F10
inline constexpr int kRollUp = 0x15;
inline constexpr int kRollDown = 0x16;
inline constexpr int kInsert = 0x17;
inline constexpr int kDelete = 0x18;
inline constexpr int kCursorUp = 0x19;
inline constexpr int kCursorLeft = 0x1A;
inline constexpr int kCursorRight = 0x1B;
inline constexpr int kCursorDown = 0x1C;
inline constexpr int kHomeClear = 0x1D;
inline constexpr int kHelp = 0x1E;
inline constexpr int kShiftHomeClear = 0x1F;
}  // namespace key_number

// Function codes of the transfer.
inline constexpr int kReadAllKeys = 0x0C;
inline constexpr int kWriteAllKeys = 0x0D;

class FunctionKeyTable {
  public:
    FunctionKeyTable();  // the machine's defaults

    // 0Ch copies the table into the first 386 bytes of `area`; 0Dh puts it
    // back from there. Other codes, or an area too small, change nothing.
    void transfer(int function_code, std::span<std::uint8_t> area);
    // Defines one key from a definition of its entry's size (16 or 6 bytes).
    void assign(int number, std::span<const std::uint8_t> definition);
    // The bytes the key produces now.
    std::string codes_of(int number) const;

    const FunctionKeyBlock& block() const { return block_; }

  private:
    static bool locate(int number, std::size_t& offset, std::size_t& size);
    FunctionKeyBlock block_{};
};

}  // namespace velnosta
