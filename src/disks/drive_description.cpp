#include "disks/drive_description.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <limits>

#include "contract/disk_shapes.h"
#include "contract/host_words.h"
#include "contract/sjis.h"
#include "contract/visible_text.h"

namespace velnosta {

namespace {

// What the judgement saw behind the drive, as the words tell it apart.
enum class Seen {
    no_path,
    missing_device,
    missing_file,
    drive_file,
    usb_floppy,
    loop_device,
    removable_disk,
    floppy_driver,
    greaseweazle,
    other,
};

// How each thing seen is said, %1$s its path ("a: drive file ~/b.img",
// "a: /dev/sdb, USB floppy drive"), for a translation to put the path where
// its language does.
struct SeenWords {
    Seen seen;
    const char* pattern;
};
constexpr SeenWords kSeenWords[] = {
    {Seen::no_path, N_("no backing path: name one in VELNOSTA_DRIVES")},
    // TRANSLATORS: %1$s is the path the drive names, on the menu's row 25; so for the rows after it.
    {Seen::missing_device, N_("%1$s: no such device")},
    {Seen::missing_file, N_("%1$s: no such file")},
    {Seen::drive_file, N_("drive file %1$s")},
    {Seen::usb_floppy, N_("%1$s, USB floppy drive")},
    {Seen::loop_device, N_("%1$s, loop device")},
    {Seen::removable_disk, N_("%1$s, removable disk")},
    {Seen::floppy_driver, N_("%1$s, floppy drive")},
    {Seen::greaseweazle, N_("%1$s, Greaseweazle")},
    {Seen::other, "%1$s"},
};

// The words as the screen shows them, and a pattern filled with parts that are ASCII.
std::string shown(const char* english) { return sjis(host_words(english)); }
std::string shown(const char* pattern, std::initializer_list<std::string_view> parts) {
    return host_format(shown(pattern), parts);
}

const SeenWords& words_of(Seen seen) {
    return *std::find_if(std::begin(kSeenWords), std::end(kSeenWords),
                         [&](const SeenWords& row) { return row.seen == seen; });
}

// How each state reads.
struct StateTone {
    DriveState state;
    DriveTone tone;
};
constexpr StateTone kStateTones[] = {
    {DriveState::ready, DriveTone::ready},
    {DriveState::no_disk, DriveTone::not_ready},
    {DriveState::write_protected, DriveTone::not_ready},
    {DriveState::permission_denied, DriveTone::refused},
    {DriveState::in_use, DriveTone::refused},
    {DriveState::refused, DriveTone::refused},
    {DriveState::failed, DriveTone::refused},
};

DriveTone tone_of(DriveState state) {
    for (const StateTone& row : kStateTones)
        if (row.state == state) return row.tone;
    return DriveTone::refused;
}

constexpr std::string_view kDevices = "/dev/";
constexpr std::string_view kElision = "...";

Seen seen_of(const DriveBacking& drive, const DriveFacts& judgement) {
    if (drive.path.empty()) return Seen::no_path;
    switch (judgement.kind) {
        case BackingKind::greaseweazle:
            return Seen::greaseweazle;
        case BackingKind::none:
            if (judgement.state != DriveState::no_disk) return Seen::other;
            return drive.path.starts_with(kDevices) ? Seen::missing_device : Seen::missing_file;
        case BackingKind::drive_file:
            return Seen::drive_file;
        case BackingKind::floppy_driver:
            return Seen::floppy_driver;
        case BackingKind::block_device:
            // What a block device is, the judgement knows once it got that far.
            if (judgement.loop_device) return Seen::loop_device;
            if (judgement.usb_floppy) return Seen::usb_floppy;
            return judgement.state == DriveState::ready || judgement.state == DriveState::no_disk ||
                           judgement.state == DriveState::write_protected
                       ? Seen::removable_disk
                       : Seen::other;
        case BackingKind::refused:
            return Seen::other;
    }
    return Seen::other;
}

std::string number_text(std::uint64_t number) { return std::to_string(number); }

// What a drive found ready holds, by its size (Shift-JIS).
std::string content_words(Seen seen, const DriveFacts& facts) {
    if (seen == Seen::drive_file) {
        if (facts.bytes == 0) return shown(N_(", empty"));
        // TRANSLATORS: what a drive file holds: ", 2HD disk image".
        if (const DiskShape* shape = disk_shape_of_size(facts.bytes))
            return shown(N_(", %1$s disk image"), {shape->name});
        return shown(N_(", %1$s bytes, no disk's size"), {number_text(facts.bytes)});
    }
    if (seen != Seen::usb_floppy && seen != Seen::loop_device && seen != Seen::removable_disk) return {};
    if (facts.sector_bytes == 0) return {};
    const std::uint64_t sectors = facts.bytes / facts.sector_bytes;
    const std::string shape_text = "(" + number_text(sectors) + " x " + number_text(facts.sector_bytes) + ")";
    // TRANSLATORS: what a disk in the drive is: ", 2HD disk (1232 x 1024)".
    if (const DiskShape* shape = disk_shape_of_sectors(sectors, facts.sector_bytes))
        return shown(N_(", %1$s disk %2$s"), {shape->name, shape_text});
    return shown(N_(", disk of no floppy's size %1$s"), {shape_text});
}

// The words after the kind: what the drive holds, or why it is not ready (Shift-JIS).
std::string state_words(Seen seen, const DriveFacts& judgement) {
    if (seen == Seen::no_path || seen == Seen::missing_device || seen == Seen::missing_file) return {};
    if (judgement.state == DriveState::ready) return content_words(seen, judgement);
    if (seen == Seen::greaseweazle) return shown(N_(": no such port"));
    // Words in the user's language, names in them made visible and in UTF-8.
    return shown_file_name(judgement.reason, true, std::numeric_limits<std::size_t>::max());
}

// A path as the screen shows names, the home directory as ~.
std::string shown_path(std::string_view path, const DescriptionForm& form) {
    std::string shown(path);
    if (!form.home.empty() && form.home != "/" && path.starts_with(form.home) && path.size() > form.home.size() &&
        path[form.home.size()] == '/')
        shown = "~" + shown.substr(form.home.size());
    return shown_file_name(shown, form.names_in_utf8, std::numeric_limits<std::size_t>::max());
}

// The bytes of `text` from its start that make whole characters, at most `bytes`.
std::size_t whole_characters(std::string_view text, std::size_t bytes) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t next = at + (is_shift_jis_lead(static_cast<std::uint8_t>(text[at])) ? 2 : 1);
        if (next > bytes) break;
        at = next;
    }
    return std::min(at, text.size());
}

