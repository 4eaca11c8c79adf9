/*
 * Runs single parts of the program on arbitrary bytes and tests properties that must hold whatever
 * those bytes are. A check takes the input, builds its own host, screens or decoder, drives the
 * code under test and gives back an empty string, or the text of the first property that broke. No
 * changing state is shared between checks, so their order does not matter. The image readers go
 * through one common routine, which hands disks laid out track by track to a second one. A
 * constant table pairs each check with the name by which it is looked up.
 */
#include "checks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "contract/drive_list.h"
#include "driver/driver.h"
#include "imager/formats/d88.h"
#include "imager/formats/dcp.h"
#include "imager/formats/dim.h"
#include "imager/formats/fdi.h"
#include "imager/formats/nfd.h"
#include "imager/formats/track_layout.h"
#include "menu/menu.h"
#include "support/scripted_host.h"

namespace velnosta::fuzz {

namespace {

// Collects the first property that broke.
class Verdict {
  public:
    // A failed property does not stop the check, and later failures, which may only follow from
    // the first, leave the message as it is. Where later code relies on a property, for instance
    // to index or to form an iterator, the caller has to look at result() and return first.
    void expect(bool holds, std::string_view what) {
        if (!holds && failure_.empty()) failure_ = what;
    }
    // Empty means that everything expected so far held, so a description passed to expect() must
    // not be empty.
    std::string result() const { return failure_; }

