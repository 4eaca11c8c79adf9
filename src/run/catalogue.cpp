#include "run/catalogue.h"

namespace velnosta {

namespace {

constexpr OptionSpec kZolkaOptions[] = {
    {'v', 0, "v[\x1B[36m%s\x1B[m] : 書き込み時にベリファイ"},
    {'f', 1, "f[\x1B[36m%s\x1B[m] : 未ﾌｫｰﾏｯﾄ時ﾌｫｰﾏｯﾄしながら書込む"},
    {'r', 0, "r[\x1B[36m%s\x1B[m] : 読み込み時のリトライ"},
    {'a', 0, "a[\x1B[36m%s\x1B[m] : 全てのトラックをフォーマット"},
    {'i', 0, "i[\x1B[36m%s\x1B[m] : フォーマット時のinter-leave\n"},
};

constexpr OptionSpec kDcpOptions[] = {
    {'f', 0, "f[\x1B[36m%s\x1B[m] :ディスクを強制的に初期化する"},
    {'a', 0, "a[\x1B[36m%s\x1B[m] :全トラックをコピーする"},
    {'c', 0, "c[\x1B[36m%s\x1B[m] :書き込み時にベリファイ"},
    {'s', 0, "s[\x1B[36m%s\x1B[m] :未使用ﾄﾗｯｸのﾌｫｰﾏｯﾄを行わない"},
    {'o', 0, "o[\x1B[36m%s\x1B[m] :表GVRAMをﾃﾞｰﾀﾊﾞｯﾌｧとして使用"},
    {'u', 0, "u[\x1B[36m%s\x1B[m] :裏GVRAMをﾃﾞｰﾀﾊﾞｯﾌｧとして使用"},
    {'n', 0, "n[\x1B[36m%s\x1B[m] :EMSﾒﾓﾘを使用しない"},
    {'t', 1, "t[\x1B[36m%s\x1B[m] :終了時に使用時間を表示する"},
    {'e', 1, "e[\x1B[36m%s\x1B[m] :EMSの使用状況を表示する"},
    {'b', 1, "b[\x1B[36m%s\x1B[m] :コピー終了時にベルを鳴らす"},
};

constexpr OptionSpec kDcuOptions[] = {
    {'a', 0, "a[\x1B[36m%s\x1B[m] :全てのﾄﾗｯｸをｺﾋﾟｰする"},
    {'f', 0, "f[\x1B[36m%s\x1B[m] :受け側のﾃﾞｨｽｸを常にﾌｫｰﾏｯﾄする"},
    {'c', 0, "c[\x1B[36m%s\x1B[m] :ｺﾋﾟｰが正常に行われたかを確認"},
    {'e', 0, "e[\x1B[36m%s\x1B[m] :EMSを（あっても）使用しない"},
    {'x', 0, "x[\x1B[36m%s\x1B[m] :XMSを（あっても）使用しない"},
    {'b', 0, "b[\x1B[36m%s\x1B[m] :ｴﾗｰ、確認時に音を鳴らさない"},
    {'w', 0, "w[\x1B[36m%s\x1B[m] :ｶﾗｰ表示をしない"},
};

constexpr OptionSpec kDkOptions[] = {
    {'c', 0, "c[\x1B[36m%s\x1B[m] :不要クラスタを消去"},
    {'s', 0, "s[\x1B[36m%s\x1B[m] :不要トラックをスキップ"},
};

// DLH's x picks the command letter and l, t, g, s make the digits of the l
// and g switches; the builder composes those.
constexpr OptionSpec kDlhOptions[] = {
    {'x', 0, "x[\x1B[36m%s\x1B[m] :ﾌｫｰﾏｯﾄ付ﾃﾞｨｽｸ復元"},
    {'v', 0, "v[\x1B[36m%s\x1B[m] :解凍時ﾍﾞﾘﾌｧｲ"},
    {'h', 0, "h[\x1B[36m%s\x1B[m] :高速解凍"},
    {'l', 0, "l[\x1B[36m%s\x1B[m] :進行状況ｸﾞﾗﾌ表示"},
    {'t', 0, "t[\x1B[36m%s\x1B[m] :時間予測表示"},
    {'g', 0, "g[\x1B[36m%s\x1B[m] :G-VRAM #0の使用許可"},
    {'s', 0, "s[\x1B[36m%s\x1B[m] :G-VRAM #1の使用許可"},
};

constexpr OptionSpec kVflOptions[] = {
    {'v', 0, "v[\x1B[36m%s\x1B[m] :FDの出力後照合(Verify)する"},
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

char fold_to_lower(std::uint8_t key) { return static_cast<char>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key); }

}  // namespace

std::span<const ToolSpec> all_tools() { return kTools; }

const ToolSpec& tool_spec(ToolId tool) {
    const auto index = static_cast<std::size_t>(tool) - 1;
    return kTools[index < std::size(kTools) ? index : 0];
}

OptionSettings::OptionSettings() {
    for (const auto& tool : kTools)
        for (std::size_t row = 0; row < tool.options.size(); ++row)
            words[std::size_t(tool.id)][row] = tool.options[row].default_value;
}

std::int16_t OptionSettings::of(ToolId tool, char letter) const {
    const auto row = find_option(tool, static_cast<std::uint8_t>(letter));
    return row ? at(tool, *row) : std::int16_t{0};
}

std::optional<int> find_option(ToolId tool, std::uint8_t key) {
    const char letter = fold_to_lower(key);
    const auto options = tool_spec(tool).options;
    for (std::size_t row = 0; row < options.size(); ++row)
        if (options[row].letter == letter) return static_cast<int>(row);
    return std::nullopt;
}

void toggle_option(OptionSettings& settings, ToolId tool, int row) {
    auto& word = settings.at(tool, row);
    word = word == 1 ? 0 : 1;
}

bool set_option(OptionSettings& settings, ToolId tool, char letter, std::int16_t value) {
    const auto options = tool_spec(tool).options;
    for (std::size_t row = 0; row < options.size(); ++row)
        if (options[row].letter == letter) {
            settings.at(tool, static_cast<int>(row)) = value;
            return true;
        }
    return false;
}

const char* value_text(std::int16_t setting) { return setting == 1 ? " on" : "off"; }

}  // namespace velnosta
