// The host imaging program's command lines: every switch velnosta composes
// for ZOLKA, DCP and DCU, DCU's /K form, the refused names and bad lines.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imager/command_line.h"

namespace velnosta::imager {
namespace {

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream stream(line);
    for (std::string word; stream >> word;) out.push_back(word);
    return out;
}

struct Expected {
    bool verify = false;
    bool all_tracks = false;
    bool time_display = false;
    bool bell = false;
    bool bell_on_failure = false;
};

TEST(ImagerCommandLine, AcceptsTheLinesVelnostaComposes) {
    struct Case {
        const char* program;
        const char* line;  // the arguments after the program's name
        const char* file;
        char letter;
        int unit;
        Expected options;
    };
    const Case cases[] = {
        // The defaults of each tool, as velnosta composes them.
        {"zolka", "/fd /f GAME.HDM a:", "GAME.HDM", 'a', 0, {}},
        {"dcp", "-t -e -b GAME.DCP a:", "GAME.DCP", 'a', 0, {false, false, true, true}},
        {"dcu", "/K @GAME.DCU,1", "GAME.DCU", 0, 1, {false, false, false, false, true}},
        // Every switch on.
        {"zolka", "/fd /v /f /r /fa /i GAME.HDM b:", "GAME.HDM", 'b', 0, {true, false, false, false}},
        {"dcp", "-f -a -c -s -o -u -n -t -e -b GAME.DCP c:", "GAME.DCP", 'c', 0, {true, true, true, true}},
        {"dcu", "-a -f -c -e -x -b -w /K @GAME.DCU,7", "GAME.DCU", 0, 7, {true, true, false, false, false}},
        // Each meaning alone.
        {"zolka", "/fd GAME.HDM a:", "GAME.HDM", 'a', 0, {}},
        {"dcp", "GAME.DCP a:", "GAME.DCP", 'a', 0, {}},
        {"dcp", "-c GAME.DCP a:", "GAME.DCP", 'a', 0, {true, false, false, false}},
        {"dcp", "-a GAME.DCP a:", "GAME.DCP", 'a', 0, {false, true, false, false}},
        {"dcp", "-t GAME.DCP a:", "GAME.DCP", 'a', 0, {false, false, true, false}},
        {"dcp", "-f -s -o -u -n -e GAME.DCP a:", "GAME.DCP", 'a', 0, {}},
        {"dcu", "-c /K @GAME.DCU,2", "GAME.DCU", 0, 2, {true, false, false, false, true}},
        {"dcu", "-b /K @GAME.DCU,2", "GAME.DCU", 0, 2, {}},
        {"dcu", "-e -x -w -f /K @GAME.DCU,3", "GAME.DCU", 0, 3, {false, false, false, false, true}},
        // Names with a directory, a comma in DCU's list form, case-blind switches and letters.
        {"/usr/libexec/velnosta/dcp", "-C games/A.DCP Z:", "games/A.DCP", 'z', 0, {true, false, false, false}},
        {"dcu", "/k @dir/a,b.dcu,12", "dir/a,b.dcu", 0, 12, {false, false, false, false, true}},
        {"zolka", "/FD /V x.fdi a:", "x.fdi", 'a', 0, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.line);
        const Invocation invocation = parse_invocation(c.program, words(c.line));
        ASSERT_EQ(invocation.refusal, ExitStatus::written) << invocation.message;
        EXPECT_EQ(invocation.image_path, c.file);
        EXPECT_EQ(invocation.drive.letter, c.letter);
        EXPECT_EQ(invocation.drive.unit, c.unit);
        EXPECT_EQ(invocation.options.verify, c.options.verify);
        EXPECT_EQ(invocation.options.all_tracks, c.options.all_tracks);
        EXPECT_EQ(invocation.options.time_display, c.options.time_display);
        EXPECT_EQ(invocation.options.bell, c.options.bell);
        EXPECT_EQ(invocation.options.bell_on_failure, c.options.bell_on_failure);
    }
}

TEST(ImagerCommandLine, RefusesBadLinesWithTheUsage) {
    struct Case {
        const char* program;
        const char* line;
    };
    const Case cases[] = {
        {"zolka", ""},
        {"zolka", "/f GAME.HDM a:"},      // not the floppy-disk write
        {"zolka", "/fd GAME.HDM"},        // no drive
        {"zolka", "/fd /x GAME.HDM a:"},  // no such switch
        {"zolka", "/fd GAME.HDM a"},      // a drive without its colon
        {"zolka", "/fd GAME.HDM ab:"},    // not one letter
        {"dcp", "-c -t"},                 // switches only
        {"dcp", "-v GAME.DCP a:"},        // ZOLKA's verify is no DCP switch
        {"dcp", "/v GAME.DCP a:"},
        {"dcp", "GAME.DCP 1:"},
        {"dcp", "-t -e -b a:"},     // an empty file name: the shell drops the word
        {"dcp", "GAME.DCP a: b:"},  // a file where a switch belongs
        {"dcu", "GAME.DCU a:"},     // DCU takes the unit, not a letter
        {"dcu", "/K GAME.DCU,1"},   // no '@'
        {"dcu", "/K @GAME.DCU"},    // no unit
        {"dcu", "/K @GAME.DCU,"},
        {"dcu", "/K @GAME.DCU,0"},
        {"dcu", "/K @GAME.DCU,01"},
        {"dcu", "/K @GAME.DCU,x"},
        {"dcu", "/K @GAME.DCU,123"},
        {"dcu", "/K @,1"},             // no file
        {"dcu", "-s /K @GAME.DCU,1"},  // DCP's switch
        {"dcu", "@GAME.DCU,1 /K"},
        {"velnosta-imager", "GAME.HDM a:"},  // not started under a tool's name
        {"zolka.sh", "/fd GAME.HDM a:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.line);
        const Invocation invocation = parse_invocation(c.program, words(c.line));
        EXPECT_EQ(invocation.refusal, ExitStatus::usage);
        EXPECT_FALSE(invocation.message.empty());
        EXPECT_EQ(invocation.message.back(), '\n');
    }
}

TEST(ImagerCommandLine, RefusalsShowControlBytesEscaped) {
    const Invocation name = parse_invocation("/x/zol\x1B[2Jka", words("/fd GAME.HDM a:"));
    EXPECT_NE(name.message.find("'zol\\x1B[2Jka'"), std::string::npos) << name.message;
    const Invocation word = parse_invocation("dcp", std::vector<std::string>{"-\x1B]0;t\a", "GAME.DCP", "a:"});
    EXPECT_NE(word.message.find("'-\\x1B]0;t\\x07'"), std::string::npos) << word.message;
    EXPECT_EQ(word.message.find('\x1B'), std::string::npos);
}

TEST(ImagerCommandLine, TheFourUnpublishedFormatsAreRefusedWithTheirOwnStatus) {
    for (const char* program : {"dk", "dlh", "dup98", "/usr/libexec/velnosta/vfl"}) {
        SCOPED_TRACE(program);
        const Invocation invocation = parse_invocation(program, words("x.img a:"));
        EXPECT_EQ(invocation.refusal, ExitStatus::no_public_format);
        EXPECT_NE(invocation.message.find("no public description"), std::string::npos);
        EXPECT_NE(invocation.message.find("on PATH"), std::string::npos);
    }
}

TEST(ImagerCommandLine, TheUsageListsEveryOneOfTheToolsSwitches) {
    std::set<std::string> seen;
    for (ImagingTool tool : {ImagingTool::zolka, ImagingTool::dcp, ImagingTool::dcu}) {
        const std::string usage = usage_text(tool);
        for (const SwitchEntry& entry : switch_table()) {
            if (entry.tool != tool) continue;
            EXPECT_NE(usage.find(" " + std::string(entry.text) + "\t"), std::string::npos) << entry.text;
            EXPECT_TRUE(seen.insert(std::to_string(int(tool)) + std::string(entry.text)).second) << entry.text;
        }
    }
    EXPECT_EQ(seen.size(), 6u + 10u + 7u);  // ZOLKA's /fd and five options, DCP's ten, DCU's seven
}

}  // namespace
}  // namespace velnosta::imager