  private:
    std::string failure_;
};

// A view, not a copy: the input must outlive it. The length is passed along, so NUL bytes in the
// middle stay part of the text.
std::string_view as_text(Bytes data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

bool one_of(std::int16_t value, std::initializer_list<int> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Spelled out rather than asked of isspace, so the locale plays no part and a char of 0x80 or
// more, negative where char is signed, matches nothing.
bool is_white_space_or_nul(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

// A run of the program with no arguments but the program's name.
struct TestRun {
    explicit TestRun(std::vector<std::string> arguments = {"velnosta"}) : platform(host), run(platform, arguments) {}
    // The order of these members matters: platform is built from host and run from platform, and
    // members are initialised in the order of declaration.
    ScriptedHost host;
    Platform platform;
    RunState run;
};

// A disk laid out track by track: whole cylinders of two heads, every track
// one recording of sectors that fit no more than its 360-rpm room, their data
// one after the other and nothing else, the tracks not stored blank.
std::string check_track_by_track(const imager::DiskImage& image, Bytes data, Verdict& verdict) {
    // The room of this one medium is the measure for every track, whatever the image's own
    // geometry.
    const imager::formats::Medium& medium = imager::formats::medium_named("2HD");
    verdict.expect(image.geometry.heads == imager::kTrackByTrackHeads &&
                       std::size_t(image.geometry.cylinders * image.geometry.heads) == image.tracks.size(),
                   "a disk laid out track by track of another number of tracks than its geometry's");
    verdict.expect(image.stored_tracks.size() == image.tracks.size(), "not one mark for each track");
    verdict.expect(image.geometry.cylinders <= imager::formats::kLastCylinder + 1, "a cylinder past the last");
    // The loop below asks for the stored mark of every index in tracks, so the counts must agree
    // before it starts.
    if (!verdict.result().empty()) return verdict.result();
    // The offset where the next sector's data must begin, carried on from track to track. If the
    // first track has 26 sectors of 128 bytes, it ends at 3328, and the second track's first
    // sector must have offset 3328.
    std::size_t at = 0;
    std::size_t stored_bytes = 0;
    for (std::size_t track = 0; track < image.tracks.size(); ++track) {
        const imager::TrackSectors& sectors = image.tracks[track];
        verdict.expect(!sectors.empty(), "a track without sectors");
        // front() of an empty vector is undefined. The failure is already recorded, so leaving the
        // loop loses nothing.
        if (sectors.empty()) break;
        std::vector<std::size_t> sizes;
        const std::size_t track_start = at;
        for (const imager::Sector& sector : sectors) {
            verdict.expect(sector.recording == sectors.front().recording, "FM and MFM sectors in one track");
            verdict.expect(sector.size_code < 7 && sector.offset == at, "a sector's data out of its place");
            sizes.push_back(sector.bytes());
            at += sector.bytes();
        }
        verdict.expect(at <= image.data.size(), "sectors past the image's data");
        verdict.expect(imager::formats::track_fits(medium, sectors.front().recording, sizes),
                       "a track fuller than its room");
        // This return has to come before the blank test, which forms iterators up to `at` and
        // would run past the data if the sectors did.
        if (!verdict.result().empty()) return verdict.result();
        if (image.track_stored(int(track))) {
            stored_bytes += at - track_start;
        } else {
            verdict.expect(
                std::all_of(image.data.begin() + std::ptrdiff_t(track_start), image.data.begin() + std::ptrdiff_t(at),
                            [](std::uint8_t b) { return b == imager::kBlankSectorByte; }),
                "a track not stored is not blank");
        }
    }
    verdict.expect(at == image.data.size(), "data beyond the sectors");
    // A bound and not an equality, since data.size() counts the whole file, headers included. A
    // reader that marked tracks as stored without having bytes for them would break it.
    verdict.expect(stored_bytes <= data.size(), "more sectors stored than the file holds");
    return verdict.result();
}

// The properties every image reader keeps, whatever the file.
std::string check_image_reader(Bytes data, imager::ReadResult (*read)(Bytes), std::string_view format) {
    const imager::ReadResult result = read(data);
    Verdict verdict;
    // A refusal must carry both a cause code and a text. The text is tested for emptiness on its
    // own because all_of holds for an empty range.
    if (!result.image) {
        verdict.expect(result.fault != imager::ImageFault::none, "a refusal without a cause");
        verdict.expect(!result.error.empty(), "a refusal without a reason");
        // Line breaks fail the lower limit. Bytes of 0x80 and more fail one limit or the other:
        // the lower where char is signed, the upper where it is not.
        verdict.expect(std::all_of(result.error.english.begin(), result.error.english.end(),
                                   [](char c) { return c >= 0x20 && c < 0x7F; }),
                       "the reason is not one line of printable ASCII");
        return verdict.result();
    }
    const imager::DiskImage& image = *result.image;
    const imager::Geometry& geometry = image.geometry;
    verdict.expect(result.fault == imager::ImageFault::none && result.error.empty(), "an image with a refusal");
    verdict.expect(image.format == format, "an image of another format");
    // The verdict goes along by reference, so a failure recorded above is still the one reported.
    // These disks leave here because their geometry is not looked up among the known ones, and
    // their tracks may differ in size.
    if (image.per_track()) return check_track_by_track(image, data, verdict);
    const auto known = imager::known_geometries();
    verdict.expect(std::any_of(known.begin(), known.end(),
                               [&](const imager::Geometry& g) { return g == geometry && g.name == geometry.name; }),
                   "an image of a geometry that is not known");
    verdict.expect(image.data.size() == geometry.total_bytes(), "the image's data is not the geometry's size");
    verdict.expect(image.stored_tracks.size() == std::size_t(geometry.tracks()), "not one mark for each track");
    // The loop below computes positions from the geometry alone, which stay inside the data only
    // if the sizes just compared agree.
    if (!verdict.result().empty()) return verdict.result();

    std::size_t stored_bytes = 0;
    for (int track = 0; track < geometry.tracks(); ++track) {
        if (image.track_stored(track)) {
            stored_bytes += geometry.track_bytes();
            continue;
        }
        // All tracks have the same size here, so a track's data begins at its number times
        // track_bytes().
        const auto start = image.data.begin() + std::ptrdiff_t(std::size_t(track) * geometry.track_bytes());
        verdict.expect(std::all_of(start, start + std::ptrdiff_t(geometry.track_bytes()),
                                   [](std::uint8_t b) { return b == imager::kBlankSectorByte; }),
                       "a track not stored is not blank");
    }
    verdict.expect(stored_bytes <= data.size(), "more sectors stored than the file holds");
    return verdict.result();
}

}  // namespace

std::string check_configuration(Bytes data) {
    TestRun test;
    RunState& run = test.run;
    // Untouched defaults, kept to compare with: a setting that the input never names must still
    // have its starting value.
    const GeneralSettings start;
    const OptionSettings defaults;
    apply_configuration(run, text_mode(as_text(data)));

    Verdict verdict;
    // The bound is inclusive because words is indexed by the tool's number, up to kToolCount
    // itself. A number that no listed tool has keeps option_count at 0, so all its words must be
    // unchanged.
    for (int tool = 0; tool <= kToolCount; ++tool) {
        std::size_t option_count = 0;
        bool has_keys = false;
        for (const auto& listed : all_tools())
            if (static_cast<int>(listed.id) == tool) {
                option_count = listed.options.size();
                // A stem letter of 0 marks a tool without configuration keys; its options must
                // keep their defaults even though it has some rows.
                has_keys = listed.stem_letter != 0;
            }
        for (std::size_t row = 0; row < std::size_t{kMaxOptions}; ++row) {
            const std::int16_t value = run.options.words[std::size_t(tool)][row];
            const std::int16_t before = defaults.words[std::size_t(tool)][row];
            // For a tool with keys and three options, rows 0 to 2 must be 0 or 1, and every row
            // from 3 on must equal its default. The first rule covers options the input did not
            // name as well, so their defaults must meet it too.
            if (row < option_count && has_keys)
                verdict.expect(value == 0 || value == 1, "an option setting is neither 0 nor 1");
            else
                verdict.expect(value == before, "a word that no configuration key names changed");
        }
    }

    const GeneralSettings& s = run.settings;
    // The starting value is allowed beside kOn and kOff, for an input that does not set the key.
    verdict.expect(one_of(s.key_wait, {start.key_wait, kOn, kOff}), "key_wait outside its value codes");
    verdict.expect(one_of(s.detailed_display, {start.detailed_display, kOn, kOff}),
                   "detailed_display outside its value codes");
    verdict.expect(one_of(s.beep, {start.beep, kOn, kOff}), "beep outside its value codes");

    const auto& marks = run.drives.marks;
    int marked = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        verdict.expect(marks[i] == 0 || marks[i] == 1, "a drive mark neither 0 nor 1");
        verdict.expect(i < 2 || marks[i] == 0, "a mark beyond the first two drives was set");
        marked += marks[i];
    }
    // The first two drives are marked together or not at all, so the sum in `marked` is 0 or 2
    // when these properties hold, and marked_count must agree with it.
    verdict.expect(marks[0] == marks[1], "only one of the first two drives was marked");
    verdict.expect(run.selection.marked_count == marked, "marked_count differs from the marks set");
    verdict.expect(run.drives.count == 0 && run.files.empty() && run.tool == ToolId::zolka,
                   "the configuration changed state it does not own");
    return verdict.result();
}

std::string check_list_file(Bytes data) {
    TestRun test({"velnosta", "x.lst"});
    RunState& run = test.run;
    // Stored under the name given as the argument, and as raw bytes: the conversion to text mode
    // is left to the program, while the expected lines are worked out separately below.
    test.host.files["x.lst"] = std::string(as_text(data));

    // The lines that give entries, as the file reads in text mode.
    const std::string text = text_mode(as_text(data));
    // The elements are views into `text`, which must stay alive and unchanged until the last
    // comparison.
    std::vector<std::string_view> star_lines;
    // Splits without relying on a final newline. In "*a\nb\n*c" the lines start at 0, 3 and 5; the
    // last finds no newline, ends at the size, 7, and start becomes 8, which ends the loop. An
    // empty line has its own newline at text[start] and so is passed over.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text[start] == '*') star_lines.push_back(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }

    Verdict verdict;
    // Must run before fill_file_table, since it chooses the list-file mode that the table is then
    // filled in.
    classify(run);
    verdict.expect(run.list_file_mode, "a single .lst argument did not select list-file mode");
    bool refused = false;
    // The program's end arrives as an exception, so a refusal can be examined here instead of
    // ending the process.
    try {
        fill_file_table(run);
    } catch (const ProgramEnd& end) {
        refused = true;
        verdict.expect(end.status == 1, "the program ended with a status other than 1");
        verdict.expect(test.host.finished_status == 1, "the host was not finished with status 1");
        verdict.expect(!test.host.error_output.empty(), "the program ended without a message on standard error");
    }

    // Holds after a refusal too: the table must not have grown past its limit before the program
    // gave up.
    verdict.expect(run.file_count() <= kMaxFiles, "more than 99 entries in the file table");
    // Tested in both directions, so the limit is exact: 99 starred lines must be accepted and 100
    // refused.
    if (refused) {
        verdict.expect(star_lines.size() > std::size_t{kMaxFiles}, "a list of at most 99 entries was refused");
    } else {
        verdict.expect(star_lines.size() <= std::size_t{kMaxFiles}, "a list of more than 99 entries was accepted");
        verdict.expect(std::size_t(run.file_count()) == star_lines.size(),
                       "the entry count differs from the lines beginning with '*'");
    }
    // Entry k is compared with starred line k, so order counts as well as content. The bound on k
    // keeps the index valid when the counts already differed. An empty entry passes, because
    // find() of an empty string succeeds at 0.
    for (std::size_t k = 0; k < run.files.size(); ++k) {
        const std::string& entry = run.files[k];
        verdict.expect(std::none_of(entry.begin(), entry.end(), is_white_space_or_nul),
                       "an entry holds white space or NUL");
        if (!refused && k < star_lines.size())
            verdict.expect(star_lines[k].find(entry) != std::string_view::npos,
                           "an entry is not taken from its own line");
    }
    return verdict.result();
}

std::string check_drive_assignments(Bytes data) {
    const std::string_view value = as_text(data);
    const HostDriveList drives = parse_drive_assignments(value);
    const auto& bytes = drives.bytes;

    Verdict verdict;
    // A refusal is all or nothing: entries read before the faulty one must not remain in either
    // the byte list or the backings.
    if (!drives.error.empty()) {
        verdict.expect(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }),
                       "a refused value left device bytes in the list");
        verdict.expect(drives.backings.empty(), "a refused value left entries");
        // Shown as Shift-JIS like every text: no control byte, ESC or DEL of the value reaches the terminal.
        verdict.expect(std::none_of(drives.error.english.begin(), drives.error.english.end(),
                                    [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }),
                       "the refusal message holds a control byte");
        return verdict.result();
    }

