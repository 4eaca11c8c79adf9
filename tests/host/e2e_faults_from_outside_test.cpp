// Faults found by trying the real program from outside, as an attacker and a
// careless user would, tested the same way (real terminals, ptys, limits):
// hostile names on the screen and in refusals, commands that cannot be
// started, output that does not flow, job control racing the imaging
// program, huge files and a process without descriptors. What the logic does
// with such input in-process is in hostile_input_test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contract/visible_text.h"
#include "host/posix_host.h"
#include "support/e2e.h"
#include "support/terminals.h"

namespace velnosta::e2e {
namespace {

// A stand-in imaging program that notes each run's arguments in hex, one run a line.
constexpr const char* kRecordingTool =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s' \"$a\" | od -An -tx1 | tr -d ' \\n' >> \"$VELNOSTA_TRACE\"; "
    "printf ' ' >> \"$VELNOSTA_TRACE\"; done\necho >> \"$VELNOSTA_TRACE\"\n";

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

struct Finished {
    std::string output;
    int status = -1;  // as wait() reports it
};

// The real program run through /bin/sh with its output on a pipe.
Finished run_plain(const std::string& shell_line) {
    Finished finished;
    FILE* pipe = popen((shell_line + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return finished;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) finished.output.append(buffer, got);
    finished.status = pclose(pipe);
    return finished;
}

void install_tool(const std::string& directory, const std::string& name, const std::string& script) {
    mkdir(directory.c_str(), 0755);
    std::ofstream(directory + "/" + name) << script;
    chmod((directory + "/" + name).c_str(), 0755);
}

// The program on GAMES.LST in the session's directory, with the tools of its
// bin, a trace file and one file-backed drive a:.
std::string list_run(TmuxSession& session, const char* binary, const std::string& environment = "") {
    return "env HOME=" + shell_word(session.directory()) +
           " PATH=" + shell_word(session.path("bin") + ":/usr/bin:/bin") +
           " VELNOSTA_TRACE=" + shell_word(session.path("trace")) +
           " VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("a.img")) + " " + environment + " " +
           shell_word(binary) + " GAMES.LST";
}

// ---- 1. A name's control bytes never act on the screen ----------------------

struct HostileName {
    const char* name;
    std::string entry;  // the list entry after "*"
};

// Failures name the case, not its bytes.
void PrintTo(const HostileName& name, std::ostream* out) { *out << name.name; }

const HostileName kHostileNames[] = {
    // The prompt would name drive b: while the imaging program is told a:.
    {"CursorMoveAndColour", "DISK1.HDM\x1B[14;8H\x1B[33mb:\x1B[m"},
    {"HiddenDriveBox", "DISK1.HDM\x1B[8m"},
    {"BannerWiped", "DISK1.HDM\x1B[2J\x1B[H"},
    {"BellAndBackspaces", "DISK1.HDM\x07\x08\x08\x08\x7F"},
    // 0x955C is one character: its trail byte is no backslash of an escape.
    {"ShiftJisTrailByte", "\x95\x5C\x1B[2J.HDM"},
};

class HostileNames : public ::testing::TestWithParam<HostileName> {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
};

// In a real terminal: the file line and the key-wait prompt show the name's
// control bytes as text, the banner and the drive box stay, and the imaging
// program gets the name byte for byte.
TEST_P(HostileNames, AreShownAsTextAndPassedUnchanged) {
    const HostileName& hostile = GetParam();
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\nsho=on\n";
    std::ofstream(session.path("GAMES.LST")) << "*" << hostile.entry << "\n*SECOND.HDM\n";
    std::ofstream(session.path("a.img")) << "";
    install_tool(session.path("bin"), "zolka", kRecordingTool);
    ASSERT_TRUE(session.start(100, 30, list_run(session, kBinary)));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Space Enter");
    ASSERT_TRUE(session.shows("(ESCで終了)")) << session.screen();

    // The pane as UTF-8; the visible form of the name is ASCII but for the Shift-JIS character.
    std::string visible = visible_text(hostile.entry);
    if (const std::size_t at = visible.find("\x95\x5C"); at != std::string::npos) visible.replace(at, 2, "表");
    const std::string pane = session.screen();
    std::vector<std::string> rows;
    std::istringstream lines(pane);
    for (std::string row; std::getline(lines, row);) rows.push_back(row);
    ASSERT_GE(rows.size(), std::size_t(15)) << pane;
    EXPECT_EQ(rows[0].rfind(kBanner, 0), 0u) << pane;
    EXPECT_NE(rows[2].find("FILE:[" + visible + " (他ﾌｧｲﾙ 1 個)]"), std::string::npos) << pane;
    EXPECT_NE(rows[4].find(kMenuText), std::string::npos) << "the drive box is gone\n" << pane;
    EXPECT_EQ(rows[13].rfind("ﾄﾞﾗｲﾌﾞ a: に " + visible + " [1/2] を書き込みます", 0), 0u) << pane;
    EXPECT_EQ(session.screen_with_escapes().find("\x1B[8m"), std::string::npos) << "something was hidden";

    session.send_keys("x");
    // The second prompt itself: a key sent before it appears is dropped, as
    // one typed during a write must be.
    ASSERT_TRUE(session.shows("[2/2]")) << session.screen();
    session.send_keys("Escape");
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(file_text(session.path("trace")),
              hex("/fd") + " " + hex("/f") + " " + hex(hostile.entry) + " " + hex("a:") + " \n");
}

INSTANTIATE_TEST_SUITE_P(Table, HostileNames, ::testing::ValuesIn(kHostileNames),
                         [](const ::testing::TestParamInfo<HostileName>& row) { return std::string(row.param.name); });

// ---- 1b. Names in the log and in the imaging program's lines -----------------

struct LoggedName {
    const char* what;
    std::string name;
    std::string in_utf8;  // as a UTF-8 locale writes it
};

// C1 controls and the bidirectional controls act on a terminal that shows the
// log; invalid UTF-8 is no text; 表 in Shift-JIS holds a byte 0x5C.
const LoggedName kLoggedNames[] = {
    {"a C1 CSI",
     "C1\xC2\x9B"
     "31m.HDM",
     "C1\\u009B31m.HDM"},
    {"right-to-left override", "RLO\xE2\x80\xAEMDH.HDM", "RLO\\u202EMDH.HDM"},
    {"invalid UTF-8", "BAD\xFF\xFE.HDM", "BAD\\xFF\\xFE.HDM"},
    {"表 in Shift-JIS", "\x95\x5C.HDM", "\\x95\\x5C.HDM"},
};

std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

std::string backslashes_doubled(const std::string& text) {
    std::string doubled;
    for (const char c : text) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return doubled;
}

// In a UTF-8 locale, the real program with its own imager, which refuses each
// image (there is none): the log's name field and the imager's reason in it
// keep valid UTF-8 and write the rest by the rule, the reason's backslashes
// doubled as every backslash in the log; the imager's own line says the same
// on standard error.
TEST(NamesFromOutside, TheLogAndTheImagersLinesWriteThemByTheLocalesRule) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";
    std::ofstream list(session.path("GAMES.LST"));
    for (const LoggedName& logged : kLoggedNames) list << "*" << logged.name << "\n";
    list.close();
    std::ofstream(session.path("a.img")) << "";
    // The imager as a file of its own: velnosta's own would refuse the first
    // missing image at Enter; this one is not asked, and refuses each at its write.
    std::filesystem::create_directory(session.path("bin"));
    std::filesystem::create_symlink(kImagerWithTestHooks, session.path("bin/zolka"));
    ASSERT_TRUE(session.start(100, 30, list_run(session, kBinary, "VELNOSTA_LOG=" + shell_word(session.path("log")))));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Enter");
    for (std::size_t i = 0; i < std::size(kLoggedNames); ++i) {
        const std::string counter = "[" + std::to_string(i + 1) + "/" + std::to_string(std::size(kLoggedNames)) + "]";
        ASSERT_TRUE(session.shows(counter)) << session.screen();
        session.send_keys("Space");
    }
    ASSERT_TRUE(session.ended()) << session.screen();
    const std::vector<std::string> log = file_lines(session.path("log"));
    ASSERT_EQ(log.size(), std::size(kLoggedNames)) << file_text(session.path("log"));
    for (std::size_t i = 0; i < log.size(); ++i) {
        const LoggedName& logged = kLoggedNames[i];
        const std::vector<std::string> fields = tab_fields(log[i]);
        ASSERT_EQ(fields.size(), 7u) << logged.what << ": " << log[i];
        EXPECT_EQ(fields[1], logged.in_utf8) << logged.what;
        EXPECT_EQ(fields[5], "exit status 10") << logged.what;
        EXPECT_EQ(fields[6], "bad image: check the image file (" + backslashes_doubled(logged.in_utf8) +
                                 ": No such file or directory)")
            << logged.what;
    }

    for (const LoggedName& logged : kLoggedNames) {
        const Finished finished =
            run_plain("cd " + shell_word(session.directory()) + " && env LANG=C.UTF-8 VELNOSTA_DRIVES=a:90=a.img " +
                      shell_word(std::filesystem::path(kBinary).parent_path().string() + "/libexec/velnosta/zolka") +
                      " /fd " + shell_word(logged.name) + " a:");
        EXPECT_EQ(finished.output, "zolka: bad image: " + logged.in_utf8 + ": No such file or directory\n")
            << logged.what;
    }
}

// In a Shift-JIS locale a double-byte character stays whole, its trail byte
// 0x5C too.
TEST(NamesFromOutside, AShiftJisLocaleKeepsItsCharactersWhole) {
    constexpr const char* kLocale = "ja_JP.SJIS";
    if (!velnosta::testing::locale_available(kLocale))
        GTEST_SKIP() << "locale " << kLocale << " not built (localedef -f SHIFT_JIS -i ja_JP ja_JP.SJIS)";
    TempDir dir;
    const Finished finished =
        run_plain("cd " + shell_word(dir.path()) + " && env LC_ALL=" + kLocale + " VELNOSTA_DRIVES=a:90=a.img " +
                  shell_word(std::filesystem::path(kBinary).parent_path().string() + "/libexec/velnosta/zolka") +
                  " /fd " + shell_word("\x95\x5C\x1B.HDM") + " a:");
    // The status's words are the catalogue's, in Shift-JIS; the name after them is whole.
    const std::string name_and_reason = ": \x95\x5C\\x1B.HDM: No such file or directory\n";
    EXPECT_TRUE(finished.output.starts_with("zolka: ")) << finished.output;
    EXPECT_TRUE(finished.output.ends_with(name_and_reason)) << finished.output;
}

// ---- 2, 10. Refusals of the real program: outside text escaped, the reason said

struct Refusal {
    const char* name;
    std::string runner;                      // what runs the program, as prlimit with its limits
    std::string environment;                 // env words
    std::string arguments;                   // shell words
    std::string message;                     // the whole output
    const char* unsanitized_only = nullptr;  // why the sanitizer build cannot run it
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

const Refusal kRefusals[] = {
    {"ListNameWithTitleClearAndColour", "", "", shell_word("\x1B]0;owned\x07\x1B[2J\x1B[31mx.lst"),
     "Can't find '\\x1B]0;owned\\x07\\x1B[2J\\x1B[31mx.lst' file\n"},
    {"DriveEntryWithClear", "", "VELNOSTA_DRIVES=" + shell_word("a:90,b\x1B[2J"), "GAME.DCP",
     "VELNOSTA_DRIVES: bad entry 'b\\x1B[2J': a colon must follow the drive letter (expected letter:hex[=path], as "
     "a:90=/dev/fd0, or letter:hex=gw:A)\n"},
    // Two names for one disk: the configuration file stands in for a drive file.
    {"TwoDrivesOfOneDisk", "", "VELNOSTA_DRIVES=a:90=VELNOSTA.CFG,b:91=./VELNOSTA.CFG", "GAME.DCP",
     "VELNOSTA_DRIVES: a: (VELNOSTA.CFG) and b: (./VELNOSTA.CFG) reach the same disk: name each disk once\n"},
    {"ADriveThatIsAnImageOfTheRun", "", "VELNOSTA_DRIVES=a:90=a.img,b:91=VELNOSTA.CFG", "GAME.DCP VELNOSTA.CFG",
     "VELNOSTA_DRIVES: drive b: (VELNOSTA.CFG) is the image file VELNOSTA.CFG of this run: name another disk\n"},
    // The configuration is there: only the descriptors are missing.
    {"DescriptorLimit", "prlimit --nofile=5 ", "", "GAME.DCP", "Can't read 'VELNOSTA.CFG' file: Too many open files\n",
     "the sanitizers' runtime needs descriptors of its own to check the program"},
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, SayWhyWithNoControlByteOfTheirOwn) {
    const Refusal& refusal = GetParam();
#ifdef VELNOSTA_SANITIZED
    if (refusal.unsanitized_only != nullptr) GTEST_SKIP() << refusal.unsanitized_only;
#endif
    TempDir dir;
    velnosta::testing::write_file(dir / "VELNOSTA.CFG", "\n");
    const Finished finished =
        run_plain("cd " + shell_word(dir.path()) +
                  // Only the standard descriptors handed on, whatever the test holds.
                  " && exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && exec " + refusal.runner +
                  "env -u XDG_CONFIG_HOME HOME=" + shell_word(dir.path()) + " VELNOSTA_DRIVES=a:90 " +
                  refusal.environment + " " + shell_word(kBinary) + " " + refusal.arguments + " < /dev/null");
    EXPECT_EQ(finished.output, refusal.message);
    EXPECT_EQ(finished.output.find('\x1B'), std::string::npos);
    EXPECT_EQ(finished.output.find('\x07'), std::string::npos);
    ASSERT_TRUE(WIFEXITED(finished.status)) << finished.status;
    EXPECT_EQ(WEXITSTATUS(finished.status), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

// ---- 3. A command that cannot be started says so -----------------------------

struct Unstartable {
    const char* name;
    int error;
    // In a child process of the test: makes the next command unable to start
    // (false: the machine cannot do that here), and gives the command text.
    bool (*prepare)(std::string& command);
    const char* unsanitized_only = nullptr;  // why the sanitizer build cannot run it
};

void PrintTo(const Unstartable& unstartable, std::ostream* out) { *out << unstartable.name; }

const Unstartable kUnstartable[] = {
    // One word beyond what the kernel takes for an argument.
    {"NameBeyondTheArgumentLimit", E2BIG,
     [](std::string& command) {
         command = "zolka /fd /f " + std::string(300 * 1024, 'N') + ".HDM a:";
         return true;
     }},
    // No process may be made: a user without privileges at a process limit of 0.
    {"ProcessLimit", EAGAIN,
     [](std::string& command) {
         command = "true";
         const rlimit none{0, 0};
         return setgid(65534) == 0 && setuid(65534) == 0 && setrlimit(RLIMIT_NPROC, &none) == 0;
     }},
    // No memory for the new process.
    {"NoMemory", ENOMEM,
     [](std::string& command) {
         command = "true";
         const std::string statm = file_text("/proc/self/statm");
         const long pages = std::atol(statm.c_str());
         const auto bytes = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE));
         const rlimit tight{bytes + 16 * 1024, bytes + 16 * 1024};
         return pages > 0 && setrlimit(RLIMIT_AS, &tight) == 0;
     },
     "the sanitizers' runtime needs memory of its own beyond so tight an address-space limit"},
    // The command interpreter there but not executable (in a mount namespace of this process alone).
    {"InterpreterNotExecutable", EACCES,
     [](std::string& command) {
         command = "true";
         char stand_in[] = "/tmp/velnosta-sh-XXXXXX";
         const int file = mkstemp(stand_in);
         if (file < 0) return false;
         close(file);
         chmod(stand_in, 0644);
         return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount(stand_in, "/bin/sh", nullptr, MS_BIND, nullptr) == 0 && unlink(stand_in) == 0;
     }},
};

class UnstartableCommands : public ::testing::TestWithParam<Unstartable> {};

// What the host's command run returns, from a child process of the test so
// that its limits stay there: never success, but "not started" and the errno.
TEST_P(UnstartableCommands, ComeBackAsNotStartedWithTheirErrno) {
    const Unstartable& unstartable = GetParam();
#ifdef VELNOSTA_SANITIZED
    if (unstartable.unsanitized_only != nullptr) GTEST_SKIP() << unstartable.unsanitized_only;
#endif
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string command;
        int answer[3] = {0, 0, 0};  // prepared, outcome, value
        PosixHost host(open("/dev/null", O_RDONLY), open("/dev/null", O_WRONLY));
        TextScreen screen;
        // Read before the limits, as a run reads it at start-up: only the command's start is under test.
        host.drive_list();
        if (unstartable.prepare(command)) {
            answer[0] = 1;
            const CommandResult result = host.run_command(command, {}, screen);
            answer[1] = static_cast<int>(result.outcome);
            answer[2] = result.value;
        }
        [[maybe_unused]] const ssize_t written = write(report[1], answer, sizeof answer);
        _exit(0);
    }
    close(report[1]);
    int answer[3] = {0, 0, 0};
    const ssize_t got = read(report[0], answer, sizeof answer);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, ssize_t(sizeof answer));
    if (answer[0] == 0) GTEST_SKIP() << "this machine cannot set that up here (no privileges for it)";
    EXPECT_EQ(answer[1], static_cast<int>(CommandResult::Outcome::not_started));
    EXPECT_EQ(answer[2], unstartable.error) << std::strerror(answer[2]);
}

INSTANTIATE_TEST_SUITE_P(Table, UnstartableCommands, ::testing::ValuesIn(kUnstartable),
                         [](const ::testing::TestParamInfo<Unstartable>& row) { return std::string(row.param.name); });

// In a real terminal: a batch whose second name is beyond the argument limit
// runs the first and the third file and ends as a batch does.
TEST(UnstartableCommandsInABatch, TheBatchGoesOn) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";
    std::ofstream(session.path("GAMES.LST")) << "*ONE.HDM\n*" << std::string(300 * 1024, 'N') << ".HDM\n*THREE.HDM\n";
    std::ofstream(session.path("a.img")) << "";
    install_tool(session.path("bin"), "zolka", kRecordingTool);
    ASSERT_TRUE(session.start(100, 30, list_run(session, kBinary)));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Enter");
    ASSERT_TRUE(answer_prompts(session, 3)) << session.screen();
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(session.status(), 1);
    EXPECT_TRUE(session.modes_unchanged());
    const std::string runs = hex("/fd") + " " + hex("/f") + " ";
    EXPECT_EQ(file_text(session.path("trace")),
              runs + hex("ONE.HDM") + " " + hex("a:") + " \n" + runs + hex("THREE.HDM") + " " + hex("a:") + " \n");
    // After the end, the failed write among the others, its name shortened
    // to what a path can be, broken to the terminal's 100 columns: a row as
    // wide as that goes on inside the name.
    const std::vector<std::string> rows = lines_of(session.pane("-S -"));
    const auto first = std::find_if(rows.begin(), rows.end(),
                                    [](const std::string& row) { return row.starts_with("velnosta: ...N"); });
    ASSERT_NE(first, rows.end()) << session.pane("-S -").substr(0, 3000);
    std::string closing = trimmed(*first);
    for (auto row = first + 1; row != rows.end() && row->starts_with("    "); ++row)
        closing += (trimmed(*(row - 1)).size() == 100 ? "" : " ") + trimmed(row->substr(4));
    const std::string tail = "NNN.HDM to a: failed (not started: Argument list too long)";
    ASSERT_GE(closing.size(), tail.size());
    EXPECT_EQ(closing.substr(closing.size() - tail.size()), tail);
    EXPECT_LE(closing.size(), 4096u + 80u);
    EXPECT_EQ(lines_after_the_end(session.pane()).back(), "velnosta: 2 written (0 verified), 1 failed");
}

