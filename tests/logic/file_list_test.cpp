// Image classification by the first argument and the file table from the
// arguments or a list file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/scripted_host.h"

namespace velnosta {
namespace {

// Drives the two start-up steps without the rest of the program. The host comes first because the
// platform is built from it, and the run from the platform.
struct Start {
    ScriptedHost host;
    Platform platform{host};
    RunState run;

    explicit Start(std::vector<std::string> arguments) : run(platform, with_program(std::move(arguments))) {}

    // Static, because it is called while the run is still being constructed. It puts the program
    // name at index 0, so the first argument a test gives is the one that gets classified.
    static std::vector<std::string> with_program(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "velnosta");
        return arguments;
    }
    // Classification, then the file table; false when the program ended.
    bool classify_and_fill() {
        // Classification has to come first: its list mode decides whether the first argument is
        // opened as a list or taken as an image name.
        try {
            classify(run);
            fill_file_table(run);
        } catch (const ProgramEnd& end) {
            // A refusal arrives as this exception, and its status is checked here so that callers
            // need only test the result. Exceptions of other types pass through and fail the test.
            EXPECT_EQ(end.status, 1);
            return false;
        }
        return true;
    }
};

// The extension is taken from the last path component, after a slash or a backslash, without
// regard to case and by its first three letters. A missing or unknown one gives zolka and family
// 3. The dcp setting matters only for DCP images, where 2 selects dcp and the other values tried
// select zolka.
TEST(Classification, ToolFamilyAndListMode) {
    struct Case {
        std::vector<std::string> arguments;
        std::int16_t dcp;
        ToolId tool;
        std::int16_t family;
        std::int16_t list_mode;
    };
    // List mode needs a .LST name as the sole argument. GAMES.LST followed by GAME.2HD is two
    // images, and the first one, having no known image extension, gives zolka and family 3.
    const Case cases[] = {
        {{"GAME.DCP"}, 1, ToolId::zolka, 1, 0},
        {{"game.dcp"}, 2, ToolId::dcp, 1, 0},
        {{"GAME.Dcp"}, 2, ToolId::dcp, 1, 0},
        {{"GAME.DCP"}, 3, ToolId::zolka, 1, 0},
        {{"GAME.DCP"}, 0, ToolId::zolka, 1, 0},
        {{"GAME.DCPX"}, 2, ToolId::dcp, 1, 0},  // the first three letters count
        {{"GAME.DCU"}, 2, ToolId::dcu, 2, 0},
        {{"GAME.2HD"}, 1, ToolId::dk, 3, 0},
        {{"game.2hd"}, 1, ToolId::dk, 3, 0},
        {{"GAME.DLZ", "OTHER.DCP"}, 2, ToolId::dlh, 3, 0},
        {{"GAME.DUP"}, 1, ToolId::dup98, 3, 0},
        {{"GAME.VFL"}, 1, ToolId::vfl, 3, 0},
        {{"GAME.HDM"}, 2, ToolId::zolka, 3, 0},
        {{"GAME"}, 2, ToolId::zolka, 3, 0},
        {{"GAME."}, 2, ToolId::zolka, 3, 0},
        {{"GAMES.LST"}, 2, ToolId::zolka, 0, 1},
        {{"games.Lst"}, 1, ToolId::zolka, 0, 1},
        {{"GAMES.LST", "GAME.2HD"}, 1, ToolId::zolka, 3, 0},
        {{"A.2HD", "GAMES.LST"}, 1, ToolId::dk, 3, 0},
        // Longer than an 8.3 name: the extension of the last path component.
        {{"some/dir.x/LONGNAME.2HD"}, 1, ToolId::dk, 3, 0},
        {{"some/dir.dcu/LONGNAME"}, 1, ToolId::zolka, 3, 0},
        {{"C:\\GAMES\\X.DCU"}, 1, ToolId::dcu, 2, 0},
        {{"C:\\GAMES.2HD\\X"}, 1, ToolId::zolka, 3, 0},
        {{"A_VERY_LONG_IMAGE_NAME.VFL"}, 1, ToolId::vfl, 3, 0},
        {{"dir/LIST.LST"}, 1, ToolId::zolka, 0, 1},
    };
    for (const auto& c : cases) {
        Start start(c.arguments);
        // Set directly, with no configuration read, and before classification, which uses it.
        start.run.settings.dcp = c.dcp;
        classify(start.run);
        const std::string what = c.arguments[0] + " dcp=" + std::to_string(c.dcp);
        EXPECT_EQ(start.run.tool, c.tool) << what;
        EXPECT_EQ(start.run.image_family, c.family) << what;
        EXPECT_EQ(start.run.list_file_mode, c.list_mode) << what;
    }
}

// With several arguments each one becomes an entry as given: the long name is not cut to 8.3,
// GAMES.LST is not opened as a list, and missing.dcp is accepted although the host has no such
// file.
TEST(FileTable, FromTheArgumentsWholeAndUnchecked) {
    const std::string long_name = "images/" + std::string(40, 'N') + ".2HD";
    Start start({long_name, "GAMES.LST", "missing.dcp"});
    ASSERT_TRUE(start.classify_and_fill());
    EXPECT_EQ(start.run.files, (std::vector<std::string>{long_name, "GAMES.LST", "missing.dcp"}));
    EXPECT_TRUE(start.host.searched.empty()) << "image files are not looked for";
}

// An entry is a line whose first character is a star; blanks after the star are skipped and the
// name runs to the next blank, tab or line end. A star with no name still adds an empty entry, so
// it takes a place in the table. Ctrl-Z ends the text, which is why C.HDM is absent in that case,
// and a last line without a newline still counts.
TEST(FileTable, FromAListFile) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> files;
    };
    const std::string long_name = "SOME_DIRECTORY/A_VERY_LONG_IMAGE_NAME.HDM";
    // In the Shift-JIS case the second byte of the first character is 0x5C, the code of a
    // backslash; the name must come through byte for byte.
    const Case cases[] = {
        {"three lines", "*GAME1.HDM\n* GAME2.DCP\nGAME3.HDM\n", {"GAME1.HDM", "GAME2.DCP"}},
        {"no line with *", "GAME1.HDM\n GAME2.HDM\n", {}},
        {"empty file", "", {}},
        {"a second name on the line", "*GAME1.HDM GAME2.HDM\n*\tGAME3.HDM\tX\n", {"GAME1.HDM", "GAME3.HDM"}},
        {"a line longer than 14 characters", "*" + long_name + "\n*B.HDM", {long_name, "B.HDM"}},
        {"a * inside a long line is no entry", "*A.HDM         *B.HDM\n", {"A.HDM"}},
        {"* without a name is counted", "*\n*   \n*C.HDM\n", {"", "", "C.HDM"}},
        {"CR LF and Ctrl-Z", "*A.HDM\r\n*B.HDM\r\n\x1A*C.HDM\r\n", {"A.HDM", "B.HDM"}},
        {"Shift-JIS name", "*\x83\x5C\x83\x74\x83\x67.HDM\n", {"\x83\x5C\x83\x74\x83\x67.HDM"}},
    };
    for (const auto& c : cases) {
        Start start({"GAMES.LST"});
        start.host.files["GAMES.LST"] = c.list;
        ASSERT_TRUE(start.classify_and_fill()) << c.name;
        EXPECT_EQ(start.run.files, c.files) << c.name;
        EXPECT_EQ(start.run.tool, ToolId::zolka) << c.name;
    }
}

