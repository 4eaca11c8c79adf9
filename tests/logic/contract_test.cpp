// velnosta and its imaging program speak one language: every command velnosta
// composes, run through /bin/sh -c as velnosta runs it, reaches the imaging
// program as words it reads with the options that were on; the drive table
// and the outcome line come back as they went.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contract/drive_list.h"
#include "contract/outcome_line.h"
#include "contract/run_images.h"
#include "imager/command_line.h"
#include "imager/imager.h"
#include "platform/platform.h"
#include "support/scripted_host.h"
#include "support/test_support.h"
#include "tools/shell_word.h"
#include "tools/write_run.h"

namespace velnosta {
namespace {

using velnosta::testing::TempDir;

// A file name the shell must be told to keep as one word.
constexpr const char* kImage = "MY GAME's.HDM";

// Each of the seven names a program that writes the words it got, one to a
// line, into a file of that name.
class Recorder {
  public:
    Recorder() {
        for (const ToolCommand& command : tool_commands()) {
            const std::string program = dir_ / std::string(command.program);
            std::ofstream(program) << "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done > "
                                   << shell_word(dir_ / "words") << "\n";
            ::chmod(program.c_str(), 0755);
        }
    }
    // The words `command` gives the program, run as velnosta runs it.
    std::vector<std::string> words_of(const std::string& command) const {
        std::filesystem::remove(dir_ / "words");
        const std::string line = "PATH=" + shell_word(dir_.path()) + " /bin/sh -c " + shell_word(command);
        EXPECT_EQ(std::system(line.c_str()), 0) << command;
        return velnosta::testing::file_lines(dir_ / "words");
    }