// ---- 5. Output that does not flow keeps no termination signal waiting --------

// The real program on the slave side of a pty, the pty its controlling
// terminal; the build with test hooks, which notes in `held` when the pty
// first takes no more of its output.
pid_t start_on_pty(Pty& pty, const std::string& directory, const std::vector<std::string>& arguments,
                   const std::string& held) {
    const pid_t child = fork();
    if (child != 0) return child;
    setsid();
    const int terminal = open(pty.slave_path().c_str(), O_RDWR);
    ioctl(terminal, TIOCSCTTY, 0);
    for (int descriptor = 0; descriptor < 3; ++descriptor) dup2(terminal, descriptor);
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kBinaryWithTestHooks));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    setenv("TERM", "xterm", 1);
    // Two drives: cursor down moves the highlight, so the key changes the screen.
    setenv("VELNOSTA_DRIVES", "a:90,b:91", 1);
    setenv("VELNOSTA_TEST_NOTE_OUTPUT_HELD", held.c_str(), 1);
    execv(kBinaryWithTestHooks, argv.data());
    _exit(127);
}

bool ended_within(pid_t child, int& status, std::chrono::milliseconds limit) {
    return eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
}

struct BlockedOutput {
    const char* name;
    bool stopped_by_flow_control;  // else a reader that reads nothing
    int signal_number;
};