// The opening line has no star and so adds no entry: a count of 99 gives 100 lines but 99 files.
// The numbering starts at 1, so the last name shows how far the reader got.
std::string star_lines(int count) {
    std::string list = "comment line\n";
    for (int i = 1; i <= count; ++i) list += "*IMAGE" + std::to_string(i) + ".HDM\n";
    return list;
}

// The limit is tried on both sides, 99 and 100, for a list file and for arguments. One file too
// many ends the program; the table is not silently cut to 99.
TEST(FileTable, AtMost99Files) {
    {
        Start start({"GAMES.LST"});
        start.host.files["GAMES.LST"] = star_lines(99);
        ASSERT_TRUE(start.classify_and_fill());
        ASSERT_EQ(start.run.file_count(), 99);
        EXPECT_EQ(start.run.files.back(), "IMAGE99.HDM");
    }
    {
        Start start({"GAMES.LST"});
        start.host.files["GAMES.LST"] = star_lines(100);
        EXPECT_FALSE(start.classify_and_fill());
        EXPECT_NE(start.host.error_output.find("99"), std::string::npos) << start.host.error_output;
        EXPECT_EQ(start.host.finished_status, 1);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i <= 99; ++i) arguments.push_back("IMAGE" + std::to_string(i) + ".HDM");
    {
        Start start(arguments);
        ASSERT_TRUE(start.classify_and_fill());
        EXPECT_EQ(start.run.file_count(), 99);
    }
    arguments.push_back("IMAGE100.HDM");
    // The whole program is run here without the helper above, so the program name is added by
    // hand: 101 strings for 100 files.
    arguments.insert(arguments.begin(), "velnosta");
    ScriptedHost host;
    host.files["VELNOSTA.CFG"] = "";
    // One floppy drive is present so that the lack of a drive cannot be what ends the run.
    host.drives.bytes[0] = 0x90;
    Platform platform(host);
    EXPECT_EQ(run_program(platform, arguments), 1);
    EXPECT_NE(host.error_output.find("99"), std::string::npos) << host.error_output;
    EXPECT_EQ(host.finished_status, 1);
    EXPECT_FALSE(host.screen_opened);
    // As after a refusal for want of a drive, the key must still give this code.
    EXPECT_EQ(platform.function_keys().codes_of(key_number::kCursorUp), "\x0B");
}

}  // namespace
}  // namespace velnosta
