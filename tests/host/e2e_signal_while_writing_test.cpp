// velnosta ended by a termination signal while its own imaging program
// writes a disk, in a real terminal (tmux), as a closed terminal, a dropped
// ssh session or a stopped service end it: the signal goes on to the
// command, velnosta waits for its end and logs it with the imager's word,
// leaves its closing lines below the repainted screen and only then dies of
// that signal, with nothing it started left running.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace velnosta::e2e {
namespace {

constexpr std::size_t kTrackBytes = std::size_t{8} * 1024;
constexpr std::size_t k2hdBytes = 154 * kTrackBytes;

// A 2HD dump whose every sector carries its own number, on a drive file of
// the disk's size that holds none of its bytes.
std::string game_image() {
    std::string image(k2hdBytes, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = char((i / 512 * 7 + i) & 0x7F);
    return image;
}
const std::string kBlankDisk(k2hdBytes, '\xF6');

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    return lines;
}

std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// The processes whose environment holds `entry` (NAME=value): those a run
// started, whatever became of their parents and groups.
std::vector<pid_t> processes_with(const std::string& entry) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environment = file_text(process.path().string() + "/environ");
        std::istringstream entries(environment);
        for (std::string each; std::getline(entries, each, '\0');)
            if (each == entry) found.push_back(std::atoi(name.c_str()));
    }
    return found;
}

// The state letter /proc gives a process ('T' stopped), or 0 when it has gone.
char state_of(pid_t pid) {
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.size() < name_end + 3 ? '\0' : stat[name_end + 2];
}