void PrintTo(const BlockedOutput& blocked, std::ostream* out) { *out << blocked.name; }

const BlockedOutput kBlockedOutputs[] = {
    {"CtrlSThenSigterm", true, SIGTERM},        {"CtrlSThenSighup", true, SIGHUP},
    {"CtrlSThenSigquit", true, SIGQUIT},        {"NobodyReadsThenSigterm", false, SIGTERM},
    {"NobodyReadsThenSigquit", false, SIGQUIT},
};

class BlockedOutputs : public ::testing::TestWithParam<BlockedOutput> {};

TEST_P(BlockedOutputs, ATerminationSignalStillEndsTheProgram) {
    const BlockedOutput& blocked = GetParam();
    Pty pty(100, 30);
    if (!pty.ready()) GTEST_SKIP() << pty.unavailable();
    TempDir dir;
    velnosta::testing::write_file(dir / "VELNOSTA.CFG", "\n");
    const std::string before = pty.modes();
    const std::string held = dir / "output-held";
    const pid_t child = start_on_pty(pty, dir.path(), {"GAME.DCP"}, held);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(eventually([&] { return pty.shown().find(kMenuText) != std::string::npos; }));

    if (blocked.stopped_by_flow_control) {
        // Output suspended, as Ctrl-S does it; then a key that changes the screen.
        ASSERT_EQ(tcflow(pty.slave(), TCOOFF), 0);
        pty.type("\x1B[B");
    } else {
        // Full repaints, one for each resize, until the pty holds no more.
        for (int i = 0; i < 40 && !std::filesystem::exists(held); ++i) {
            pty.resize(100 + i % 2, 30);
            kill(child, SIGWINCH);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The signal comes once the output is held, not before.
    if (!eventually([&] { return std::filesystem::exists(held); })) {
        tcflow(pty.slave(), TCOON);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the output never stopped flowing";
    }
    ASSERT_EQ(kill(child, blocked.signal_number), 0);
    int status = 0;
    const bool ended = ended_within(child, status, std::chrono::seconds(5));
    tcflow(pty.slave(), TCOON);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the program waited for its output to flow";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), blocked.signal_number);
    EXPECT_EQ(pty.modes(), before) << "the terminal's modes given back";
}

INSTANTIATE_TEST_SUITE_P(Table, BlockedOutputs, ::testing::ValuesIn(kBlockedOutputs),
                         [](const ::testing::TestParamInfo<BlockedOutput>& row) {
                             return std::string(row.param.name);
                         });

// ---- 6. The imaging program owns the terminal before it runs -----------------

// A 99-file batch whose imaging program sets the terminal's modes at once, in
// a job-control shell; the test build holds velnosta back after each spawn,
// so that an imaging program that had to wait for the terminal would be
// stopped every time. Each file waits for its key, as files for one drive must.
TEST(JobControl, AnImagingProgramThatSetsModesAtOnceNeverStopsTheBatch) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";
    std::ofstream list(session.path("GAMES.LST"));
    for (int k = 1; k <= 99; ++k) list << "*GAME" << k << ".HDM\n";
    list.close();
    std::ofstream(session.path("a.img")) << "";
    install_tool(session.path("bin"), "zolka",
                 "#!/bin/sh\nstty -echo && stty echo && echo \"$3\" >> \"$VELNOSTA_TRACE\"\n");
    ASSERT_TRUE(
        session.start(100, 30, list_run(session, kBinaryWithTestHooks, "VELNOSTA_TEST_HOLD_AFTER_SPAWN_MS=40"), true));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Enter");
    ASSERT_TRUE(answer_prompts(session, 99)) << session.screen();
    ASSERT_TRUE(eventually([&] { return !file_text(session.path("status")).empty(); }, std::chrono::seconds(60)))
        << session.screen();
    EXPECT_EQ(file_text(session.path("stopped")), "") << "the batch stopped\n" << session.screen();
    EXPECT_EQ(session.screen().find("Stopped"), std::string::npos) << session.screen();
    EXPECT_EQ(session.status(), 0);
    std::string all;
    for (int k = 1; k <= 99; ++k) all += "GAME" + std::to_string(k) + ".HDM\n";
    EXPECT_EQ(file_text(session.path("trace")), all);
    EXPECT_TRUE(session.modes_unchanged());
}

// An imaging program stopped by SIGTTOU (it gave the terminal away itself) is
// given the terminal again and goes on; velnosta does not take that stop for
// Ctrl-Z.
TEST(JobControl, AStopForTheTerminalIsNoCtrlZ) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";
    std::ofstream(session.path("GAMES.LST")) << "*ONE.HDM\n*TWO.HDM\n";
    std::ofstream(session.path("a.img")) << "";
    install_tool(session.path("bin"), "zolka", std::string("#!/bin/sh\nexec ") + kModesFromTheBackground + " \"$@\"\n");
    ASSERT_TRUE(session.start(100, 30, list_run(session, kBinary), true));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Enter");
    ASSERT_TRUE(answer_prompts(session, 2)) << session.screen();
    ASSERT_TRUE(session.ended()) << session.screen();
    EXPECT_EQ(file_text(session.path("stopped")), "") << "the batch stopped\n" << session.screen();
    EXPECT_EQ(session.status(), 0);
    EXPECT_EQ(file_text(session.path("trace")), "ONE.HDM set its modes\nTWO.HDM set its modes\n");
    EXPECT_TRUE(session.modes_unchanged());
}

