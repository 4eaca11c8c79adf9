// Row 25 of the menu, the host's words on the highlighted drive, and Enter's
// check of the images before the first write: the whole program on the
// scripted host, which plays the host's words and the check's answers.

#include <string>
#include <vector>

#include "menu_fixture.h"

namespace velnosta::menu_test {
namespace {

DriveDescription words(std::string text, DriveTone tone = DriveTone::ready) { return {std::move(text), tone}; }

// Row r of the screen as it stood at key read `read`.
std::string key_read_row(const ScriptedHost& host, std::size_t read, int r) {
    std::string screen = host.keys_read_screens.at(read);
    for (int skip = 1; skip < r; ++skip) screen.erase(0, screen.find('\n') + 1);
    return trimmed(screen.substr(0, screen.find('\n')));
}

std::vector<std::string> commands(const ScriptedHost& host) {
    std::vector<std::string> texts;
    for (const auto& command : host.commands) texts.push_back(command.text);
    return texts;
}

// Drives a:, b: and c:, each with its words.
struct DriveLineRun : ProgramRun {
    explicit DriveLineRun(std::string configuration = "") : ProgramRun(std::move(configuration), {0x90, 0x91, 0x92}) {
        host.drive_words['a'] = {words("a: drive file ~/disks/a.img, empty")};
        host.drive_words['b'] = {words("b: /dev/sdz: no such device", DriveTone::not_ready)};
        host.drive_words['c'] = {words("c: ~/dir is a directory, not a disk or disk image file", DriveTone::refused)};
        host.record_screens = true;
    }
};

TEST(MenuDriveLine, FollowsTheHighlightJudgedAgainWhereItRests) {
    DriveLineRun run;
    run.host.down().down().up().type("x");  // x: no option of ZOLKA's, the highlight stays
    run.start({"GAME.HDM"});
    ASSERT_TRUE(run.waited_for_key);
    const std::vector<std::string> shown = {"a: drive file ~/disks/a.img, empty", "b: /dev/sdz: no such device",
                                            "c: ~/dir is a directory, not a disk or disk image file",
                                            "b: /dev/sdz: no such device", "b: /dev/sdz: no such device"};
    for (std::size_t read = 0; read < shown.size(); ++read)
        EXPECT_EQ(key_read_row(run.host, read, 25), shown[read]) << "key read " << read;
    // Judged again each time the highlight comes to rest, a key that moves nothing too.
    const std::vector<std::pair<char, bool>> asked = {{'a', true}, {'b', true}, {'c', true}, {'b', true}, {'b', true}};
    EXPECT_EQ(run.host.described, asked);
    EXPECT_TRUE(run.host.bottom_transient) << "no last screen keeps the line";
    // In the console's colour, or as the outcome line shows a failure; one column short of the last.
    EXPECT_EQ(colour_at(run.screen(), 1, 25), kYellow);
    EXPECT_EQ(cells_text(run.screen(), 25, 80, 80), " ");
}

TEST(MenuDriveLine, TheToneGivesTheColour) {
    const std::pair<DriveTone, int> tones[] = {{DriveTone::unknown, kWhite},
                                               {DriveTone::ready, kWhite},
                                               {DriveTone::not_ready, kYellow},
                                               {DriveTone::refused, kRed}};
    for (const auto& [tone, colour] : tones) {
        DriveLineRun run;
        run.host.drive_words['a'] = {words("a: the words", tone)};
        run.start({"GAME.HDM"});
        EXPECT_EQ(colour_at(run.screen(), 1, 25), colour) << int(tone);
        EXPECT_EQ(run.row(25), "a: the words");
    }
}

// A judgement that comes while a key is awaited is shown before the next key.
TEST(MenuDriveLine, WordsThatComeLaterAreShownAtOnce) {
    DriveLineRun run;
    run.host.drive_words['a'] = {words("a: drive file ~/disks/a.img, not known yet", DriveTone::unknown),
                                 words("a: drive file ~/disks/a.img, empty")};
    run.host.news().down().news().type("x");
    run.start({"GAME.HDM"});
    EXPECT_EQ(key_read_row(run.host, 0, 25), "a: drive file ~/disks/a.img, empty");
    EXPECT_EQ(key_read_row(run.host, 1, 25), "b: /dev/sdz: no such device");
    // News asks for the words as they stand, and judges nothing again.
    const std::vector<std::pair<char, bool>> asked = {
        {'a', true}, {'a', false}, {'b', true}, {'b', false}, {'b', true}};
    EXPECT_EQ(run.host.described, asked);
}

TEST(MenuDriveLine, EnterClearsItBeforeTheStatusLine) {
    DriveLineRun run("sho=on\n");
    run.host.type("\r");
    run.start({"GAME.HDM"});
    ASSERT_EQ(run.host.commands.size(), 1u);
    const std::vector<std::string>& rows = run.host.commands[0].screen_rows;
    EXPECT_NE(trimmed(rows[12]), "") << "the status line";
    EXPECT_EQ(trimmed(rows[24]), "");
    EXPECT_FALSE(run.host.bottom_transient) << "row 25 is the write run's";
}

// However the menu is left, the last screen keeps nothing on row 25.
TEST(MenuDriveLine, EveryWayOutBlanksItFirst) {
    struct Case {
        const char* way;
        std::vector<KeyEvent> keys;
        std::string row17;
    };
    const Case cases[] = {
        {"q", {KeyEvent::byte('q')}, ""},
        {"ESC", {KeyEvent::byte(0x1B)}, ""},
        {"Ctrl-C", {KeyEvent::byte(0x03)}, "強制終了します"},
        {"Ctrl-C in the preferences panel",
         {KeyEvent::editing_key(key_number::kCursorRight), KeyEvent::byte(0x03)},
         "強制終了します"},
        {"the terminal gone", {KeyEvent::input_closed()}, ""},
    };
    for (const Case& c : cases) {
        DriveLineRun run;
        for (const KeyEvent& key : c.keys) run.host.keys.push_back(key);
        run.start({"GAME.HDM"});
        EXPECT_EQ(run.status, kFailureStatus) << c.way;
        EXPECT_EQ(run.host.finished_status, kFailureStatus) << c.way;
        EXPECT_EQ(run.row(25), "") << c.way;
        EXPECT_EQ(run.row(17), c.row17) << c.way;
        EXPECT_FALSE(run.host.bottom_transient) << c.way;
    }
}

// Enter's check of the images. Key-wait on: a batch of more files than
// drives is no refusal of its own.
struct CheckRun : DriveLineRun {
    CheckRun() : DriveLineRun("-kw=on\n") {}
    static ImageCheck answer(ImageCheck::Outcome outcome, std::string image = {}, std::string words = {}) {
        ImageCheck check;
        check.outcome = outcome;
        check.image = std::move(image);
        check.words = std::move(words);
        return check;
    }
};

TEST(EnterCheck, TheWritesCheckedAreThoseTheWriteRunMakes) {
    CheckRun run;
    run.host.check_answers = {CheckRun::answer(ImageCheck::Outcome::passed)};
    // a: and c: marked, three files; each prompt answered.
    run.host.type(" ").down().type(" \r   ");
    run.start({"DISK1.HDM", "DISK2.HDM", "DISK3.HDM"});
    ASSERT_EQ(run.host.checks.size(), 1u);
    EXPECT_EQ(run.host.checks[0].program, "zolka");
    EXPECT_EQ(run.host.commands_at_checks, std::vector<std::size_t>{0}) << "checked before the first write";
    std::vector<std::string> checked;
    for (const PlannedWrite& write : run.host.checks[0].writes) {
        checked.push_back(write.command);
        EXPECT_TRUE(write.command.find(" " + write.image + " " + write.drive) != std::string::npos) << write.command;
    }
    EXPECT_EQ(checked, commands(run.host));
    EXPECT_EQ(checked, (std::vector<std::string>{
                           "zolka /fd /f DISK1.HDM a:", "zolka /fd /f DISK2.HDM c:", "zolka /fd /f DISK3.HDM a:"}));
}

TEST(EnterCheck, ARefusedImageKeepsTheMenuWithItsNameAndWords) {
    struct Case {
        const char* what;
        std::string image;
        std::string row17;
        std::string row18;
    };
    const std::string long_name = std::string(70, 'L') + ".D88";
    const Case cases[] = {
        {"on one row", "GAME.D88", "GAME.D88: DK writes raw dumps only: write it in a run of its own", ""},
        {"a name too long for both", long_name, long_name + ":",
         "DK writes raw dumps only: write it in a run of its own"},
    };
    for (const Case& c : cases) {
        CheckRun run;
        run.host.check_answers = {CheckRun::answer(ImageCheck::Outcome::refused, c.image,
                                                   "DK writes raw dumps only: write it in a run of its own")};
        run.host.type("\r").type("c").down();
        run.start({"GAME.2HD", c.image});
        ASSERT_TRUE(run.waited_for_key) << c.what;
        EXPECT_TRUE(run.host.commands.empty()) << c.what;
        // Before the automatic mark: the menu as it was.
        EXPECT_TRUE(run.row(5).starts_with("│  Floppy Disk Drive a:  │")) << c.what;
        EXPECT_EQ(trimmed(key_read_row(run.host, 1, 17)), c.row17) << c.what;
        EXPECT_EQ(trimmed(key_read_row(run.host, 1, 18)), c.row18) << c.what;
        // A pending message: an option letter leaves it, a move clears it.
        EXPECT_EQ(trimmed(key_read_row(run.host, 2, 17)), c.row17) << c.what;
        EXPECT_EQ(run.row(17), "") << c.what;
        EXPECT_EQ(run.row(25), "b: /dev/sdz: no such device") << c.what;
    }
}

TEST(EnterCheck, EscapeStopsItAndCtrlCBreaks) {
    {
        CheckRun run;
        run.host.check_answers = {CheckRun::answer(ImageCheck::Outcome::stopped),
                                  CheckRun::answer(ImageCheck::Outcome::passed)};
        run.host.check_progress = {"checking 1 of 2"};
        run.host.type("\r").type("\r  ");
        run.start({"DISK1.HDM", "DISK2.HDM"});
        EXPECT_EQ(run.host.checks.size(), 2u);
        EXPECT_EQ(run.host.commands_at_checks, (std::vector<std::size_t>{0, 0}));
        // Stopped: the menu as it was, its message area blank, its drive unmarked.
        EXPECT_EQ(key_read_row(run.host, 1, 17), "");
        EXPECT_TRUE(key_read_row(run.host, 1, 5).starts_with("│  Floppy Disk Drive a:  │"));
        EXPECT_EQ(commands(run.host).size(), 2u) << "the second Enter wrote";
    }
    {
        CheckRun run;
        run.host.check_answers = {CheckRun::answer(ImageCheck::Outcome::broken)};
        run.host.type("\r");
        run.start({"DISK1.HDM", "DISK2.HDM"});
        EXPECT_EQ(run.status, kFailureStatus);
        EXPECT_TRUE(run.host.commands.empty());
        EXPECT_EQ(run.row(17), "強制終了します");
        EXPECT_EQ(run.row(25), "");
    }
}

TEST(EnterCheck, ItsProgressShowsInTheMessageAreaAndGoes) {
    CheckRun run;
    run.host.check_answers = {CheckRun::answer(ImageCheck::Outcome::passed)};
    run.host.check_progress = {"checking 1 of 2", "checking 2 of 2"};
    run.host.type("\r");
    run.start({"DISK1.HDM", "DISK2.HDM"});
    ASSERT_EQ(run.host.progress_screens.size(), 2u);
    EXPECT_EQ(trimmed(run.host.progress_screens[0][16]), "checking 1 of 2");
    EXPECT_EQ(trimmed(run.host.progress_screens[1][16]), "checking 2 of 2");
    // The first prompt stands without it.
    ASSERT_TRUE(run.waited_for_key);
    EXPECT_EQ(run.row(17), "");
    EXPECT_NE(run.row(14).find("DISK1.HDM [1/2]"), std::string::npos) << run.row(14);
}

}  // namespace
}  // namespace velnosta::menu_test