    // Commas separate entries, so two commas mean three entries. The empty value is handled apart,
    // because the formula would give it one.
    const std::size_t expected_entries =
        value.empty() ? 0 : std::size_t(std::count(value.begin(), value.end(), ',')) + 1;
    verdict.expect(drives.backings.size() == expected_entries, "an accepted value lost or added entries");
    std::array<bool, kDriveLetters> named{};
    for (const auto& entry : drives.backings) {
        if (entry.letter < 'a' || entry.letter > 'z') {
            verdict.expect(false, "an entry's letter is not a to z");
            // Going on would turn the letter into an index outside `named` and `bytes`.
            continue;
        }
        const std::size_t index = std::size_t(entry.letter - 'a');
        verdict.expect(!named[index], "a letter is named twice");
        named[index] = true;
        verdict.expect(bytes[index] == entry.device_address, "the list's byte differs from its entry");
        verdict.expect(entry.path.find(',') == std::string::npos, "a path holds the entry separator");
        // Only a path with the prefix has to parse as such a backing; other paths are accepted
        // here as they stand.
        verdict.expect(!entry.path.starts_with(kGreaseweazlePrefix) || greaseweazle_backing(entry.path).has_value(),
                       "a malformed gw: backing was accepted");
    }
    // Together with the loop above, this makes the two forms of the list agree both ways: each
    // entry has its byte, and no byte is set without an entry.
    for (std::size_t index = 0; index < kDriveLetters; ++index)
        verdict.expect(named[index] || bytes[index] == 0, "a letter not named holds a device byte");
    return verdict.result();
}

std::string check_console_output(Bytes data) {
    if (data.empty()) return {};
    const std::string_view text = as_text(data.subspan(1));
    // Scales the first byte to a position in the text: 0 splits before it, 255 after it, and 128
    // with ten bytes gives 1280 / 255 = 5. The split may fall inside an escape sequence, which
    // must make no difference.
    const std::size_t split = std::size_t{data[0]} * text.size() / 255;

    Verdict verdict;
    // Cursor positions count from 1, so the last column and row are themselves allowed and 0 is
    // not.
    auto on_screen = [](const TextScreen& screen) {
        return screen.cursor_column >= 1 && screen.cursor_column <= kScreenColumns && screen.cursor_row >= 1 &&
               screen.cursor_row <= kScreenRows;
    };

    TextScreen whole_screen;
    ConsoleOutput whole;
    whole.write(whole_screen, text);
    verdict.expect(on_screen(whole_screen), "the cursor left the screen");

    TextScreen split_screen;
    // One object serves both writes, since it has to carry an unfinished sequence from the first
    // to the second. The screen and output of the single write are kept apart from it.
    ConsoleOutput in_two;
    in_two.write(split_screen, text.substr(0, split));
    verdict.expect(on_screen(split_screen), "the cursor left the screen after the first write");
    in_two.write(split_screen, text.substr(split));
    verdict.expect(on_screen(split_screen), "the cursor left the screen after the second write");

    // The console's attributed output places text the same way, escapes aside.
    TextScreen attributed_screen;
    ConsoleOutput attributed;
    // The first byte is used a second time, as the colour. Only the cursor's range is tested for
    // this output; its cells are not compared with the other screens.
    attributed.write_attributed(attributed_screen, text, text_attribute::with_colour(data[0]));
    verdict.expect(on_screen(attributed_screen), "the cursor left the screen in attributed output");

    verdict.expect(whole_screen.planes.characters == split_screen.planes.characters &&
                       whole_screen.planes.attributes == split_screen.planes.attributes,
                   "two writes left other cells than one write of the same bytes");
    // Equal cells are not enough: a difference in cursor, bells or attribute would show only in
    // what is written next.
    verdict.expect(whole_screen.cursor_column == split_screen.cursor_column &&
                       whole_screen.cursor_row == split_screen.cursor_row &&
                       whole_screen.cursor_hidden == split_screen.cursor_hidden &&
                       whole_screen.bells_rung == split_screen.bells_rung && whole.attribute() == in_two.attribute(),
                   "two writes left another cursor, bell count or attribute than one write");
    return verdict.result();
}

std::string check_text_vram_write(Bytes data) {
    constexpr std::size_t kHeader = 4;
    if (data.size() < kHeader) return {};
    // The remainders give 0-based positions on the screen, so any header byte is usable.
    const int x = data[0] % kScreenColumns;
    const int y = data[1] % kScreenRows;
    // The low byte comes first, and the cast makes the value signed: the bytes 07 00 give 7, and
    // FF FF give -1.
    const int colour = static_cast<std::int16_t>(data[2] | data[3] << 8);
    const Bytes text_bytes = data.subspan(kHeader);

    // The text in a heap block of exactly its size, so that reading past it
    // is caught.
    const std::size_t text_size = text_bytes.size();
    const std::unique_ptr<char[]> text(new char[text_size]);
    // An empty span may have a null pointer, which memcpy must not be given even for a length of
    // 0.
    if (text_size != 0) std::memcpy(text.get(), text_bytes.data(), text_size);

    // The planes between two guard areas; each run starts from another fill,
    // so a byte is written exactly when both runs end with the same value.
    constexpr std::size_t kGuard = 4096;
    constexpr std::size_t kBlock = kGuard + sizeof(TextPlanes) + kGuard;
    struct Run {
        std::unique_ptr<std::uint8_t[]> block;
        std::uint8_t fill;
    };
    // Each call builds a fresh block and runs the writer with the same arguments, so the fill is
    // the only thing that differs between two runs.
    auto run_writer = [&](std::uint8_t fill) {
        Run result{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kBlock]), fill};
        std::memset(result.block.get(), fill, kBlock);
        auto* planes = new (result.block.get() + kGuard) TextPlanes;
        // Filled after construction, and not only by the memset: values set by a constructor would
        // be equal in both runs and be taken for bytes the writer wrote.
        planes->characters.fill(fill);
        planes->attributes.fill(fill);
        text_vram_write(*planes, x, y, colour, std::string_view(text.get(), text_size));
        return result;
    };
    // The two fills differ in every bit. A cell byte the writer sets to 0x41 reads 0x41 in both
    // runs, while one it leaves alone reads 0x5A in one and 0xA5 in the other. Writing a value
    // equal to a fill is noticed as well, since the other run then changes to it.
    const Run a = run_writer(0x5A);
    const Run b = run_writer(0xA5);

    Verdict verdict;
    for (const Run* run : {&a, &b}) {
        const std::uint8_t* block = run->block.get();
        const bool guards_kept = std::all_of(block, block + kGuard, [&](std::uint8_t v) { return v == run->fill; }) &&
                                 std::all_of(block + kGuard + sizeof(TextPlanes), block + kBlock,
                                             [&](std::uint8_t v) { return v == run->fill; });
        verdict.expect(guards_kept, "the writer wrote outside the text planes");
    }

    const auto* planes_a = reinterpret_cast<const TextPlanes*>(a.block.get() + kGuard);
    const auto* planes_b = reinterpret_cast<const TextPlanes*>(b.block.get() + kGuard);
    // A cell takes two bytes in each plane. With x = 2 and y = 1 the start is (80 + 2) * 2 = 164
    // and the end 324, so the permitted range runs on into the next row. On the last row it can
    // pass the plane's end, where the loop's own bound stops first.
    const std::size_t start = (std::size_t(y) * kScreenColumns + std::size_t(x)) * 2;
    // At most 80 cells, from the first cell onwards.
    const std::size_t end = start + 2 * kScreenColumns;
    // Only the low eight bits are kept: colour 7 gives 225, colour 8 gives 257 and so 1, and
    // colour -1 gives -31 and so 225 again.
    const auto attribute = static_cast<std::uint8_t>(colour * 32 + 1);
    const bool nothing_to_write = text_size == 0 || text[0] == '\0';
    // The conditions read as implications: if a byte was written, then it lies in the range and
    // has the right value. Nothing demands that a byte in the range be written.
    for (std::size_t at = 0; at < kPlaneBytes; ++at) {
        const bool character_written = planes_a->characters[at] == planes_b->characters[at];
        const bool attribute_written = planes_a->attributes[at] == planes_b->attributes[at];
        verdict.expect(!(character_written || attribute_written) || (at >= start && at < end),
                       "a cell outside the text's 80 cells was written");
        verdict.expect(!(character_written || attribute_written) || !nothing_to_write, "an empty text wrote a cell");
        verdict.expect(!attribute_written || planes_a->attributes[at] == attribute,
                       "an attribute byte other than the colour's was written");
    }
    return verdict.result();
}