// The end of `text`, whole characters, at most `bytes` of it.
std::string_view last_characters(std::string_view text, std::size_t bytes) {
    std::size_t start = 0;
    while (start < text.size() && text.size() - start > bytes)
        start += is_shift_jis_lead(static_cast<std::uint8_t>(text[start])) ? 2 : 1;
    return text.substr(std::min(start, text.size()));
}

// The line within its columns. Words too long for it lose their advice
// first: what follows the last ": " that fits, where one stands after the
// first ": " past `keep` bytes (the drive and its path), so that the state
// itself stays; otherwise they end in "...".
std::string within(std::string text, std::size_t columns, std::size_t keep = 0) {
    if (text.size() <= columns) return text;
    const std::size_t first = text.find(": ", keep);
    const std::size_t cut = text.rfind(": ", columns);
    if (first != std::string::npos && cut != std::string::npos && cut > first) return text.substr(0, cut);
    if (columns <= kElision.size()) return text.substr(0, whole_characters(text, columns));
    return text.substr(0, whole_characters(text, columns - kElision.size())) + std::string(kElision);
}

}  // namespace

std::string shortened_in_the_middle(std::string_view shown, std::size_t columns) {
    if (shown.size() <= columns) return std::string(shown);
    if (columns <= kElision.size()) return std::string(kElision.substr(0, columns));
    // A '/' is never a Shift-JIS trail byte: the last one starts the last name.
    const std::size_t slash = shown.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? shown : shown.substr(slash);
    if (last.size() + kElision.size() >= columns)
        return std::string(kElision) + std::string(last_characters(last, columns - kElision.size()));
    const std::size_t head = whole_characters(shown, columns - kElision.size() - last.size());
    return std::string(shown.substr(0, head)) + std::string(kElision) + std::string(last);
}

