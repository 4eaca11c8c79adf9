/*
 * Builds the host's drive list, either from a text value or by probing device paths, and answers
 * lookups on it. Each drive is recorded twice: its byte sits in list.bytes at the letter's
 * position, and an entry keeps letter, byte and path in the order given. The two must stay in
 * step, because listed_drives picks positions by the bytes and then finds the entries by letter.
 */
#include "platform/drive_assignments.h"

#include "platform/visible_text.h"

namespace velnosta {

namespace {

// Gives -1 for a character that is no hex digit, which the parser tests before it combines two
// digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string refusal(std::string_view entry, std::string_view why) {
    return "VELNOSTA_DRIVES: bad entry '" + visible_text(entry) + "': " + std::string(why) +
           " (expected letter:hex[=path], as a:90=/dev/fd0)";
}

}  // namespace

// The parser lets two letters share a byte, and then the first entry wins. The pointer leads into
// entries, so changing that vector can invalidate it; an entry without a path gives a pointer to
// an empty string, not nullptr.
const std::string* HostDrives::path_for(std::uint8_t device_address) const {
    for (const auto& entry : entries)
        if (entry.device_address == device_address) return &entry.path;
    return nullptr;
}

bool is_listed_drive_byte(std::uint8_t device_address) {
    return (device_address >= 0x90 && device_address <= 0x93) || (device_address >= 0x98 && device_address <= 0x9F);
}

// Walks the letters, not the entries, so "b:91,a:90,c:80" lists a: and then b:. The byte 0x80 is
// skipped and does not count towards the limit, and neither does a letter left at 0x00.
std::vector<DriveEntry> listed_drives(const HostDrives& drives) {
    std::vector<DriveEntry> listed;
    for (std::size_t position = 0; position < kDriveLetters && listed.size() < kListedDrivesMax; ++position) {
        if (!is_listed_drive_byte(drives.list.bytes[position])) continue;
        const auto letter = static_cast<char>('a' + position);
        for (const auto& entry : drives.entries)
            if (entry.letter == letter) listed.push_back(entry);
    }
    return listed;
}

// An empty value is no error and gives no drives. The first bad entry ends the parse.
HostDrives parse_drive_assignments(std::string_view value) {
    HostDrives drives;
    if (value.empty()) return drives;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        // A comma at the end leaves start at value.size(), so "a:90," has a second, empty entry
        // and is refused. Because the split comes first, a path cannot contain a comma.
        const std::string_view entry =
            value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
        // Drive letters are case-blind, as on MS-DOS: "A:90" names a:.
        char letter = entry.empty() ? '\0' : entry[0];
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
        // The order of the tests matters: each one makes sure of the length that the indexing in
        // the later ones relies on.
        if (entry.empty()) {
            drives.list.error = refusal(entry, "empty entry");
        } else if (letter < 'a' || letter > 'z') {
            drives.list.error = refusal(entry, "the drive letter must be a to z");
        } else if (entry.size() < 2 || entry[1] != ':') {
            drives.list.error = refusal(entry, "a colon must follow the drive letter");
        } else if (entry.size() < 4 || hex_digit(entry[2]) < 0 || hex_digit(entry[3]) < 0) {
            drives.list.error = refusal(entry, "the device address must be two hex digits after the colon");
        } else if (entry.size() > 4 && entry[4] != '=') {
            drives.list.error = refusal(entry, "only '=' and a path may follow the device address");
        } else if (entry.size() == 5) {
            drives.list.error = refusal(entry, "the path after '=' is empty");
        } else {
            // "9F" gives 9 * 16 + 15 = 159. Two digits reach at most 255, so the cast loses
            // nothing.
            const auto byte = static_cast<std::uint8_t>(hex_digit(entry[2]) * 16 + hex_digit(entry[3]));
            bool seen = false;
            for (const auto& earlier : drives.entries) seen = seen || earlier.letter == letter;
            if (seen) {
                drives.list.error = refusal(entry, "the letter is named twice");
            } else {
                drives.list.bytes[std::size_t(letter - 'a')] = byte;
                drives.entries.push_back({letter, byte, entry.size() > 5 ? std::string(entry.substr(5)) : ""});
            }
        }
        // A refused value keeps none of its earlier good entries, so error and drives never come
        // back together.
        if (!drives.list.error.empty()) {
            drives.entries.clear();
            drives.list.bytes.fill(0);
            return drives;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return drives;
}

// A missing unit leaves a gap and does not move the later ones up: with only /dev/fd0 and /dev/fd2
// present, the drives are a: with 0x90 and c: with 0x92.
HostDrives detect_drives(const std::function<bool(const std::string&)>& exists) {
    HostDrives drives;
    for (int unit = 0; unit < 4; ++unit) {
        const std::string path = "/dev/fd" + std::to_string(unit);
        if (!exists(path)) continue;
        const auto letter = static_cast<char>('a' + unit);
        const auto byte = static_cast<std::uint8_t>(0x90 + unit);
        drives.list.bytes[std::size_t(unit)] = byte;
        drives.entries.push_back({letter, byte, path});
    }
    return drives;
}

}  // namespace velnosta
