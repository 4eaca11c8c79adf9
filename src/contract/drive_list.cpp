/*
 * Turns drive assignments, typed as text or detected on the host, into a HostDriveList: one byte
 * for each letter position, and a backing with the letter, the byte and a path. drive_order then
 * picks the accepted bytes in letter order and numbers them, and lookups by floppy unit, the
 * listing and the text form all go through it. The bytes and the backings describe the same drives
 * and have to be changed together. Parsing is all or nothing: an error leaves no drives.
 */
#include "contract/drive_list.h"

#include <cctype>

#include "contract/host_words.h"
#include "contract/visible_text.h"

namespace velnosta {

// 0x90 to 0x93 the 1 MB floppy interface; 0x98 to 0x9F floppy or FD RAM disk.
bool accepted_drive_byte(std::uint8_t byte) { return (byte >= 0x90 && byte <= 0x93) || (byte >= 0x98 && byte <= 0x9F); }

namespace {
bool is_ram_disk(std::uint8_t byte) { return byte == 0x98 || byte == 0x9D; }
}  // namespace

// With 0x90 at a:, 0x98 at c: and 0x91 at d:, positions is 0, 2, 3 and first_ram_disk_index is 1.
// Bytes that are not accepted take no place and do not count towards kMaxDrives.
DriveOrder drive_order(const DriveAssignmentList& bytes) {
    DriveOrder order;
    bool ram_disk_seen = false;
    for (std::size_t position = 0; position < bytes.size() && order.positions.size() < kMaxDrives; ++position) {
        const std::uint8_t byte = bytes[position];
        if (!accepted_drive_byte(byte)) continue;
        if (is_ram_disk(byte)) {
            // A later one overrides an earlier one.
            order.first_ram_disk_index = static_cast<int>(order.positions.size());
            ram_disk_seen = true;
        }
        order.positions.push_back(position);
    }
    // Without a RAM disk the index is one past the last drive, so every drive counts as a floppy
    // unit.
    if (!ram_disk_seen) order.first_ram_disk_index = static_cast<int>(order.positions.size());
    return order;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// TRANSLATORS: the entry as given, then what is wrong with it.
constexpr const char* kBadEntry =
    N_("VELNOSTA_DRIVES: bad entry '%1$s': %2$s (expected letter:hex[=path], as a:90=/dev/fd0, or letter:hex=gw:A)");

Said refusal(std::string_view entry, const Said& why) { return say(kBadEntry, {visible_text(entry), why}); }
Said refusal(std::string_view entry, const char* why) { return refusal(entry, say(why)); }

// An entry's start: a letter, a colon and two hex digits, then its end, '=' or a blank.
bool starts_an_entry(std::string_view text) {
    // The size is tested first, which makes the indexing valid. "b:91=/x" and "b:91 c:92" start an
    // entry; "b:91x" does not.
    return text.size() >= 4 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
           hex_digit(text[2]) >= 0 && hex_digit(text[3]) >= 0 &&
           (text.size() == 4 || text[4] == '=' || text[4] == ' ' || text[4] == '\t');
}

// An entry that does not even begin as one: no drive letter and colon.
bool letter_and_colon_missing(std::string_view entry) {
    return entry.size() < 2 || entry[1] != ':' || !std::isalpha(static_cast<unsigned char>(entry[0]));
}

}  // namespace

// The parts come in a fixed order. After the prefix, "B/H@x" gives drive B, density H and port x;
// without "/L" or "/H" the density stays '\0', and without '@' the port stays empty.
std::optional<GreaseweazleBacking> greaseweazle_backing(std::string_view backing) {
    if (!backing.starts_with(kGreaseweazlePrefix)) return std::nullopt;
    std::string_view rest = backing.substr(kGreaseweazlePrefix.size());
    GreaseweazleBacking drive{'\0', '\0', {}};
    if (rest.empty() || (rest[0] != 'A' && rest[0] != 'B')) return std::nullopt;
    drive.drive_select = rest[0];
    rest.remove_prefix(1);
    if (rest.starts_with('/')) {
        if (rest.size() < 2 || (rest[1] != 'L' && rest[1] != 'H')) return std::nullopt;
        drive.density_select = rest[1];
        rest.remove_prefix(2);
    }
    // The port takes everything after '@', slashes included, so "A@x/H" names the port "x/H" and
    // no density.
    if (rest.starts_with('@')) {
        if (rest.size() == 1) return std::nullopt;
        drive.port = std::string(rest.substr(1));
        rest = {};
    }
    if (!rest.empty()) return std::nullopt;
    return drive;
}

// The pointer leads into backings and is good only until that list changes.
const DriveBacking* HostDriveList::backing_of(char letter) const {
    for (const auto& backing : backings)
        if (backing.letter == letter) return &backing;
    return nullptr;
}

// Units count drives, not letters: with floppies at a: and c: alone, unit 1 is c:. Units from the
// RAM disk's index on have no path here. A drive named without a path gives a pointer to an empty
// string, not nullptr.
const std::string* HostDriveList::path_for_floppy_unit(int unit) const {
    const DriveOrder order = drive_order(bytes);
    if (unit < 0 || unit >= order.first_ram_disk_index) return nullptr;
    const DriveBacking* entry = backing_of(static_cast<char>('a' + order.positions[std::size_t(unit)]));
    return entry == nullptr ? nullptr : &entry->path;
}

// In letter order, whatever order they were named in; drives whose byte drive_order does not take
// are left out.
std::vector<DriveBacking> listed_drives(const HostDriveList& drives) {
    std::vector<DriveBacking> listed;
    for (const std::size_t position : drive_order(drives.bytes).positions)
        if (const DriveBacking* entry = drives.backing_of(static_cast<char>('a' + position))) listed.push_back(*entry);
    return listed;
}

std::string drive_assignments_text(const HostDriveList& drives) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const DriveBacking& entry : listed_drives(drives)) {
        if (!text.empty()) text += ',';
        // The high and low half of the byte pick one digit each: 0x9D gives '9' and 'D'.
        text += {entry.letter, ':', kDigits[entry.device_address >> 4], kDigits[entry.device_address & 15]};
        if (!entry.path.empty()) text += "=" + entry.path;
    }
    return text;
}