  private:
    TempDir dir_;
};

std::string composed(ToolId tool, const std::string& letters_on) {
    ScriptedHost host;
    Platform platform(host);
    RunState run(platform, {"velnosta"});
    run.tool = tool;
    for (const OptionSpec& option : tool_spec(tool).options)
        set_option(run.options, tool, option.letter, letters_on.find(option.letter) != std::string::npos ? 1 : 0);
    return build_command(run, kImage, "a:", 0);
}

// What the options of these letters mean to the imaging program, by their rows.
imager::WriteOptions meant_by_the_rows(ToolId tool, const std::string& letters_on, imager::WriteOptions options) {
    for (const OptionRow& option : options_of(tool))
        if (letters_on.find(option.letter) != std::string::npos) imager::apply(option.meaning, options);
    return options;
}

bool same(const imager::WriteOptions& a, const imager::WriteOptions& b) {
    return a.verify == b.verify && a.all_tracks == b.all_tracks && a.format == b.format &&
           a.time_display == b.time_display && a.bell == b.bell && a.bell_on_failure == b.bell_on_failure;
}

TEST(Contract, EveryCommandVelnostaComposesIsReadByItsImagingProgram) {
    const Recorder recorder;
    for (const ToolCommand& command : tool_commands()) {
        const ToolId tool = command.tool;
        std::string all;
        for (const OptionSpec& option : tool_spec(tool).options) all += option.letter;
        // No option, each alone, all together.
        std::vector<std::string> choices = {"", all};
        for (char letter : all) choices.emplace_back(1, letter);
        const imager::Invocation plain =
            imager::parse_invocation(command.program, recorder.words_of(composed(tool, "")));
        for (const std::string& letters_on : choices) {
            SCOPED_TRACE(std::string(command.program) + " with [" + letters_on + "] on");
            const std::string line = composed(tool, letters_on);
            const std::vector<std::string> words = recorder.words_of(line);
            const imager::Invocation read = imager::parse_invocation(command.program, words);
            EXPECT_EQ(read.program, command.program) << line;
            if (tool == ToolId::dlh || tool == ToolId::vfl) {
                // Known, and refused for its format alone, never for its command line.
                EXPECT_EQ(read.refusal, imager::ExitStatus::no_public_format) << line << "\n" << read.message;
                continue;
            }
            ASSERT_EQ(read.refusal, imager::ExitStatus::written) << line << "\n" << read.message;
            EXPECT_EQ(read.tool, tool);
            EXPECT_EQ(read.image_path, kImage) << line;
            if (tool == ToolId::dcu)
                EXPECT_EQ(read.drive.unit, 1) << line;
            else
                EXPECT_EQ(read.drive.letter, 'a') << line;
            EXPECT_TRUE(same(read.options, meant_by_the_rows(tool, letters_on, plain.options))) << line;
            // An option alone that means something here changes the write.
            const OptionRow* alone = letters_on.size() == 1 ? option_row(tool, letters_on[0]) : nullptr;
            if (alone != nullptr && alone->meaning != SwitchMeaning::no_meaning) {
                EXPECT_FALSE(same(read.options, plain.options)) << line;
            }
        }
    }
}

// The links to the imaging program in `directory`, each checked to lead to it.
std::vector<std::string> links_in(const std::filesystem::path& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name == "velnosta-imager") continue;
        found.push_back(name);
        EXPECT_EQ(std::filesystem::read_symlink(entry.path()), "velnosta-imager") << name;
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The build makes one link to the imaging program for each name velnosta
// runs, and no other, and installs those: the names of the programs' table
// as the programs read it, which the build reads from its source.
TEST(Contract, TheImagingProgramAnswersToTheSevenNames) {
    const std::filesystem::path build = std::filesystem::path(VELNOSTA_BINARY).parent_path();
    std::vector<std::string> named;
    for (const ToolCommand& command : tool_commands()) named.emplace_back(command.program);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(links_in(build / "libexec" / "velnosta"), named);

    const TempDir prefix;
    // A component of its own keeps its manifest apart from other installs of this build.
    const std::string install = shell_word(VELNOSTA_CMAKE_COMMAND) + " --install " + shell_word(build.string()) +
                                " --prefix " + shell_word(prefix.path()) + " --component Unspecified >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    EXPECT_EQ(links_in(std::filesystem::path(prefix.path()) / "libexec" / "velnosta"), named);
}

TEST(Contract, TheDriveTableAndTheOutcomeLineComeBackAsTheyWent) {
    const HostDriveList drives =
        parse_drive_assignments("b:91=/dev/sdb,a:90=/tmp/a drive.img,c:80=/dev/sda,d:92=gw:B/L@/dev/ttyACM0,e:98");
    ASSERT_EQ(drives.error, "");
    const HostDriveList again = parse_drive_assignments(drive_assignments_text(drives));
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(drive_order(again.bytes).positions, drive_order(drives.bytes).positions);
    const std::vector<DriveBacking> listed = listed_drives(drives);
    const std::vector<DriveBacking> listed_again = listed_drives(again);
    ASSERT_EQ(listed_again.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed_again[i].letter, listed[i].letter);
        EXPECT_EQ(listed_again[i].path, listed[i].path);
    }

