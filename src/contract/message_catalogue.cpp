/*
 * Checks that the offsets in a compiled message catalogue stay inside its bytes.
 * catalogues_are_whole walks the language directories and hands each file's content to
 * catalogue_is_whole, which settles the byte order by the magic number, has strings_whole check
 * the two string tables, and ends with the hash table. A range is checked before its words are
 * read, because the callers dereference what CatalogueWords::at returns without testing it.
 */
#include "contract/message_catalogue.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace velnosta {

namespace {

constexpr std::uint32_t kMagic = 0x950412DE;
constexpr std::size_t kHeaderBytes = 28;

// The catalogue's words, in the byte order its magic number shows.
class CatalogueWords {
  public:
    explicit CatalogueWords(std::string_view bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> at(std::size_t offset) const {
        // Subtracting after the first test, instead of adding 4 to the offset, keeps a huge offset
        // from wrapping round.
        if (offset > bytes_.size() || bytes_.size() - offset < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<std::uint8_t>(bytes_[offset + std::size_t(swapped_ ? 3 - i : i)]);
            value |= std::uint32_t(byte) << (8 * i);
        }
        return value;
    }
    void swap() { swapped_ = !swapped_; }
    std::size_t size() const { return bytes_.size(); }
    char byte(std::size_t offset) const { return bytes_[offset]; }

  private:
    std::string_view bytes_;
    bool swapped_ = false;
};

// A table of `count` (length, offset) pairs at `table`, each string inside the file with its NUL.
bool strings_whole(const CatalogueWords& words, std::uint32_t table, std::uint32_t count) {
    // Dividing the space left by 8 avoids an overflow in count * 8, and makes sure that each at()
    // in the loop has a value.
    if (table % 4 != 0 || table > words.size() || (words.size() - table) / 8 < count) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t length = *words.at(table + std::size_t(i) * 8);
        const std::uint32_t offset = *words.at(table + std::size_t(i) * 8 + 4);
        // One byte more than the length must remain, for the NUL: at offset 100 of 110 bytes a
        // length of 9 passes and 10 does not.
        if (offset > words.size() || words.size() - offset <= length) return false;
        if (words.byte(std::size_t(offset) + length) != '\0') return false;
    }
    return true;
}

}  // namespace

bool catalogue_is_whole(std::string_view bytes) {
    // The header is seven words of 4 bytes, at offsets 0 to 24, so the reads of it below cannot
    // come back empty.
    if (bytes.size() < kHeaderBytes) return false;
    CatalogueWords words(bytes);
    if (*words.at(0) != kMagic) {
        words.swap();
        if (*words.at(0) != kMagic) return false;
    }
    // Revision 1 adds tables of system-dependent strings, which velnosta's catalogues never need.
    if (*words.at(4) != 0) return false;
    const std::uint32_t count = *words.at(8);
    if (!strings_whole(words, *words.at(12), count) || !strings_whole(words, *words.at(16), count)) return false;
    const std::uint32_t hash_size = *words.at(20);
    const std::uint32_t hash_table = *words.at(24);
    if (hash_size == 0) return true;
    if (hash_table % 4 != 0 || hash_table > bytes.size() || (bytes.size() - hash_table) / 4 < hash_size) return false;
    // A hash entry is a string's number counted from 1, with 0 for a free slot, so an entry equal
    // to count is still valid.
    for (std::uint32_t i = 0; i < hash_size; ++i)
        if (*words.at(hash_table + std::size_t(i) * 4) > count) return false;
    return true;
}

bool catalogues_are_whole(const std::string& directory, std::string_view domain) {
    std::error_code error;
    std::filesystem::directory_iterator languages(directory, error);
    if (error) return true;
    const std::string name = std::string(domain) + ".mo";
    for (const std::filesystem::directory_entry& language : languages) {
        const std::filesystem::path catalogue = language.path() / "LC_MESSAGES" / name;
        if (!std::filesystem::exists(catalogue, error)) continue;
        std::ifstream file(catalogue, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A catalogue that exists but cannot be opened counts as not whole.
        if (!file.eof() && file.fail()) return false;
        if (!catalogue_is_whole(bytes)) return false;
    }
    return true;
}

}  // namespace velnosta