HostDriveList parse_drive_assignments(std::string_view value) {
    HostDriveList drives;
    if (value.empty()) return drives;
    std::size_t start = 0;
    // Where the entry before this one began, to put back together a path cut at its comma: in
    // "a:90=/x,y" the second entry starts at 8, and the text from 0 to 8 plus "y" is the path as
    // typed.
    std::size_t previous_start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string_view entry =
            value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
        // Drive letters are case-blind, as on MS-DOS: "A:90" names a:.
        char letter = entry.empty() ? '\0' : entry[0];
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
        // The tests build on each other: each one indexes only characters whose presence the ones
        // before it, or its own size test, have settled. The first that fails gives the message.
        if (entry.empty()) {
            drives.error = refusal(entry, N_("empty entry"));
        } else if (letter < 'a' || letter > 'z') {
            drives.error = refusal(entry, N_("the drive letter must be a to z"));
        } else if (entry.size() < 2 || entry[1] != ':') {
            drives.error = refusal(entry, N_("a colon must follow the drive letter"));
        } else if (entry.size() < 4 || hex_digit(entry[2]) < 0 || hex_digit(entry[3]) < 0) {
            drives.error = refusal(entry, N_("the device address must be two hex digits after the colon"));
        } else if (entry.size() > 4 && entry[4] != '=') {
            // "a:90 b:91" has a whole entry after the blank and gets the message about commas;
            // "a:90x" gets the other.
            drives.error = entries_after_a_blank(entry.substr(4)).empty()
                               ? refusal(entry, N_("only '=' and a path may follow the device address"))
                               : refusal(entry, N_("entries are separated by commas, not blanks"));
        } else if (entry.size() == 5) {
            drives.error = refusal(entry, N_("the path after '=' is empty"));
        } else if (entry.size() > 5 && entry.substr(5).starts_with(kGreaseweazlePrefix) &&
                   !greaseweazle_backing(entry.substr(5))) {
            drives.error = refusal(
                entry, N_("a Greaseweazle drive is gw:A or gw:B, then optionally /L or /H, then optionally @PORT"));
        } else {
            // "9D" gives 9 * 16 + 13, or 0x9D. Any two hex digits pass here; drive_order is where
            // bytes that are not accepted drop out.
            const auto byte = static_cast<std::uint8_t>(hex_digit(entry[2]) * 16 + hex_digit(entry[3]));
            bool seen = false;
            for (const auto& earlier : drives.backings) seen = seen || earlier.letter == letter;
            if (seen) {
                drives.error = refusal(entry, N_("the letter is named twice"));
            } else {
                drives.bytes[std::size_t(letter - 'a')] = byte;
                drives.backings.push_back({letter, byte, entry.size() > 5 ? std::string(entry.substr(5)) : ""});
            }
        }
        // A path cut at a comma leaves its rest as an entry of its own, which
        // is what the user sees named: say where it came from.
        if (!drives.error.empty() && letter_and_colon_missing(entry) && !drives.backings.empty() &&
            !drives.backings.back().path.empty())
            // TRANSLATORS: the path as it was meant, comma and all.
            drives.error =
                refusal(entry, say(N_("a path cannot hold a comma, and '%1$s' holds one"),
                                   {visible_text(std::string(value.substr(previous_start, start - previous_start)) +
                                                 std::string(entry))}));
        // Entries read before the bad one are dropped too, so a caller never sees half a list
        // beside an error.
        if (!drives.error.empty()) {
            drives.backings.clear();
            drives.bytes.fill(0);
            return drives;
        }
        // A trailing comma does not end the loop here: it leaves one more entry, an empty one,
        // which is refused.
        if (comma == std::string_view::npos) break;
        previous_start = start;
        start = comma + 1;
    }
    return drives;
}