DriveFacts drive_facts(const std::string& backing, const JudgementContext& context) {
    const DriveJudgement judgement = judge_backing(backing, context);
    DriveFacts facts;
    facts.kind = judgement.kind;
    facts.state = judgement.state;
    if (judgement.state != DriveState::ready) facts.reason = judgement.reason.local;
    facts.usb_floppy = judgement.usb_floppy;
    facts.loop_device = judgement.loop.has_value();
    if (judgement.kind == BackingKind::drive_file) facts.bytes = std::uint64_t(judgement.status.st_size);
    int sector_bytes = 0;
    if (judgement.kind == BackingKind::block_device && judgement.judged.valid() &&
        ::ioctl(judgement.judged.get(), BLKGETSIZE64, &facts.bytes) == 0 &&
        ::ioctl(judgement.judged.get(), BLKSSZGET, &sector_bytes) == 0 && sector_bytes > 0)
        facts.sector_bytes = std::uint64_t(sector_bytes);
    return facts;
}

DriveDescription described(const DriveBacking& drive, const DriveFacts& facts, const DescriptionForm& form) {
    const Seen seen = seen_of(drive, facts);
    const SeenWords& words = words_of(seen);
    const std::string lead = std::string(1, drive.letter) + ": ";
    const std::string pattern = shown(words.pattern);
    const std::size_t place = pattern.find("%1$s");
    const std::string state = state_words(seen, facts);
    // The path gives way first, down to a few columns; then the words at their end.
    const std::size_t fixed = lead.size() + host_format(pattern, {""}).size() + state.size();
    constexpr std::size_t kFewestPathColumns = 16;
    const std::size_t room = fixed + kFewestPathColumns < form.columns ? form.columns - fixed : kFewestPathColumns;
    const std::string path =
        place == std::string::npos ? "" : shortened_in_the_middle(shown_path(drive.path, form), room);
    DriveDescription description;
    // Where the path ends: a ": " in it is never taken for the place the advice starts.
    const std::size_t after_path = lead.size() + (place == std::string::npos ? 0 : place + path.size());
    description.text = within(lead + host_format(pattern, {path}) + state, form.columns, after_path);
    description.tone = seen == Seen::no_path || seen == Seen::missing_device || seen == Seen::missing_file
                           ? DriveTone::not_ready
                           : tone_of(facts.state);
    // A drive file of no disk's size is not written to.
    if (seen == Seen::drive_file && facts.state == DriveState::ready && facts.bytes != 0 &&
        disk_shape_of_size(facts.bytes) == nullptr)
        description.tone = DriveTone::refused;
    return description;
}

DriveDescription describe_drive(const DriveBacking& drive, const DescriptionForm& form,
                                const JudgementContext& context) {
    return described(drive, drive_facts(drive.path, context), form);
}

DriveDescription not_known_yet(const DriveBacking& drive, const DescriptionForm& form) {
    const std::string lead = std::string(1, drive.letter) + ": ";
    const std::string tail = shown(N_(", not known yet"));
    const std::size_t room = form.columns > lead.size() + tail.size() ? form.columns - lead.size() - tail.size() : 0;
    return {within(lead + shortened_in_the_middle(shown_path(drive.path, form), room) + tail, form.columns),
            DriveTone::unknown};
}

}  // namespace velnosta