std::string check_key_decoder(Bytes data) {
    if (data.empty()) return {};
    constexpr std::uint8_t kEscape = 0x1B;
    // The input's first byte picks the value that stands for a timeout in the rest. That value is
    // never fed to the decoder; if it is 0x1B, the run has no ESC at all.
    const std::uint8_t timeout_marker = data[0];

    Verdict verdict;
    KeyDecoder decoder;
    std::vector<KeyEvent> events;
    std::size_t fed = 0;
    std::size_t escapes_fed = 0;
    for (const std::uint8_t byte : data.subspan(1)) {
        if (byte == timeout_marker) {
            decoder.timeout(events);
            verdict.expect(!decoder.waiting(), "the decoder still waits after a timeout");
            continue;
        }
        // Taken before the byte is fed, because what the byte may produce depends on whether a
        // sequence was already open.
        const bool was_waiting = decoder.waiting();
        const std::size_t before = events.size();
        decoder.feed(byte, events);
        ++fed;
        // A wait the host can keep: while waiting, a bounded one; else none.
        const int wait = decoder.wait_milliseconds();
        // A wait of -1 means that there is no time limit. A wait of 0 is refused even while a
        // sequence is open.
        verdict.expect(decoder.waiting() ? wait > 0 && wait <= KeyDecoder::kStringPauseMilliseconds : wait == -1,
                       "the wait asked for does not match the decoder's state");
        if (byte == kEscape) {
            ++escapes_fed;
            // Within a sequence an ESC may be taken as it is: the three bytes
            // of a mouse report are taken whatever they hold.
            verdict.expect(was_waiting || decoder.waiting(), "an ESC did not start a sequence");
        }
        if (!was_waiting && byte != kEscape) {
            // DEL is expected as backspace, 0x08; other bytes come out unchanged.
            const KeyEvent expected = KeyEvent::byte(byte == 0x7F ? 0x08 : byte);
            // The count is compared first, so back() is not reached on an empty list.
            verdict.expect(events.size() == before + 1 && events.back() == expected,
                           "a byte outside a sequence did not give exactly its own key");
        }
    }
    // Closes a sequence that the input left open, so that the keys it gives are in the list before
    // the totals are compared.
    decoder.timeout(events);
    verdict.expect(!decoder.waiting(), "the decoder still waits after a timeout");

    std::size_t escapes_given = 0;
    for (const KeyEvent& event : events) {
        if (event.kind == KeyEvent::Kind::editing_key) {
            verdict.expect(event.value >= key_number::kRollUp && event.value <= key_number::kShiftHomeClear,
                           "an editing key with an unknown key number");
        } else if (event.kind == KeyEvent::Kind::byte) {
            verdict.expect(event.value != 0x7F, "DEL reached the program instead of backspace");
            if (event.value == kEscape) ++escapes_given;
        }
    }
    // Timeouts may release keys but must not invent them, so the total over the whole run is
    // bounded by the bytes fed, and the ESC keys by the ESC bytes.
    verdict.expect(events.size() <= fed, "more keys than bytes");
    verdict.expect(escapes_given <= escapes_fed, "more ESC keys than ESC bytes");
    return verdict.result();
}

