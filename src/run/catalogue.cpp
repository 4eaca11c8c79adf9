/*
 * Holds the fixed table of disk tools with their option letters and display texts, and the
 * functions that look up and change option settings. The table is checked against the contract's
 * options at compile time, and the lookups rely on that: a tool's id gives its place in kTools,
 * and an option's row in its table is also its index in OptionSettings. A key press thus goes
 * through find_option to a row, and from there to toggle_option.
 */
#include "run/catalogue.h"

namespace velnosta {

namespace {

// In each text the first bracket is literal, ESC[36m switches to cyan for whatever replaces %s,
// and ESC[m resets the colour before the closing bracket.
constexpr OptionSpec kZolkaOptions[] = {
    {'v', "v[\x1B[36m%s\x1B[m] : 書き込み時にベリファイ"},
    {'f', "f[\x1B[36m%s\x1B[m] : 未ﾌｫｰﾏｯﾄ時ﾌｫｰﾏｯﾄしながら書込む"},
    {'r', "r[\x1B[36m%s\x1B[m] : 読み込み時のリトライ"},
    {'a', "a[\x1B[36m%s\x1B[m] : 全てのトラックをフォーマット"},
    {'i', "i[\x1B[36m%s\x1B[m] : フォーマット時のinter-leave\n"},
};

// Letters have meaning only within one tool: 'c' is verify on writing here, but erases unneeded
// clusters in kDkOptions.
constexpr OptionSpec kDcpOptions[] = {
    {'f', "f[\x1B[36m%s\x1B[m] :ディスクを強制的に初期化する"},
    {'a', "a[\x1B[36m%s\x1B[m] :全トラックをコピーする"},
    {'c', "c[\x1B[36m%s\x1B[m] :書き込み時にベリファイ"},
    {'s', "s[\x1B[36m%s\x1B[m] :未使用ﾄﾗｯｸのﾌｫｰﾏｯﾄを行わない"},
    {'o', "o[\x1B[36m%s\x1B[m] :表GVRAMをﾃﾞｰﾀﾊﾞｯﾌｧとして使用"},
    {'u', "u[\x1B[36m%s\x1B[m] :裏GVRAMをﾃﾞｰﾀﾊﾞｯﾌｧとして使用"},
    {'n', "n[\x1B[36m%s\x1B[m] :EMSﾒﾓﾘを使用しない"},
    {'t', "t[\x1B[36m%s\x1B[m] :終了時に使用時間を表示する"},
    {'e', "e[\x1B[36m%s\x1B[m] :EMSの使用状況を表示する"},
    {'b', "b[\x1B[36m%s\x1B[m] :コピー終了時にベルを鳴らす"},
};

// Several of these switch something off when on: 'e' and 'x' keep EMS and XMS unused, 'b' silences
// the sound and 'w' drops colour. In kDcpOptions 'b' turns the bell on instead.
constexpr OptionSpec kDcuOptions[] = {
    {'a', "a[\x1B[36m%s\x1B[m] :全てのﾄﾗｯｸをｺﾋﾟｰする"},
    {'f', "f[\x1B[36m%s\x1B[m] :受け側のﾃﾞｨｽｸを常にﾌｫｰﾏｯﾄする"},
    {'c', "c[\x1B[36m%s\x1B[m] :ｺﾋﾟｰが正常に行われたかを確認"},
    {'e', "e[\x1B[36m%s\x1B[m] :EMSを（あっても）使用しない"},
    {'x', "x[\x1B[36m%s\x1B[m] :XMSを（あっても）使用しない"},
    {'b', "b[\x1B[36m%s\x1B[m] :ｴﾗｰ、確認時に音を鳴らさない"},
    {'w', "w[\x1B[36m%s\x1B[m] :ｶﾗｰ表示をしない"},
};

constexpr OptionSpec kDkOptions[] = {
    {'c', "c[\x1B[36m%s\x1B[m] :不要クラスタを消去"},
    {'s', "s[\x1B[36m%s\x1B[m] :不要トラックをスキップ"},
};

constexpr OptionSpec kDlhOptions[] = {
    {'x', "x[\x1B[36m%s\x1B[m] :ﾌｫｰﾏｯﾄ付ﾃﾞｨｽｸ復元"},
    {'v', "v[\x1B[36m%s\x1B[m] :解凍時ﾍﾞﾘﾌｧｲ"},
    {'h', "h[\x1B[36m%s\x1B[m] :高速解凍"},
    {'l', "l[\x1B[36m%s\x1B[m] :進行状況ｸﾞﾗﾌ表示"},
    {'t', "t[\x1B[36m%s\x1B[m] :時間予測表示"},
    {'g', "g[\x1B[36m%s\x1B[m] :G-VRAM #0の使用許可"},
    {'s', "s[\x1B[36m%s\x1B[m] :G-VRAM #1の使用許可"},
};

constexpr OptionSpec kVflOptions[] = {
    {'v', "v[\x1B[36m%s\x1B[m] :FDの出力後照合(Verify)する"},
};

// The rows: message area top and bottom, key-wait prompt, drive check.
constexpr ToolSpec kTools[] = {
    {ToolId::zolka, "ZOLKA ", 'Z', kZolkaOptions, {13, 23, 14, 14}},
    {ToolId::dcp, "DCP ", 'P', kDcpOptions, {14, 23, 14, 14}},
    {ToolId::dcu, "DCU ", 'U', kDcuOptions, {13, 23, 14, 14}},
    {ToolId::dk, "DK  ", 'H', kDkOptions, {13, 23, 14, 14}},
    {ToolId::dlh, "DLH ", 'D', kDlhOptions, {13, 23, 14, 14}},
    {ToolId::dup98, "DUP ", 0, {}, {11, 21, 11, 14}},
    {ToolId::vfl, "VFL ", 'V', kVflOptions, {13, 23, 14, 14}},
};

// Each tool's option texts name the contract's options of the tool, letter
// by letter in their order, and the tools stand in their order: an option
// added, dropped or renamed on one side alone does not build.
constexpr bool names_the_options(const ToolSpec& spec) {
    const std::span<const OptionRow> options = options_of(spec.id);
    // Sizes are compared first, so the loop can index both lists by the same row.
    if (options.size() != spec.options.size()) return false;
    for (std::size_t row = 0; row < options.size(); ++row)
        if (options[row].letter != spec.options[row].letter) return false;
    return true;
}
constexpr bool catalogue_names_the_options() {
    // Ids must run from 1 in table order, because tool_spec finds an entry by id less one.
    for (std::size_t i = 0; i < std::size(kTools); ++i)
        if (kTools[i].id != ToolId(i + 1) || !names_the_options(kTools[i])) return false;
    // Catches tools missing from the end of the table, which the loop cannot notice.
    return std::size(kTools) == std::size_t(kToolCount);
}
static_assert(catalogue_names_the_options(),
              "the catalogue's option rows must name the options of contract/imaging_commands.h, letter by letter");

char fold_to_lower(std::uint8_t key) { return static_cast<char>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key); }

}  // namespace

