#pragma once
// The control codes that keys, standard output and text files share.

#include <cstdint>

namespace velnosta::control_code {

inline constexpr std::uint8_t kCtrlC = 0x03;
inline constexpr std::uint8_t kBackspace = 0x08;
inline constexpr std::uint8_t kEnter = 0x0D;
inline constexpr std::uint8_t kCtrlZ = 0x1A;  // ends a text file; as a key, a job-control suspend
inline constexpr std::uint8_t kEscape = 0x1B;

}  // namespace velnosta::control_code
