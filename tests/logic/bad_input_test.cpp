// Hostile and broken inputs in the files and arguments the program reads:
// each has its outcome (a clear message, ignored, or read as the program
// reads it), nothing runs that should not, nothing crashes or hangs. What the
// host itself meets (special files, VELNOSTA_DRIVES, TERM, locale) runs the
// real program, in host/e2e_bad_input_test.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "support/scripted_host.h"
#include "support/test_support.h"

namespace velnosta {
namespace {

using testing::repeated;

std::string every_byte() {
    std::string bytes;
    for (int round = 0; round < 4; ++round)
        for (int b = 255; b >= 0; --b) bytes.push_back(static_cast<char>(b == 0x1A ? 0x1B : b));
    return bytes;
}

struct ContentCase {
    const char* name;
    std::vector<std::string> arguments;              // after the program's name
    std::optional<std::string> configuration = "";   // VELNOSTA.CFG's bytes; none: no file
    std::optional<std::string> list = std::nullopt;  // LIST.LST's bytes
    std::string keys{};                              // typed in the menu
    std::string outcome;                             // in the plain output or on the screen
    std::vector<std::string> commands{};             // run, in order
};

const std::string kLongName = repeated("N", 4096) + ".DCP";

const ContentCase kContentCases[] = {
    {.name = "BinaryConfigurationIsIgnored",
     .arguments = {"GAME.DCP"},
     .configuration = every_byte(),
     .keys = "q",
     .outcome = "ZOLKA"},
    {.name = "NulBytesDoNotHideALaterKey",
     .arguments = {"GAME.DCP"},
     .configuration = std::string("\0\0\0\n-Zv=on\0\ndcp=2\n", 18),
     .keys = "\r",
     .outcome = "DCP",
     .commands = {"dcp -t -e -b GAME.DCP a:"}},
    {.name = "AMegabyteLineIsReadPast",
     .arguments = {"GAME.DCP"},
     .configuration = repeated("x", 1 << 20) + "\ndcp=2\n",
     .keys = "\r",
     .outcome = "DCP",
     .commands = {"dcp -t -e -b GAME.DCP a:"}},
    {.name = "NoLineEndAtTheEnd",
     .arguments = {"GAME.DCP"},
     .configuration = std::string("dcp=2"),
     .keys = "\r",
     .outcome = "DCP",
     .commands = {"dcp -t -e -b GAME.DCP a:"}},
    {.name = "OnlyCarriageReturns",
     .arguments = {"GAME.DCP"},
     .configuration = std::string(5000, '\r'),
     .keys = "\r",
     .outcome = "ZOLKA",
     .commands = {"zolka /fd /f GAME.DCP a:"}},
    {.name = "BinaryListFile", .arguments = {"LIST.LST"}, .list = every_byte(), .keys = "q", .outcome = "ZOLKA"},
    {.name = "ListNulEndsTheName",
     .arguments = {"LIST.LST"},
     .list = std::string("*A\0B.DCP\n", 9),
     .keys = "\r",
     .outcome = "ZOLKA",
     .commands = {"zolka /fd /f A a:"}},
    {.name = "ListMegabyteLineOfNoName",
     .arguments = {"LIST.LST"},
     .list = repeated("y", 1 << 20) + "\n*G.HDM",
     .keys = "\r",
     .outcome = "ZOLKA",
     .commands = {"zolka /fd /f G.HDM a:"}},
    {.name = "ListOnlyCarriageReturns",
     .arguments = {"LIST.LST"},
     .list = std::string(5000, '\r'),
     .keys = "\r",
     .outcome = "ZOLKA"},
    {.name = "ListOfTenThousandNames",
     .arguments = {"LIST.LST"},
     .list = repeated("*A.HDM\n", 10000),
     .outcome = "Too many image files: velnosta writes at most 99"},
    {.name = "ListName4KB",
     .arguments = {"LIST.LST"},
     .list = "*" + kLongName + "\n",
     .keys = "\r",
     .outcome = "Floppy Disk Drive a:",
     .commands = {"zolka /fd /f " + kLongName + " a:"}},
    {.name = "ArgumentName4KB",
     .arguments = {kLongName},
     .keys = "\r",
     .outcome = "Floppy Disk Drive a:",
     .commands = {"zolka /fd /f " + kLongName + " a:"}},
    // An empty name is passed as an empty word, so that the drive keeps its place.
    {.name = "EmptyArgument", .arguments = {""}, .keys = "\r", .outcome = "ZOLKA", .commands = {"zolka /fd /f '' a:"}},
    {.name = "DashArgument", .arguments = {"-"}, .keys = "\r", .outcome = "ZOLKA", .commands = {"zolka /fd /f - a:"}},
    {.name = "ArgumentWithANewline",
     .arguments = {"A\nB.DCP"},
     .keys = "\r",
     .outcome = "ZOLKA",
     .commands = {"zolka /fd /f 'A\nB.DCP' a:"}},
    {.name = "HundredArguments",
     .arguments = std::vector<std::string>(100, "A.HDM"),
     .outcome = "Too many image files"},
};

class ContentInput : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentInput, HasItsOutcome) {
    const ContentCase& input = GetParam();
    ScriptedHost host;
    host.drives.bytes[0] = 0x90;
    if (input.configuration) host.files["VELNOSTA.CFG"] = *input.configuration;
    if (input.list) host.files["LIST.LST"] = *input.list;
    host.type(input.keys);
    host.record_screens = true;
    Platform platform(host);
    std::vector<std::string> arguments = {"velnosta"};
    arguments.insert(arguments.end(), input.arguments.begin(), input.arguments.end());

    int status = 0;
    ASSERT_NO_THROW(status = run_program(platform, arguments)) << "the program waited for a key it was not given";
    // Every command here succeeds: a run that wrote ends with success, one quit or refused with failure.
    EXPECT_EQ(status, input.commands.empty() ? kFailureStatus : kSuccessStatus);
    std::string shown = host.plain_output + host.error_output;
    for (const auto& screen : host.keys_read_screens) shown += screen;
    EXPECT_NE(shown.find(input.outcome), std::string::npos) << shown.substr(0, 4000);
    std::vector<std::string> commands;
    for (const auto& command : host.commands) commands.push_back(command.text);
    EXPECT_EQ(commands, input.commands);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentInput, ::testing::ValuesIn(kContentCases),
                         [](const ::testing::TestParamInfo<ContentCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velnosta
