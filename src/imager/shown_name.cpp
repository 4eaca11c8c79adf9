/*
 * Builds a printable copy of a name byte by byte, escaping only the control bytes.
 */
#include "imager/shown_name.h"

namespace velnosta::imager {

std::string shown_name(std::string_view name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(name.size());
    for (char c : name) {
        // As a signed char, a byte from 0x80 up would be negative and get escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown.push_back(c);
            continue;
        }
        shown += "\\x";
        shown.push_back(kDigits[byte >> 4]);
        shown.push_back(kDigits[byte & 15]);
    }
    return shown;
}

}  // namespace velnosta::imager