std::string command_name(pid_t pid) {
    std::string name = file_text("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// The run's imaging program, once its test hook has stopped it.
pid_t held_imager(const std::string& marker) {
    for (const pid_t pid : processes_with(marker))
        if (command_name(pid) == "zolka" && state_of(pid) == 'T') return pid;
    return 0;
}

struct Interruption {
    const char* name;
    int number;
    const char* signal;
};

// Where the imaging program is held when the signal comes.
struct Hold {
    const char* name;
    const char* settings;  // configuration lines after the example's
    const char* hook;      // the imager's test hook and its count
    const char* words;     // the closing line's and the log's words after "GAME.HDM to a: ", "%s" the signal
    std::size_t tracks;    // the image's tracks the disk then holds
};

void PrintTo(const Hold& hold, std::ostream* out) { *out << hold.name; }
void PrintTo(const Interruption& interruption, std::ostream* out) { *out << interruption.name; }

const Hold kHolds[] = {
    {"MidWrite", "-Zv=off\n", "VELNOSTA_TEST_STOP_AFTER_TRACKS=40",
     "broken off by %s, 40 of 154 tracks written: write it again (GAME.HDM: drive a: (%d): broken off before "
     "cylinder 20 head 0; 40 of 154 tracks written: the disk now holds part of the image)",
     40},
    {"WhileVerifying", "-Zv=on\n", "VELNOSTA_TEST_STOP_AFTER_VERIFIED=20",
     "broken off by %s: write it again to verify it (GAME.HDM: drive a: (%d): broken off while verifying, before "
     "cylinder 10 head 0: the image is written, not verified)",
     154},
};

const Interruption kInterruptions[] = {
    {"Sigterm", SIGTERM, "SIGTERM"},
    {"Sighup", SIGHUP, "SIGHUP"},
    {"Sigquit", SIGQUIT, "SIGQUIT"},
};

std::string filled(std::string text, const std::string& signal, const std::string& disk) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%s", signal}, {"%d", disk}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, value);
    return text;
}

class SignalWhileWriting : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
        static int runs = 0;
        marker_ = "VELNOSTA_E2E_RUN=" + std::to_string(::getpid()) + "-" + std::to_string(++runs);
    }

    // GAME.HDM for drive a:, the example configuration with `settings`, the
    // command log, `environment` and the marker every process of the run
    // inherits; waits for the menu and starts the write.
    bool start(TmuxSession& session, const std::string& settings, const std::string& drives,
               const std::string& environment, const char* binary = kBinary) {
        std::ofstream(session.path("VELNOSTA.CFG"))
            << velnosta::testing::example_configuration_with_verify_off(kSource) << settings;
        std::ofstream(session.path("GAME.HDM")) << game_image();
        const std::string line =
            "env TERM=xterm-256color " + marker_ + " VELNOSTA_LOG=" + shell_word(session.path("log")) +
            " VELNOSTA_DRIVES=" + shell_word(drives) + " " + environment + " " + shell_word(binary) + " GAME.HDM";
        session.set_end_marker("[ended]");
        if (!session.start(80, 40, line) || !eventually([&] { return session.raw(); }) || !session.shows(kMenuText))
            return false;
        session.send_keys("Enter");
        return true;
    }

    // The log's one line, its result and the imager's words.
    void expect_logged(TmuxSession& session, const std::string& result, const std::string& words) {
        const std::vector<std::string> log = file_lines(session.path("log"));
        ASSERT_EQ(log.size(), 1u) << file_text(session.path("log"));
        const std::vector<std::string> fields = tab_fields(log[0]);
        ASSERT_GE(fields.size(), 6u) << log[0];
        EXPECT_EQ(fields[1], "GAME.HDM");
        EXPECT_EQ(fields[5], result);
        if (words.empty()) {
            EXPECT_EQ(fields.size(), 6u) << log[0];
        } else {
            ASSERT_EQ(fields.size(), 7u) << log[0];
            EXPECT_EQ(fields[6], words);
        }
    }

    // The screen as velnosta left it: the menu repainted whole over what the
    // imager printed, row 25 empty, then the closing lines from the row below
    // the menu's last, ZOLKA's fifth option on row 8.
    void expect_closing_lines(TmuxSession& session, const std::string& told) {
        const std::string pane = session.pane();
        const std::vector<std::string> rows = lines_of(pane);
        ASSERT_GE(rows.size(), 27u) << pane;
        EXPECT_EQ(rows[0], kBanner) << pane;
        EXPECT_NE(rows[4].find("Floppy Disk Drive a:"), std::string::npos) << pane;
        EXPECT_EQ(pane.find("zolka: "), std::string::npos) << "the imager's line stays: " << pane;
        EXPECT_EQ(rows[24], "") << pane;
        EXPECT_NE(rows[7].find("i[off]"), std::string::npos) << pane;
        EXPECT_TRUE(rows[8].starts_with("velnosta: GAME.HDM to a: ")) << pane;
        std::vector<std::string> closing;
        for (const std::string& line : lines_of(session.pane("-J")))
            if (line.starts_with("velnosta: ")) closing.push_back(line);
        EXPECT_EQ(closing, (std::vector<std::string>{"velnosta: GAME.HDM to a: " + told,
                                                     "velnosta: broken off at file 1 of 1: 0 written (0 verified), 1 "
                                                     "failed"}))
            << pane;
    }

    void expect_nothing_left() {
        EXPECT_EQ(processes_with(marker_), std::vector<pid_t>{}) << "a process of the run outlived velnosta";
    }

    std::string marker_;
};

class SignalWhileTheImagerWrites : public SignalWhileWriting,
                                   public ::testing::WithParamInterface<std::tuple<Hold, Interruption>> {};

// The real imager, held by its test hook mid-write or while it verifies;
// then the signal to velnosta alone. The imager goes on to the next track,
// stops there, says how far it got and dies of the signal, which velnosta
// waits for, tells, and then dies of.
TEST_P(SignalWhileTheImagerWrites, TheWriteIsToldBelowTheScreenAndVelnostaDiesOfTheSignal) {
    const auto& [hold, interruption] = GetParam();
    TmuxSession session;
    const std::string disk = session.path("a.img");
    std::ofstream(disk) << kBlankDisk;
    const std::string hooks = session.path("hooks");
    std::filesystem::create_directory(hooks);
    std::filesystem::create_symlink(kImagerWithTestHooks, hooks + "/zolka");
    ASSERT_TRUE(start(session, hold.settings, "a:90=" + disk,
                      "PATH=" + shell_word(hooks) + ":/usr/bin:/bin " + std::string(hold.hook)))
        << session.screen();
    pid_t imager = 0;
    ASSERT_TRUE(eventually([&] { return (imager = held_imager(marker_)) != 0; })) << session.screen();

    ASSERT_EQ(::kill(session.pid(), interruption.number), 0);
    ASSERT_TRUE(session.ended()) << session.screen();
    ASSERT_TRUE(session.shows("[ended]")) << session.screen();
    EXPECT_EQ(session.status(), 128 + interruption.number);
    EXPECT_TRUE(session.modes_unchanged());
    expect_nothing_left();

    const std::string words = filled(hold.words, interruption.signal, disk);
    expect_logged(session, std::string("killed by signal ") + interruption.signal, words);
    expect_closing_lines(session, words);
    const std::string held = file_text(disk);
    ASSERT_EQ(held.size(), k2hdBytes);
    const std::size_t written = hold.tracks * kTrackBytes;
    EXPECT_TRUE(held.substr(0, written) == game_image().substr(0, written)) << "the tracks counted are not all there";
    EXPECT_TRUE(held.substr(written) == kBlankDisk.substr(written)) << "more was written than counted";
}

