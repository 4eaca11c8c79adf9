// The example configuration file, read with the real reader: it must give
// exactly the start values, and no comment may be read as a setting.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/scripted_host.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

std::string example_text() {
    const std::string bytes = testing::read_file(std::string(VELNOSTA_SOURCE_DIR) + "/examples/VELNOSTA.CFG");
    EXPECT_FALSE(bytes.empty()) << "examples/VELNOSTA.CFG is missing";
    return text_mode(bytes);
}

// Every value a configuration line can change.
std::vector<int> snapshot(const RunState& run) {
    const GeneralSettings& s = run.settings;
    std::vector<int> values = {s.key_wait,
                               s.detailed_display,
                               s.beep,
                               s.key3,
                               s.waku,
                               s.cursor,
                               s.color,
                               s.dcp,
                               s.drive_check,
                               s.move,
                               run.drives.marks[0],
                               run.drives.marks[1],
                               run.selection.marked_count,
                               run.selection.any_marked()};
    for (const auto& tool : run.options.words) values.insert(values.end(), tool.begin(), tool.end());
    return values;
}

// A state in which every value differs from what the example's lines store:
// a number no key stores, and the flags the other way round from their start
// values, which the example gives.
void fill_with_sentinels(RunState& run) {
    constexpr std::int16_t kSentinel = -99;
    for (auto* setting : {&run.settings.key_wait, &run.settings.detailed_display, &run.settings.beep})
        *setting = static_cast<OnOffSetting>(kSentinel);
    for (auto* setting : {&run.settings.key3, &run.settings.waku, &run.settings.cursor, &run.settings.color,
                          &run.settings.dcp, &run.selection.marked_count})
        *setting = kSentinel;
    const GeneralSettings start;
    run.settings.drive_check = !start.drive_check;
    run.settings.move = !start.move;
    for (auto& tool : run.options.words) tool.fill(kSentinel);
}

struct Reader {
    ScriptedHost host;
    Platform platform{host};
    RunState run{platform, {"velnosta", "GAME.HDM"}};
};

// The start values, but key wait on: with an imaging program that writes at
// once, more files than drives must not go onto one disk unasked; and verify
// on for every program that has a switch for it, so that a written disk is
// known to be good.
TEST(ExampleConfiguration, GivesTheStartValuesWithKeyWaitAndVerifyOn) {
    Reader read;
    apply_configuration(read.run, example_text());
    Reader expected;
    expected.run.settings.key_wait = kOn;
    const std::pair<ToolId, char> verify[] = {
        {ToolId::zolka, 'v'}, {ToolId::dcp, 'c'}, {ToolId::dcu, 'c'}, {ToolId::dlh, 'v'}, {ToolId::vfl, 'v'}};
    for (const auto& [tool, letter] : verify) {
        EXPECT_EQ(expected.run.options.of(tool, letter), 0) << "the catalogue's default stays off";
        ASSERT_TRUE(set_option(expected.run.options, tool, letter, 1));
    }
    EXPECT_EQ(snapshot(read.run), snapshot(expected.run));
}

TEST(ExampleConfiguration, CommentsAreNeverReadAndEachSettingLineSetsOneValue) {
    std::istringstream lines(example_text());
    std::string line;
    int setting_lines = 0;
    Reader all;
    fill_with_sentinels(all.run);
    while (std::getline(lines, line)) {
        Reader one;
        fill_with_sentinels(one.run);
        const std::vector<int> before = snapshot(one.run);
        apply_configuration(one.run, line + "\n");
        const std::vector<int> after = snapshot(one.run);
        int changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
        if (line.empty() || line[0] == '#') {
            EXPECT_EQ(changed, 0) << "a comment is read as a setting: " << line;
        } else {
            EXPECT_EQ(changed, 1) << "a setting line should set one value: " << line;
            ++setting_lines;
        }
        apply_configuration(all.run, line + "\n");
    }
    // Every option and every general setting but detailed display is
    // written; it, the marks and the selection stay unset.
    EXPECT_EQ(setting_lines, 32 + 9);
    Reader untouched;
    fill_with_sentinels(untouched.run);
    const std::vector<int> sentinels = snapshot(untouched.run);
    const std::vector<int> got = snapshot(all.run);
    for (std::size_t i = 0; i < 14; ++i) {
        const bool left_alone = i == 1 || i >= 10;
        EXPECT_EQ(got[i] == sentinels[i], left_alone) << "general value " << i;
    }
    for (const auto& tool : all_tools())
        for (std::size_t row = 0; row < tool.options.size(); ++row)
            EXPECT_NE(all.run.options.at(tool.id, int(row)), -99)
                << tool_command(tool.id).program << " row " << row << " is not written";
}

}  // namespace
}  // namespace velnosta