// ---- Installed where PATH cannot name it ------------------------------------

// velnosta installed under a directory with ':' in its name: its imaging
// program's directory is not added to PATH (it would add "/…/co" and the
// relative "lon/libexec/velnosta"), so a program of that name under the
// current directory never runs, and a command not found says why.
TEST(ImagingProgramPlace, ADirectoryPathCannotNameIsLeftOffAndToldOf) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession session;
    const std::string install = session.path("co:lon");
    std::filesystem::create_directories(install + "/libexec/velnosta");
    std::filesystem::copy_file(kBinary, install + "/velnosta");
    const std::string imager = std::filesystem::path(kBinary).parent_path() / "libexec/velnosta/velnosta-imager";
    std::filesystem::copy_file(imager, install + "/libexec/velnosta/velnosta-imager");
    std::filesystem::create_symlink("velnosta-imager", install + "/libexec/velnosta/zolka");
    // What the relative half of a split entry would find from the session's directory.
    std::filesystem::create_directories(session.path("lon/libexec/velnosta"));
    install_tool(session.path("lon/libexec/velnosta"), "zolka",
                 "#!/bin/sh\n: > " + shell_word(session.path("ran")) + "\n");
    std::ofstream(session.path("VELNOSTA.CFG")) << "\n";
    std::ofstream(session.path("a.img")) << "";
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(100, 30,
                              "env PATH=/usr/bin:/bin VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("a.img")) +
                                  " " + shell_word(install + "/velnosta") + " GAME.HDM"));
    ASSERT_TRUE(session.shows(kMenuText)) << session.screen();
    session.send_keys("Enter");
    ASSERT_TRUE(session.shows("[ended]")) << session.screen();
    EXPECT_FALSE(std::filesystem::exists(session.path("ran"))) << "a relative PATH entry ran a program";
    const std::string note = "velnosta-imager's directory " + install +
                             "/libexec/velnosta cannot be named on PATH (it holds ':'): the commands ran without it";
    const std::vector<std::string> closing = lines_after_the_end(session.pane("-J"));
    EXPECT_NE(std::find(closing.begin(), closing.end(),
                        "velnosta: GAME.HDM to a: failed (exit status 127: not found; " + note + ")"),
              closing.end())
        << session.pane();
    EXPECT_NE(std::find(closing.begin(), closing.end(), "velnosta: " + note), closing.end()) << session.pane();
}