// Returns everything from the first such entry to the end of the text, so " b:91 c:92" gives "b:91
// c:92". A blank followed by something else is passed over, and the search goes on.
std::string entries_after_a_blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != ' ' && text[at] != '\t') continue;
        const std::size_t next = text.find_first_not_of(" \t", at);
        if (next != std::string_view::npos && starts_an_entry(text.substr(next))) return std::string(text.substr(next));
    }
    return {};
}

// A host floppy keeps the letter of its unit number, gaps included: with /dev/fd1 alone, b: is
// 0x91 and a: stays unassigned. The paths in `more` follow the last letter given, here from c: on,
// and those past the end of kFloppyBytes are dropped.
HostDriveList detect_drives(const std::function<bool(const std::string&)>& exists,
                            const std::vector<std::string>& more) {
    // The floppy bytes by letter: the 1 MB interface's units for a: to d:,
    // then the bytes that count as floppy drives while no FD RAM disk is named.
    static constexpr std::uint8_t kFloppyBytes[] = {0x90, 0x91, 0x92, 0x93, 0x99, 0x9A, 0x9B, 0x9C, 0x9E, 0x9F};
    HostDriveList drives;
    std::size_t next_letter = 0;
    const auto add = [&](std::size_t position, const std::string& path) {
        drives.bytes[position] = kFloppyBytes[position];
        drives.backings.push_back({static_cast<char>('a' + position), kFloppyBytes[position], path});
        next_letter = position + 1;
    };
    for (std::size_t unit = 0; unit < 4; ++unit)
        if (const std::string path = "/dev/fd" + std::to_string(unit); exists(path)) add(unit, path);
    for (const std::string& path : more)
        if (next_letter < std::size(kFloppyBytes)) add(next_letter, path);
    return drives;
}

}  // namespace velnosta