    // The imaging program's word, as it writes it and as velnosta reads it.
    TempDir dir;
    velnosta::testing::write_file(dir / "GAME.HDM", std::string(77 * 2 * 8 * 1024, 'g'));
    velnosta::testing::write_file(dir / "a.img", "");
    imager::ImagerHost host;
    host.drives_variable = "a:90=" + (dir / "a.img");
    host.out = [](std::string_view) {};
    host.err = [](std::string_view) {};
    std::vector<ImagerOutcome> told;
    host.outcome = [&](const ImagerOutcome& outcome) { told.push_back(outcome); };
    const std::vector<std::string> arguments = {"/fd", "/v", dir / "GAME.HDM", "a:"};
    EXPECT_EQ(imager::run_imager("zolka", arguments, host), imager::ExitStatus::written);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(parse_outcome_line(outcome_line(told[0])), told[0]);
    CommandResult result = CommandResult::exited(0);
    result.believe(parse_outcome_line(outcome_line(told[0])), {dir / "GAME.HDM", "a:"});
    ASSERT_TRUE(result.told);
    EXPECT_EQ(result.told->verified, ImagerOutcome::Verified::yes);
}

// The run's images as velnosta hands them to the imaging program.
TEST(Contract, TheRunsImagesComeBackAsTheyWent) {
    const std::vector<FileIdentity> images = {{2049, 1311234}, {64768, 7}, {2049, 1311240}};
    EXPECT_EQ(run_images_text(images), "2049:1311234,64768:7,2049:1311240");
    EXPECT_EQ(parse_run_images(run_images_text(images)), images);
    EXPECT_EQ(parse_run_images(""), std::vector<FileIdentity>{});
    for (const char* bad : {"x", "1", "1:", ":2", "1:2,", ",1:2", "1:2;3:4", "-1:2", "1:2:3", " 1:2"})
        EXPECT_FALSE(parse_run_images(bad)) << bad;
}

// The imaging program's word names the write it is about, as velnosta's
// command named it (a DCU unit as the drive it is; a refused DLH or VFL
// command by its file and drive too), and velnosta believes it for that
// write alone: a word about another image or drive fails the command.
TEST(Contract, TheImagersWordIsBelievedForTheWriteItNamesAlone) {
    TempDir dir;
    velnosta::testing::write_file(dir / "GAME.HDM", std::string(77 * 2 * 8 * 1024, 'g'));
    velnosta::testing::write_file(dir / "a.img", "");
    velnosta::testing::write_file(dir / "b.img", "");
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::string image;  // as the command names it
        const char* drive;
        int status;
    };
    const std::string game = dir / "GAME.HDM";
    const Case cases[] = {
        {"zolka", {"/fd", game, "b:"}, game, "b:", 0},
        {"dcu", {"/K", "@" + game + ",2"}, game, "b:", 0},
        {"dcu", {"/K", "@" + game + ",1"}, game, "a:", 0},
        {"dlh", {"e", "/l0", "/g0", "GAME.DLZ", "a:"}, "GAME.DLZ", "a:", 3},
        {"vfl", {"r", "b:", "GAME.VFL", "-v"}, "GAME.VFL", "b:", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.drive);
        imager::ImagerHost host;
        host.drives_variable = "a:90=" + (dir / "a.img") + ",b:91=" + (dir / "b.img");
        host.out = [](std::string_view) {};
        host.err = [](std::string_view) {};
        std::optional<ImagerOutcome> told;
        host.outcome = [&](const ImagerOutcome& outcome) { told = parse_outcome_line(outcome_line(outcome)); };
        EXPECT_EQ(int(imager::run_imager(c.program, c.arguments, host)), c.status);
        ASSERT_TRUE(told);
        EXPECT_EQ(told->image, c.image);
        EXPECT_EQ(told->drive, c.drive);

        CommandResult own = CommandResult::exited(c.status);
        own.believe(told, {c.image, c.drive});
        EXPECT_TRUE(own.told);
        EXPECT_EQ(own.contradiction, "");
        const std::string other_drive = c.drive == std::string("a:") ? "b:" : "a:";
        CommandResult elsewhere = CommandResult::exited(c.status);
        elsewhere.believe(told, {c.image, other_drive});
        EXPECT_FALSE(elsewhere.told);
        EXPECT_EQ(elsewhere.contradiction, "the imager's word names " + std::string(c.drive) + ", not " + other_drive);
        EXPECT_FALSE(elsewhere.succeeded());
        CommandResult other_image = CommandResult::exited(c.status);
        other_image.believe(told, {"OTHER.HDM", c.drive});
        EXPECT_EQ(other_image.contradiction, "the imager's word names " + c.image + ", not OTHER.HDM");
        EXPECT_FALSE(other_image.succeeded());
        // A word that names no write is nobody's: the command goes by how it ended.
        ImagerOutcome unnamed = *told;
        unnamed.image.clear();
        unnamed.drive.clear();
        CommandResult nameless = CommandResult::exited(c.status);
        nameless.believe(unnamed, {c.image, c.drive});
        EXPECT_FALSE(nameless.told);
        EXPECT_EQ(nameless.contradiction, "");
    }
}

}  // namespace
}  // namespace velnosta