// The name passed must equal the one the reader puts in the image. Wrappers like this one give
// each reader the plain signature that the table of checks takes.
std::string check_image_fdi(Bytes data) { return check_image_reader(data, imager::formats::read_fdi, "FDI"); }
// A DCP or DCU file accepted is exactly its header of 0xA2 bytes and the
// tracks its map stores, in order: never a byte on or a byte short.
std::string check_image_dcp(Bytes data) {
    // The common properties come first because the rest relies on them: they establish that no
    // track is without sectors, which front() and back() below need, and that sizes and marks
    // match the geometry.
    std::string verdict = check_image_reader(data, imager::formats::read_dcp, "DCP");
    if (!verdict.empty()) return verdict;
    const imager::ReadResult result = imager::formats::read_dcp(data);
    if (!result.image) return {};
    const imager::DiskImage& image = *result.image;
    // Where each track's bytes lie in the image, and how many: a disk laid out
    // track by track (media 0x11) has tracks of two sizes.
    const auto track_span = [&](int track) -> std::pair<std::size_t, std::size_t> {
        if (!image.per_track())
            return {std::size_t(track) * image.geometry.track_bytes(), image.geometry.track_bytes()};
        const imager::TrackSectors& sectors = image.tracks[std::size_t(track)];
        // The length is the end of the last sector less the start of the first, which is right
        // because the sectors were found to lie one after the other.
        return {sectors.front().offset, sectors.back().offset + sectors.back().bytes() - sectors.front().offset};
    };
    // The position in the file, which moves on only for stored tracks. With tracks of 8192 bytes
    // and only tracks 0 and 2 stored, they lie at 162 and 8354, and the file must end at 16546.
    std::size_t at = 0xA2;
    for (int track = 0; track < image.geometry.tracks(); ++track) {
        if (!image.track_stored(track)) continue;
        const auto [start, track_bytes] = track_span(track);
        // Tested before the iterators are formed, since std::equal would otherwise read past the
        // input.
        if (at + track_bytes > data.size()) return "the stored tracks reach past the file";
        if (!std::equal(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + track_bytes),
                        image.data.begin() + std::ptrdiff_t(start)))
            return "a stored track is not the file's bytes from 0xA2 on";
        at += track_bytes;
    }
    return at == data.size() ? "" : "an accepted file is not 0xA2 bytes and its stored tracks";
}
// This format and the two after it are held to the common properties only; their sectors are not
// compared with the file's bytes.
std::string check_image_dim(Bytes data) { return check_image_reader(data, imager::formats::read_dim, "DIM"); }
std::string check_image_d88(Bytes data) { return check_image_reader(data, imager::formats::read_d88, "D88"); }
std::string check_image_nfd(Bytes data) { return check_image_reader(data, imager::formats::read_nfd, "NFD"); }

std::span<const Check> all_checks() {
    // Static, because the span returned refers to the array after the call. The count must rise
    // with each new line: too small a number does not compile, while too large a one would leave
    // entries without a name or function.
    static constexpr std::array<Check, 11> kChecks = {{
        {"configuration", check_configuration},
        {"list_file", check_list_file},
        {"drive_assignments", check_drive_assignments},
        {"console_output", check_console_output},
        {"text_vram_write", check_text_vram_write},
        {"key_decoder", check_key_decoder},
        {"image_fdi", check_image_fdi},
        {"image_dcp", check_image_dcp},
        {"image_dim", check_image_dim},
        {"image_d88", check_image_d88},
        {"image_nfd", check_image_nfd},
    }};
    return kChecks;
}

// The name must match exactly, case included. The pointer leads into the static table, so it stays
// valid and is not to be freed; an unknown name gives null, which the caller has to test for.
const Check* find_check(std::string_view name) {
    for (const Check& check : all_checks())
        if (name == check.name) return &check;
    return nullptr;
}

}  // namespace velnosta::fuzz