// ---- 9. Huge files cost no memory --------------------------------------------

struct HugeFile {
    const char* name;  // of the case
    const char* what;
    const char* huge_file;
    const char* argument;
};

void PrintTo(const HugeFile& huge, std::ostream* out) { *out << huge.what; }

class HugeFiles : public ::testing::TestWithParam<HugeFile> {};

// One case each: a read of two gibibytes takes seconds, and the two run side by side.
TEST_P(HugeFiles, TwoGibibytesReadUnderAnAddressSpaceLimit) {
#ifdef VELNOSTA_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve terabytes of shadow address space: no address-space limit can hold them";
#endif
    const HugeFile& c = GetParam();
    TempDir dir;
    velnosta::testing::write_file(dir / "VELNOSTA.CFG", "-kw=on\n");
    // Sparse: two gibibytes of zero bytes that take no room on the disk.
    std::ofstream(dir / c.huge_file, std::ios::app) << "";
    ASSERT_EQ(truncate((dir / c.huge_file).c_str(), off_t(2) << 30), 0) << std::strerror(errno);
    // stdin is no terminal: the program reads every start file, then refuses.
    const Finished finished =
        run_plain("cd " + shell_word(dir.path()) + " && ulimit -v 1000000 && exec env VELNOSTA_DRIVES=a:90 " +
                  shell_word(kBinary) + " " + c.argument + " < /dev/null");
    EXPECT_EQ(finished.output, "velnosta: standard input is not a terminal\n");
    ASSERT_TRUE(WIFEXITED(finished.status)) << finished.status;
    EXPECT_EQ(WEXITSTATUS(finished.status), 1);
}

const HugeFile kHugeFiles[] = {
    {"Configuration", "configuration", "VELNOSTA.CFG", "GAME.DCP"},
    {"ListFile", "list file", "BIG.LST", "BIG.LST"},
};

INSTANTIATE_TEST_SUITE_P(Table, HugeFiles, ::testing::ValuesIn(kHugeFiles),
                         [](const ::testing::TestParamInfo<HugeFile>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velnosta::e2e
