#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "contract/sjis.h"
#include "driver/driver.h"

namespace velnosta {

namespace {

// The file is matched in pieces of at most this many characters: a piece
// ends after a line feed, after its ninth character or at the end.
constexpr std::size_t kPieceLength = 9;

// What a general key does: set a flag or an on/off setting, read a number
// into a setting, or mark the first two drives.
enum class Effect { flag, on_off, number, mark_first_two };

struct GeneralKey {
    std::string_view text;
    Effect effect;
    bool GeneralSettings::*flag = nullptr;
    OnOffSetting GeneralSettings::*on_off = nullptr;
    std::int16_t GeneralSettings::*number = nullptr;
    bool on = false;  // what "=on" or "=off" stores
};

// In the order they are tested, after the option keys.
constexpr std::array<GeneralKey, 16> kGeneralKeys = {{
    {.text = "-c=on", .effect = Effect::flag, .flag = &GeneralSettings::drive_check, .on = true},
    {.text = "-c=off", .effect = Effect::flag, .flag = &GeneralSettings::drive_check, .on = false},
    {.text = "-kw=on", .effect = Effect::on_off, .on_off = &GeneralSettings::key_wait, .on = true},
    {.text = "-kw=off", .effect = Effect::on_off, .on_off = &GeneralSettings::key_wait, .on = false},
    {.text = "move=on", .effect = Effect::flag, .flag = &GeneralSettings::move, .on = true},
    {.text = "move=off", .effect = Effect::flag, .flag = &GeneralSettings::move, .on = false},
    {.text = "sho=on", .effect = Effect::on_off, .on_off = &GeneralSettings::detailed_display, .on = true},
    {.text = "sho=off", .effect = Effect::on_off, .on_off = &GeneralSettings::detailed_display, .on = false},
    {.text = "beep=on", .effect = Effect::on_off, .on_off = &GeneralSettings::beep, .on = true},
    {.text = "beep=off", .effect = Effect::on_off, .on_off = &GeneralSettings::beep, .on = false},
    {.text = "dr=on", .effect = Effect::mark_first_two},
    {.text = "cursor=", .effect = Effect::number, .number = &GeneralSettings::cursor},
    {.text = "color=", .effect = Effect::number, .number = &GeneralSettings::color},
    {.text = "dcp=", .effect = Effect::number, .number = &GeneralSettings::dcp},
    {.text = "key3=", .effect = Effect::number, .number = &GeneralSettings::key3},
    {.text = "waku=", .effect = Effect::number, .number = &GeneralSettings::waku},
}};

// The characters a general key starts with: most pieces of a file, comments
// above all, start with none of them and need not be compared with any key.
constexpr std::array<bool, 256> kGeneralKeyStarts = [] {
    std::array<bool, 256> starts{};
    for (const auto& key : kGeneralKeys) starts[static_cast<unsigned char>(key.text.front())] = true;
    return starts;
}();

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal number with an optional sign, white space before it skipped, as
// "%d" reads it; nullopt when no digit follows.
std::optional<std::int16_t> read_number(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_white_space(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
    long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) value = value * 10 + (text[at] - '0');
    // Stored in 16 bits without a range check; a piece holds five digits at most.
    return static_cast<std::int16_t>(negative ? -value : value);
}

// "-" stem letter, option letter, then "=on" or "=off"; the first key that
// the piece begins with, in catalogue order, is the one applied.
bool apply_option_key(RunState& run, std::string_view piece) {
    if (piece.size() < 6 || piece[0] != '-') return false;  // shorter than the shortest key
    const std::string_view value = piece.substr(3);
    const bool on = value.starts_with("=on");
    const bool off = value.starts_with("=off");
    if (!on && !off) return false;
    for (const auto& tool : all_tools()) {
        if (tool.stem_letter == 0 || piece[1] != tool.stem_letter) continue;
        for (const auto& option : tool.options)
            if (piece[2] == option.letter) return set_option(run.options, tool.id, option.letter, on ? 1 : 0);
    }
    return false;
}

void apply_general_key(RunState& run, std::string_view piece) {
    if (piece.empty() || !kGeneralKeyStarts[static_cast<unsigned char>(piece.front())]) return;
    for (const auto& key : kGeneralKeys) {
        const std::string_view text = key.text;
        if (!piece.starts_with(text)) continue;
        switch (key.effect) {
            case Effect::flag:
                run.settings.*key.flag = key.on;
                break;
            case Effect::on_off:
                run.settings.*key.on_off = key.on ? kOn : kOff;
                break;
            case Effect::number:
                if (auto number = read_number(piece.substr(text.size()))) run.settings.*key.number = *number;
                break;
            case Effect::mark_first_two:
                run.drives.marks[0] = 1;
                run.drives.marks[1] = 1;
                run.selection.marked_count = 2;
                break;
        }
        return;
    }
}

}  // namespace

void apply_configuration_piece(RunState& run, std::string_view piece) {
    if (!apply_option_key(run, piece)) apply_general_key(run, piece);
}

void apply_configuration(RunState& run, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = 0;
        while (start + length < text.size() && length < kPieceLength) {
            if (text[start + length++] == '\n') break;
        }
        apply_configuration_piece(run, text.substr(start, length));
        start += length;
    }
}

void read_configuration(RunState& run) {
    TextFile file = open_start_file(run, kConfigurationName, FileSearch::configuration);
    std::string piece;
    while (file.next_piece(piece, kPieceLength)) apply_configuration_piece(run, piece);
    if (file.error() != 0) refuse_unreadable(run, kConfigurationName, file.error());
}

}  // namespace velnosta
