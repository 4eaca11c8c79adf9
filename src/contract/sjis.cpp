/*
 * Converts text between UTF-8, Shift-JIS and named codesets, and classifies Shift-JIS bytes by
 * arithmetic alone. The conversions go through Converter objects, each owning one iconv handle,
 * opened at first use and kept until the program ends. A handle carries state from call to call,
 * so it is reset before each text, and two threads must not use the same one at once.
 */
#include "contract/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace velnosta {

// The range overlaps ASCII, the backslash 0x5C included, so a trail can be told only by walking
// from a character boundary.
bool is_shift_jis_trail(std::uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

bool is_shift_jis_lead(std::uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

bool is_half_width_pair(std::uint8_t lead) { return lead == 0x85 || lead == 0x86; }

// Each lead covers two JIS rows; a trail of 0x9F or more is in the second. For 0x88 0x9F, high is
// 7 * 2 + 0x21 = 0x2F, raised to 0x30, and low is 0x21, giving 0x3021.
std::uint16_t shift_jis_to_jis(std::uint8_t lead, std::uint8_t trail) {
    int high = lead <= 0x9F ? (lead - 0x81) * 2 + 0x21 : (lead - 0xE0) * 2 + 0x5F;
    int low;
    if (trail >= 0x9F) {
        low = trail - 0x7E;
        ++high;
    } else {
        // Trails skip 0x7F, so those above it move down one more: 0x7E gives 0x5F and 0x80 gives
        // 0x60.
        low = trail < 0x80 ? trail - 0x1F : trail - 0x20;
    }
    return static_cast<std::uint16_t>(((high & 0xFF) << 8) | (low & 0xFF));
}

namespace {

class Converter {
  public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open reports failure as (iconv_t)-1.
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }  // NOLINT(performance-no-int-to-ptr)

    // What the input is, for how much of it a character it cannot convert takes.
    enum class From { utf8, shift_jis, other };

    // Converts what it can; at a byte it cannot convert it writes `replacement`
    // and skips `skip` bytes (one, a whole Shift-JIS pair, a UTF-8 sequence).
    std::string convert(std::string_view input, std::string_view replacement, From from) {
        std::string output;
        // With no converter for the codeset, the text passes through unconverted and `replacement`
        // is not used.
        if (!valid()) return std::string(input);
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        std::size_t in_left = input.size();
        char buffer[256];
        while (in_left > 0) {
            char* out = buffer;
            std::size_t out_left = sizeof buffer;
            const std::size_t result = iconv(handle_, &in, &in_left, &out, &out_left);
            output.append(buffer, std::size_t(out - buffer));
            if (result != static_cast<std::size_t>(-1)) break;
            // The buffer is full, not the input bad: iconv has moved `in` past what it converted,
            // so the next round goes on from there.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: skip the offending character.
            std::size_t skip = 1;
            if (from == From::shift_jis && in_left >= 2 && is_shift_jis_lead(static_cast<unsigned char>(*in))) skip = 2;
            if (from == From::utf8) {
                const auto lead = static_cast<unsigned char>(*in);
                skip = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                // A sequence cut off at the end, such as 0xE3 0x81, asks for 3 bytes with 2 left;
                // unclamped, in_left would wrap.
                skip = std::min(skip, in_left);
            }
            output += replacement;
            in += skip;
            in_left -= skip;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        return output;
    }

    // The whole of `input` converted, each character to one of its own.
    bool converts_whole(std::string_view input) {
        if (!valid()) return false;
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        std::size_t in_left = input.size();
        // Room for any codeset's form at once: iconv tells of a lossy conversion only when it ends.
        std::string output(input.size() * 4 + 16, '\0');
        char* out = output.data();
        std::size_t out_left = output.size();
        const std::size_t result = iconv(handle_, &in, &in_left, &out, &out_left);
        // The result counts characters iconv only approximated, so it must be 0; the last call
        // writes any closing shift sequence, which must succeed too.
        return result == 0 && in_left == 0 && iconv(handle_, nullptr, nullptr, &out, &out_left) == 0;
    }

  private:
    iconv_t handle_;
};

Converter& utf8_to_cp932() {
    static Converter converter("CP932", "UTF-8");
    return converter;
}

Converter& cp932_to_utf8() {
    static Converter converter("UTF-8", "CP932");
    return converter;
}

}  // namespace

const std::string& sjis(std::string_view utf8) {
    static std::unordered_map<std::string, std::string> converted;
    auto found = converted.find(std::string(utf8));
    if (found != converted.end()) return found->second;
    auto text = utf8_to_cp932().convert(utf8, "?", Converter::From::utf8);
    // The reference stays good as the map grows: unordered_map does not move its elements when it
    // rehashes, and none is erased.
    return converted.emplace(std::string(utf8), std::move(text)).first->second;
}

std::string sjis_to_utf8(std::string_view bytes, std::string_view replacement) {
    return cp932_to_utf8().convert(bytes, replacement, Converter::From::shift_jis);
}

namespace {
Converter& from_utf8_to(const char* codeset) {
    static std::unordered_map<std::string, std::unique_ptr<Converter>> converters;
    auto& converter = converters[codeset];
    // A codeset iconv does not know is kept too, as an invalid Converter, and not opened again.
    if (!converter) converter = std::make_unique<Converter>(codeset, "UTF-8");
    return *converter;
}
}  // namespace

std::string utf8_to_codeset(std::string_view utf8, const char* codeset, std::string_view replacement) {
    return from_utf8_to(codeset).convert(utf8, replacement, Converter::From::utf8);
}

std::string codeset_to_utf8(std::string_view text, const char* codeset, std::string_view replacement) {
    static std::unordered_map<std::string, std::unique_ptr<Converter>> converters;
    auto& converter = converters[codeset];
    if (!converter) converter = std::make_unique<Converter>("UTF-8", codeset);
    // Character lengths in this codeset are not known here, so bad input is skipped one byte at a
    // time, each leaving a `replacement`.
    return converter->convert(text, replacement, Converter::From::other);
}

bool converts_without_loss(std::string_view utf8, const char* codeset) {
    return from_utf8_to(codeset).converts_whole(utf8);
}

}  // namespace velnosta
