// The tool and option catalogue.
#include <gtest/gtest.h>

#include <map>

#include "run/catalogue.h"

namespace velnosta {
namespace {

// Joins the letters in row order, so comparing the result with a literal checks the order of the
// rows as well as which options exist. A tool without options gives an empty string.
std::string letters_of(ToolId tool) {
    std::string letters;
    for (const auto& option : tool_spec(tool).options) letters += option.letter;
    return letters;
}

// Letters of the options set to 1, in row order. Without a second argument it reads freshly built
// settings, which is how the defaults are seen; for ZOLKA, with rows "vfrai", only row 1 is on and
// the result is "f".
std::string defaults_of(ToolId tool, const OptionSettings& settings = OptionSettings()) {
    std::string on;
    const auto options = tool_spec(tool).options;
    for (std::size_t row = 0; row < options.size(); ++row)
        if (settings.at(tool, int(row)) == 1) on += options[row].letter;
    return on;
}

TEST(Catalogue, ToolsTheirNamesPrefixesLettersAndDefaults) {
    struct Case {
        ToolId tool;
        const char* header;
        const char* prefix;
        char stem;
        const char* letters;
        const char* on_by_default;
    };
    const Case cases[] = {
        {ToolId::zolka, "ZOLKA ", "zolka /fd ", 'Z', "vfrai", "f"},
        {ToolId::dcp, "DCP ", "dcp ", 'P', "facsounteb", "teb"},
        {ToolId::dcu, "DCU ", "dcu ", 'U', "afcexbw", ""},
        {ToolId::dk, "DK  ", "dk ", 'H', "cs", ""},
        {ToolId::dlh, "DLH ", "dlh ", 'D', "xvhltgs", ""},
        {ToolId::dup98, "DUP ", "dup98 /r ", 0, "", ""},
        {ToolId::vfl, "VFL ", "vfl r ", 'V', "v", ""},
    };
    // The loop finds tools by id and would never notice one the table lacks, so the count is
    // compared first.
    ASSERT_EQ(all_tools().size(), std::size(cases));
    for (const auto& c : cases) {
        const ToolSpec& tool = tool_spec(c.tool);
        EXPECT_EQ(tool.id, c.tool);
        EXPECT_STREQ(tool.header_name, c.header);
        EXPECT_EQ(command_prefix(c.tool), c.prefix);
        EXPECT_EQ(tool.stem_letter, c.stem);
        EXPECT_EQ(letters_of(c.tool), c.letters);
        EXPECT_EQ(defaults_of(c.tool), c.on_by_default);
    }
}

TEST(Catalogue, HotkeyMapFoldsCaseAndActsOnlyForItsTool) {
    // Letter -> panel row per tool, "." where the letter does nothing.
    const std::map<char, std::string> rows = {
        //      ZOLKA DCP DCU DK DLH VFL
        {'a', "310..."}, {'b', ".95..."}, {'c', ".220.."}, {'e', ".83..."}, {'f', "101..."}, {'g', "....5."},
        {'h', "....2."}, {'i', "4....."}, {'l', "....3."}, {'n', ".6...."}, {'o', ".4...."}, {'r', "2....."},
        {'s', ".3.16."}, {'t', ".7..4."}, {'u', ".5...."}, {'v', "0...10"}, {'w', "..6..."}, {'x', "..4.0."},
    };
    // The order must match the columns of the strings above, since the tool's index picks the
    // character. For 'a', "310..." means row 3 for ZOLKA, row 1 for DCP and row 0 for DCU. One
    // digit is enough because DCP, the longest, ends at row 9.
    const ToolId tools[] = {ToolId::zolka, ToolId::dcp, ToolId::dcu, ToolId::dk, ToolId::dlh, ToolId::vfl};
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        for (std::size_t t = 0; t < std::size(tools); ++t) {
            const auto found = rows.count(letter) ? rows.at(letter)[t] : '.';
            const std::optional<int> expected = found == '.' ? std::nullopt : std::optional<int>(found - '0');
            EXPECT_EQ(find_option(tools[t], std::uint8_t(letter)), expected) << letter << " tool " << t;
            // The upper-case key must find the same row as the lower-case one.
            EXPECT_EQ(find_option(tools[t], std::uint8_t(letter - 'a' + 'A')), expected) << letter;
        }
        // DUP98 has no options, hence no column in the map: every letter must find nothing.
        EXPECT_EQ(find_option(ToolId::dup98, std::uint8_t(letter)), std::nullopt);
    }
}

// The panel shows the rows (option panel tests) and the builder writes the
// switches (command-line tests); here, the shape every row format keeps.
TEST(Catalogue, RowFormats) {
    for (const auto& tool : all_tools())
        for (const auto& option : tool.options) {
            const std::string format = option.row_format;
            EXPECT_EQ(format.find("%s"), 7u) << format;  // after the letter, "[" and the colour
            // The last '%' is also the first, so a format takes exactly one argument, the coloured
            // value's text.
            EXPECT_EQ(format.rfind('%'), 7u) << format;
            EXPECT_EQ(format.substr(0, 2), (std::string{option.letter, '['}));
        }
}

// Row 7 of DCP is 't', which is on by default, so the steps by row and the steps by letter act on
// the same option.
TEST(Catalogue, ToggleSetAndValueText) {
    OptionSettings settings;
    EXPECT_STREQ(value_text(settings.at(ToolId::dcp, 7)), " on");
    EXPECT_TRUE(set_option(settings, ToolId::dcp, 't', 0));
    EXPECT_STREQ(value_text(settings.at(ToolId::dcp, 7)), "off");
    toggle_option(settings, ToolId::dcp, 7);
    EXPECT_EQ(settings.at(ToolId::dcp, 7), 1);
    toggle_option(settings, ToolId::dcp, 7);
    EXPECT_EQ(settings.at(ToolId::dcp, 7), 0);
    // The same letter of another tool is another option.
    EXPECT_EQ(defaults_of(ToolId::dk, settings), "");
    EXPECT_TRUE(set_option(settings, ToolId::dk, 's', 1));
    EXPECT_EQ(settings.of(ToolId::dk, 's'), 1);
    EXPECT_EQ(settings.of(ToolId::dcp, 's'), 0);
    EXPECT_EQ(settings.of(ToolId::dlh, 's'), 0);
    EXPECT_FALSE(set_option(settings, ToolId::dup98, 'v', 1));
    // Unlike find_option, which takes a typed key in either case, set_option refuses a capital.
    EXPECT_FALSE(set_option(settings, ToolId::dk, 'S', 1));  // letters are lower case
}

}  // namespace
}  // namespace velnosta