std::span<const ToolSpec> all_tools() { return kTools; }

// An id outside the table gets the first entry, ZOLKA; an id of 0 wraps to a huge index and ends
// there too.
const ToolSpec& tool_spec(ToolId tool) {
    const auto index = static_cast<std::size_t>(tool) - 1;
    return kTools[index < std::size(kTools) ? index : 0];
}

OptionSettings::OptionSettings() {
    // words is indexed by the id itself, not by id less one as kTools is. The lookup result is
    // used unchecked because the static_assert has matched every letter with the contract's.
    for (const auto& tool : kTools)
        for (std::size_t row = 0; row < tool.options.size(); ++row)
            words[std::size_t(tool.id)][row] = option_row(tool.id, tool.options[row].letter)->default_value;
}

// Returns 0 for a letter the tool lacks, so the caller cannot tell that from an option set to 0.
std::int16_t OptionSettings::of(ToolId tool, char letter) const {
    const auto row = find_option(tool, static_cast<std::uint8_t>(letter));
    return row ? at(tool, *row) : std::int16_t{0};
}

// Upper and lower case both match: 'V' and 'v' give row 0 for ZOLKA. DUP has no options and always
// gives nullopt.
std::optional<int> find_option(ToolId tool, std::uint8_t key) {
    const char letter = fold_to_lower(key);
    const auto options = tool_spec(tool).options;
    for (std::size_t row = 0; row < options.size(); ++row)
        if (options[row].letter == letter) return static_cast<int>(row);
    return std::nullopt;
}

void toggle_option(OptionSettings& settings, ToolId tool, int row) {
    auto& word = settings.at(tool, row);
    // Any value other than 1 becomes 1, so the result is always 0 or 1 even if set_option stored
    // something else.
    word = word == 1 ? 0 : 1;
}

// The letter must match exactly, as case is not folded here: 'V' returns false and changes
// nothing. The value is stored as given, without a range check.
bool set_option(OptionSettings& settings, ToolId tool, char letter, std::int16_t value) {
    const auto options = tool_spec(tool).options;
    for (std::size_t row = 0; row < options.size(); ++row)
        if (options[row].letter == letter) {
            settings.at(tool, static_cast<int>(row)) = value;
            return true;
        }
    return false;
}

// Only 1 reads as on. Both texts are three characters long, so a line keeps its width when the
// setting changes.
const char* value_text(std::int16_t setting) { return setting == 1 ? " on" : "off"; }

}  // namespace velnosta