INSTANTIATE_TEST_SUITE_P(Table, SignalWhileTheImagerWrites,
                         ::testing::Combine(::testing::ValuesIn(kHolds), ::testing::ValuesIn(kInterruptions)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + std::get<1>(row.param).name;
                         });

// gw that ignores SIGTERM, and so do the sleeps it starts: the imager kills
// gw's group after its grace time and says so; velnosta waits for that.
// A second SIGTERM to velnosta cuts the wait short: what is left of the
// command is killed, gw too, though it is out of the command's group, and
// the imager has no word for it.
TEST_F(SignalWhileWriting, AGwThatIgnoresTheSignalIsKilledAndNothingIsLeft) {
    struct Case {
        const char* name;
        bool second_signal;
        const char* result;  // the log's
        const char* words;   // the imager's, after the result
        const char* told;    // the closing line's, after "GAME.HDM to a: "
    };
    const Case cases[] = {
        {"one signal", false, "killed by signal SIGTERM",
         "broken off by SIGTERM (GAME.HDM: drive a: (gw:A): broken off by SIGTERM while gw wrote track 0.0 (0 of 154 "
         "tracks written): the disk now holds part of the image)",
         "broken off by SIGTERM (GAME.HDM: drive a: (gw:A): broken off by SIGTERM while gw wrote track 0.0 (0 of 154 "
         "tracks written): the disk now holds part of the image)"},
        {"a second signal", true, "killed after SIGTERM, no word from the imager: the disk may hold part of the image",
         "", "failed (killed after SIGTERM, no word from the imager: the disk may hold part of the image)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TmuxSession session;
        std::filesystem::create_directory(session.path("tmp"));
        const std::string environment =
            "PATH=" + shell_word(kSource + "/tests/stand-ins:/usr/bin:/bin") +
            " TMPDIR=" + shell_word(session.path("tmp")) +
            " GW_STANDIN_SCENARIO=stubborn GW_STANDIN_RECORD=" + shell_word(session.path("calls")) +
            " VELNOSTA_TEST_NOTE_SIGNAL_SENT_ON=" + shell_word(session.path("sent"));
        ASSERT_TRUE(start(session, "", "a:90=gw:A", environment, kBinaryWithTestHooks)) << session.screen();
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(session.path("calls/1/waiting")); }))
            << session.screen();
        const pid_t gw = std::atoi(file_text(session.path("calls/1/pid")).c_str());
        ASSERT_GT(gw, 0);

        ASSERT_EQ(::kill(session.pid(), SIGTERM), 0);
        if (c.second_signal) {
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(session.path("sent")); }));
            ASSERT_EQ(::kill(session.pid(), SIGTERM), 0);
        }
        // The imager's grace time for gw, then SIGKILL to gw's group.
        ASSERT_TRUE(eventually([&] { return session.ended(); }, std::chrono::seconds(20))) << session.screen();
        ASSERT_TRUE(session.shows("[ended]")) << session.screen();
        EXPECT_EQ(session.status(), 128 + SIGTERM);
        EXPECT_TRUE(session.modes_unchanged());
        EXPECT_EQ(state_of(gw), 0) << "gw outlived velnosta";
        expect_nothing_left();
        expect_logged(session, c.result, c.words);
        expect_closing_lines(session, c.told);
        // A killed imager cannot remove its copy of the image; one that ends by the signal does.
        if (!c.second_signal) {
            EXPECT_TRUE(std::filesystem::is_empty(session.path("tmp"))) << "the temporary copy is left behind";
        }
    }
}

}  // namespace
}  // namespace velnosta::e2e
