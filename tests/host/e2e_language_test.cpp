// The real programs in the user's language and locale: the screen's Japanese
// in every locale that can show it, a character set that cannot refused with
// the step that mends it, the help naming a locale not generated, row 25 and
// the lines after the end in Japanese where the messages locale is Japanese
// and in English elsewhere or without a catalogue, and the imager's word the
// same in both languages but for the words it adds. Each run sets its locale
// itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "contract/host_words.h"
#include "support/catalogue_words.h"
#include "support/e2e.h"
#include "support/terminals.h"
#include "support/write_protected_file.h"

namespace velnosta::e2e {
namespace {

using testing::CatalogueWords;
using testing::skip_if_untranslated;

constexpr std::size_t k2hdBytes = 77 * 2 * 8 * 1024;
#ifdef VELNOSTA_HAVE_CATALOGUES
constexpr const char* kNoCatalogue = "";
#else
constexpr const char* kNoCatalogue =
    "msgfmt (Debian: gettext) was not found when the build was configured: no catalogue was made";
#endif
constexpr const char* kJapanese = "ja_JP.UTF-8";
constexpr const char* kLatin1 = "en_US.ISO-8859-1";
// Every locale variable the run does not set is unset.
constexpr const char* kNoLocale = "env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LANGUAGE -u LANG";

std::string imager_link(const std::string& name) {
    return std::filesystem::path(kBinary).parent_path().string() + "/libexec/velnosta/" + name;
}

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// `line` run by the shell in `directory`, without a terminal.
Finished run_in(const std::string& directory, const std::string& line) {
    const std::string command = "cd " + shell_word(directory) + " && (" + line + ") < /dev/null > run.out 2> run.err";
    Finished finished;
    const int status = std::system(command.c_str());
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.out = file_text(directory + "/run.out");
    finished.err = file_text(directory + "/run.err");
    return finished;
}

// The help's lines as one text, for a sentence folded over them.
std::string unfolded(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// A locale this system has the source of and has not generated, in UTF-8; "" for none.
std::string locale_not_generated() {
    for (const char* source : {"fr_FR", "de_DE", "en_GB", "it_IT", "es_ES", "nl_NL", "sv_SE", "pt_BR"}) {
        const std::string name = std::string(source) + ".UTF-8";
        if (std::filesystem::exists(std::string("/usr/share/i18n/locales/") + source) &&
            !velnosta::testing::locale_available(name))
            return name;
    }
    return {};
}

// ---- the screen in every locale that can show it ---------------------------

TEST(Language, TheScreenShowsItsJapaneseInEveryLocaleThatCanShowIt) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    const struct {
        const char* what;
        const char* environment;
    } cases[] = {
        {"LANG unset", ""},
        {"LANG=C", "LANG=C"},
        {"LANG=POSIX", "LANG=POSIX"},
        {"LC_ALL=C over a UTF-8 LANG", "LC_ALL=C LANG=C.UTF-8"},
        {"a locale not generated, its codeset unnamed", "LANG=xx_YY"},
        {"a locale not generated, in UTF-8", "LANG=xx_YY.UTF-8"},
        {"C.UTF-8", "LANG=C.UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmuxSession session;
        std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";
        std::ofstream(session.path("a.img")) << "";
        ASSERT_TRUE(
            session.start(100, 30,
                          std::string(kNoLocale) + " " + c.environment + " TERM=xterm-256color VELNOSTA_DRIVES=" +
                              shell_word("a:90=" + session.path("a.img")) + " " + shell_word(kBinary) + " GAME.HDM"));
        ASSERT_TRUE(session.shows(kMenuText)) << session.pane();
        EXPECT_EQ(pane_row(session, 3), "ZOLKA FILE:[GAME.HDM (他ﾌｧｲﾙ 0 個)]");
        EXPECT_EQ(pane_row(session, 4), "╭────────────────────────╮    v[off] : 書き込み時にベリファイ");
        EXPECT_EQ(session.pane().find('?'), std::string::npos) << session.pane();
        session.send_keys("q");
        EXPECT_TRUE(session.ended()) << session.pane();
        EXPECT_TRUE(session.modes_unchanged());
    }
}

// A character set without the screen's Japanese (ISO-8859-1) is refused
// before the menu, naming the variable to set; everything that shows no
// screen works there.
TEST(Language, ACharacterSetWithoutJapaneseIsRefusedWithTheStepThatMendsIt) {
    if (!velnosta::testing::locale_available(kLatin1))
        GTEST_SKIP() << "the locale " << kLatin1 << " is not generated here (localedef -i en_US -f ISO-8859-1 "
                     << kLatin1 << ")";
    const TempDir dir;
    std::ofstream(dir / "VELNOSTA.CFG") << "-kw=on\n";
    std::ofstream(dir / "a.img") << "";
    std::ofstream(dir / "GAME.HDM") << patterned_dump(k2hdBytes, 1024);
    const std::string drives = " VELNOSTA_DRIVES=" + shell_word("a:90=" + (dir / "a.img")) + " ";
    const struct {
        const char* environment;
        const char* variable;  // the one the refusal names
    } cases[] = {
        {"LANG=en_US.ISO-8859-1", "LANG"},
        {"LANG=C.UTF-8 LC_CTYPE=en_US.ISO-8859-1", "LC_CTYPE"},
        {"LANG=ja_JP.UTF-8 LC_ALL=en_US.ISO-8859-1", "LC_ALL"},
        // Japanese messages where they cannot show: the refusal in English.
        {"LC_CTYPE=en_US.ISO-8859-1 LC_MESSAGES=ja_JP.UTF-8", "LC_CTYPE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        const std::string environment = std::string(kNoLocale) + " " + c.environment + " TERM=xterm-256color";
        const Finished refused = run_in(dir.path(), environment + drives + shell_word(kBinary) + " GAME.HDM");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, std::string("velnosta: the locale's character set, ISO-8859-1, cannot show the "
                                           "screen's Japanese: run it with ") +
                                   c.variable + "=C.UTF-8\n");
        for (const char* text : {"--help", "--version"}) {
            const Finished shown = run_in(dir.path(), environment + " " + shell_word(kBinary) + " " + text);
            EXPECT_EQ(shown.status, 0) << text;
            EXPECT_EQ(shown.err, "") << text;
            EXPECT_NE(shown.out.find("velnosta"), std::string::npos) << text;
        }
        std::filesystem::resize_file(dir / "a.img", 0);
        const Finished written =
            run_in(dir.path(), environment + drives + shell_word(imager_link("zolka")) + " /fd /v GAME.HDM a:");
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(file_text(dir / "a.img"), file_text(dir / "GAME.HDM")) << "the imager writes in every locale";
    }
}

TEST(Language, TheHelpNamesALocaleNotGeneratedAndHowToMakeIt) {
    const TempDir dir;
    const std::string missing = locale_not_generated();
    const struct {
        std::string environment;
        std::string note;  // "" for none
    } cases[] = {
        {"LANG=C.UTF-8", ""},
        {"", ""},
        {"LANG=C", ""},
        // A fresh system has ja_JP.UTF-8's source but may not have generated it.
        {"LANG=ja_JP.UTF-8", velnosta::testing::locale_available("ja_JP.UTF-8")
                                 ? ""
                                 : "LANG=ja_JP.UTF-8 names a locale not generated here"},
        {"LANG=xx_YY.UTF-8",
         "LANG=xx_YY.UTF-8 names a locale this system has no source for, which velnosta takes as C.UTF-8."},
        {missing.empty() ? "" : "LANG=" + missing,
         missing.empty()
             ? ""
             : "LANG=" + missing + " names a locale not generated here, which velnosta takes as C.UTF-8. " +
                   "Generate it with: localedef -i " + missing.substr(0, missing.find('.')) + " -f UTF-8 " + missing},
        // The messages' locale where it is another.
        {missing.empty() ? "" : "LANG=C.UTF-8 LC_MESSAGES=" + missing,
         missing.empty() ? "" : "LC_MESSAGES=" + missing + " names a locale not generated here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        const Finished help =
            run_in(dir.path(), std::string(kNoLocale) + " " + c.environment + " " + shell_word(kBinary) + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        const std::string text = unfolded(help.out);
        if (c.note.empty())
            EXPECT_EQ(text.find("names a locale"), std::string::npos) << help.out;
        else
            EXPECT_NE(text.find(c.note), std::string::npos) << help.out;
    }
    if (missing.empty()) GTEST_SKIP() << "every locale source tried is generated here: none to name";
}

// ---- the host's words before the menu ----------------------------------------

// What the host says before any screen, in the messages' language: the
// places a missing configuration was looked for (the line before them is the
// system's own, the same in every locale), the help's, where no drive was
// found, a drive of --drives; exit statuses the same in every language.
TEST(HostWords, BeforeTheScreenInTheMessagesLanguage) {
    if (!velnosta::testing::locale_available(kJapanese))
        GTEST_SKIP() << "the locale " << kJapanese << " is not generated here (localedef -i ja_JP -f UTF-8 "
                     << kJapanese << ")";
    if (*kNoCatalogue != '\0') GTEST_SKIP() << kNoCatalogue;
    if (!velnosta::testing::gettext_available()) GTEST_SKIP() << "gettext (Debian: gettext-base) is not installed";
    const TempDir dir;
    const bool fd_devices = std::filesystem::exists("/dev/fd0") || std::filesystem::exists("/dev/fd1") ||
                            std::filesystem::exists("/dev/fd2") || std::filesystem::exists("/dev/fd3");
    const struct {
        const char* what;
        std::string line;  // the program and its environment
        bool on_error;     // standard error, else standard output
        int status;
        std::function<std::vector<std::string>(const CatalogueWords&)> holds;  // each found in what it wrote
    } cases[] = {
        {"no configuration anywhere", "VELNOSTA_DRIVES=a:90=/dev/null " + shell_word(kBinary) + " GAME.HDM", true, 1,
         [](const CatalogueWords& words) {
             return std::vector<std::string>{"Can't find 'VELNOSTA.CFG' file\n",
                                             "\n  " + words("the current directory") + "\n",
                                             "\n  " + words("each directory of PATH (%1$s)", {"/usr/bin:/bin"}) + "\n"};
         }},
        {"the help", shell_word(kBinary) + " --help", false, 0,
         [](const CatalogueWords& words) {
             return std::vector<std::string>{"\n  " + words("the current directory") + "\n"};
         }},
        {"no drive in VELNOSTA_DRIVES", "VELNOSTA_DRIVES=a:80=/dev/sda " + shell_word(kBinary) + " --drives", true, 1,
         [](const CatalogueWords& words) {
             return std::vector<std::string>{
                 words.either("VELNOSTA_DRIVES にﾄﾞﾗｲﾌﾞの指定がありません", "(VELNOSTA_DRIVES names none)")};
         }},
        {"no drive detected", fd_devices ? "" : shell_word(kBinary) + " --drives", true, 1,
         [](const CatalogueWords& words) {
             return std::vector<std::string>{
                 words.either("/dev/fd0 から /dev/fd3 と、/sys/block の USB ﾌﾛｯﾋﾟｰﾄﾞﾗｲﾌﾞを探しました",
                              "(looked for /dev/fd0 to /dev/fd3, and for USB floppy drives in /sys/block)")};
         }},
        {"a drive of --drives", "VELNOSTA_DRIVES=a:90=/dev/velnosta-e2e-none " + shell_word(kBinary) + " --drives",
         false, 0,
         [](const CatalogueWords& words) {
             return std::vector<std::string>{"a: " + words("%1$s: no such device", {"/dev/velnosta-e2e-none"}) + "\n"};
         }},
    };
    std::vector<std::string> untranslated;
    for (const char* locale : {kJapanese, "C.UTF-8"}) {
        const CatalogueWords words{locale, &untranslated};
        for (const auto& c : cases) {
            if (c.line.empty()) continue;  // the machine has what the case needs not to be there
            SCOPED_TRACE(std::string(c.what) + " in " + locale);
            const Finished ran =
                run_in(dir.path(), std::string(kNoLocale) + " LC_ALL=" + locale + " HOME=" + shell_word(dir.path()) +
                                       " XDG_CONFIG_DIRS=/nonexistent PATH=/usr/bin:/bin " + c.line);
            EXPECT_EQ(ran.status, c.status);
            const std::string& text = c.on_error ? ran.err : ran.out;
            for (const std::string& held : c.holds(words))
                EXPECT_NE(text.find(held), std::string::npos) << held << "\nin:\n" << text;
        }
    }
    if (fd_devices)
        std::cout << "note: /dev/fd0 to /dev/fd3 exist here: no run finds no drive without VELNOSTA_DRIVES\n";
    skip_if_untranslated(untranslated);
}

// A terminal too small for the screen is refused at the start, and told
// so once it becomes too small, in the messages' language.
TEST(HostWords, ATerminalTooSmallIsToldInTheMessagesLanguage) {
    if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    if (!velnosta::testing::locale_available(kJapanese))
        GTEST_SKIP() << "the locale " << kJapanese << " is not generated here (localedef -i ja_JP -f UTF-8 "
                     << kJapanese << ")";
    if (*kNoCatalogue != '\0') GTEST_SKIP() << kNoCatalogue;
    if (!velnosta::testing::gettext_available()) GTEST_SKIP() << "gettext (Debian: gettext-base) is not installed";
    std::vector<std::string> untranslated;
    for (const char* locale : {kJapanese, "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const CatalogueWords words{locale, &untranslated};
        const auto program_line = [&](const TmuxSession& session) {
            std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n";
            std::ofstream(session.path("a.img")) << "";
            return std::string(kNoLocale) + " LC_ALL=" + locale +
                   " TERM=xterm-256color VELNOSTA_DRIVES=" + shell_word("a:90=" + session.path("a.img")) + " " +
                   shell_word(kBinary) + " GAME.HDM 2> " + shell_word(session.path("err"));
        };
        TmuxSession refused;
        ASSERT_TRUE(refused.start(70, 20, program_line(refused)));
        ASSERT_TRUE(refused.ended()) << refused.pane();
        EXPECT_EQ(refused.status(), 1);
        EXPECT_EQ(
            file_text(refused.path("err")),
            words("velnosta: the terminal is %1$s x %2$s; it needs at least %3$s x %4$s", {"70", "20", "80", "24"}) +
                "\n");
        TmuxSession session;
        ASSERT_TRUE(session.start(100, 30, program_line(session)));
        ASSERT_TRUE(session.shows(kMenuText)) << session.pane();
        session.resize(79, 20);
        const std::string notice =
            words("velnosta needs a terminal of %1$s; this one is %2$s x %3$s", {"80 x 24", "79", "20"});
        EXPECT_TRUE(eventually([&] { return pane_row(session, 1) == notice; })) << notice << "\nin:\n"
                                                                                << session.pane();
        session.resize(100, 30);
        EXPECT_TRUE(session.shows(kMenuText)) << session.pane();
        session.send_keys("q");
        EXPECT_TRUE(session.ended()) << session.pane();
    }
    skip_if_untranslated(untranslated);
}

// ---- row 25 and the lines after the end -------------------------------------

// A copy of velnosta without a catalogue beside it, which finds the build's
// imaging program through a link.
std::string velnosta_without_catalogue(const TmuxSession& session) {
    std::filesystem::create_directories(session.path("copy"));
    std::filesystem::copy_file(kBinary, session.path("copy/velnosta"));
    std::filesystem::create_directory_symlink(std::filesystem::path(kBinary).parent_path() / "libexec",
                                              session.path("copy/libexec"));
    return session.path("copy/velnosta");
}

// How the drive's write fails, if it does.
enum class Fault : std::uint8_t {
    none,
    protect,   // the drive file write-protected
    stand_in,  // a zolka that is not velnosta's imager, first on PATH, ends with status 3
};

struct WriteCase {
    const char* name;
    const char* locale;
    Fault fault;
    bool without_catalogue;  // velnosta copied where it finds none
    bool terminated;         // SIGTERM at the second prompt instead of ESC
    const char* row_25;      // after the first write, and so its line after the end
    const char* tally;       // the last line after the end
    const char* logged;      // in the log, in English in every locale
    // With the log in a directory that is not there: the line after the end
    // that says so, %1$s its name; nullptr for a log that is written.
    const char* log_refusal = nullptr;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

const WriteCase kWriteCases[] = {
    {"WrittenInJapanese", kJapanese, Fault::none, false, false, "GOOD.HDM -> a: 書き込みました (ベリファイ済み)",
     "ESC で終了 (2 個中 2 個目): 書き込み 1 個 (ベリファイ済み 1 個)、失敗 0 個", "\twritten, verified ("},
    {"WriteProtectedInJapanese", kJapanese, Fault::protect, false, true,
     "GOOD.HDM -> a: ライト・プロテクト: ﾄﾞﾗｲﾌﾞﾌｧｲﾙを書き込み可にして下さい",
     "中断 (2 個中 2 個目): 書き込み 0 個 (ベリファイ済み 0 個)、失敗 1 個",
     "\twrite-protected: make the drive file writable ("},
    {"FailedCommandInJapanese", kJapanese, Fault::stand_in, false, false, "GOOD.HDM -> a: 失敗 (終了ｺｰﾄﾞ 3)",
     "ESC で終了 (2 個中 2 個目): 書き込み 0 個 (ベリファイ済み 0 個)、失敗 1 個", "\texit status 3\n"},
    {"WrittenInEnglish", "C.UTF-8", Fault::none, false, false, "GOOD.HDM to a: written, verified",
     "ended by ESC at file 2 of 2: 1 written (1 verified), 0 failed", "\twritten, verified ("},
    {"WriteProtectedInEnglish", "C.UTF-8", Fault::protect, false, true,
     "GOOD.HDM to a: write-protected: make the drive file writable",
     "broken off at file 2 of 2: 0 written (0 verified), 1 failed",
     "\twrite-protected: make the drive file writable ("},
    {"FailedCommandInEnglish", "C.UTF-8", Fault::stand_in, false, false, "GOOD.HDM to a: failed (exit status 3)",
     "ended by ESC at file 2 of 2: 0 written (0 verified), 1 failed", "\texit status 3\n"},
    // velnosta's own words without its catalogue: English, silently.
    {"WrittenWithoutACatalogue", kJapanese, Fault::none, true, false, "GOOD.HDM to a: written, verified",
     "ended by ESC at file 2 of 2: 1 written (1 verified), 0 failed", "\twritten, verified ("},
    // The log's refusal in the messages' language; the C library's own words stay English.
    {"LogUnwritableInJapanese", kJapanese, Fault::none, false, false, "GOOD.HDM -> a: 書き込みました (ベリファイ済み)",
     "", "", "velnosta: ｺﾏﾝﾄﾞﾛｸﾞ %1$s に書き込めません: No such file or directory"},
    {"LogUnwritableInEnglish", "C.UTF-8", Fault::none, false, false, "GOOD.HDM to a: written, verified", "", "",
     "velnosta: the command log %1$s cannot be written: No such file or directory"},
};

// The text without its blanks and line ends: a line as the program folds it, found whole.
std::string without_blanks(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
}

class WritesInALanguage : public ::testing::TestWithParam<WriteCase> {
  protected:
    void SetUp() override {
        if (!velnosta::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
        if (!velnosta::testing::locale_available(GetParam().locale))
            GTEST_SKIP() << "the locale " << GetParam().locale << " is not generated here (localedef -i ja_JP -f UTF-8 "
                         << kJapanese << ")";
        if (*kNoCatalogue != '\0' && GetParam().locale == std::string(kJapanese) && !GetParam().without_catalogue)
            GTEST_SKIP() << kNoCatalogue;
    }
};

TEST_P(WritesInALanguage, RowTwentyFiveAndTheLinesAfterTheEndSpeakIt) {
    const WriteCase& c = GetParam();
    TmuxSession session;
    const std::string drive = session.path("a.img");
    std::ofstream(drive) << "";
    std::optional<velnosta::testing::WriteProtectedFile> protected_drive;
    if (c.fault == Fault::protect) {
        protected_drive.emplace(drive);
        if (!protected_drive->holds()) GTEST_SKIP() << velnosta::testing::WriteProtectedFile::kWhyNot;
    }
    // Enter checks every image of the run before the first prompt: the second is there too.
    for (const char* image : {"GOOD.HDM", "SECOND.HDM"})
        std::ofstream(session.path(image)) << patterned_dump(k2hdBytes, 1024);
    std::ofstream(session.path("VELNOSTA.CFG")) << "-kw=on\n-Zv=on\n";
    std::string path = "/usr/bin:/bin";
    if (c.fault == Fault::stand_in) {
        std::filesystem::create_directory(session.path("bin"));
        std::ofstream(session.path("bin/zolka")) << "#!/bin/sh\nexit 3\n";
        ::chmod(session.path("bin/zolka").c_str(), 0755);
        path = session.path("bin") + ":" + path;
    }
    const std::string program = c.without_catalogue ? velnosta_without_catalogue(session) : std::string(kBinary);
    const std::string log = session.path(c.log_refusal == nullptr ? "velnosta.log" : "missing/velnosta.log");
    session.set_end_marker("[ended]");
    ASSERT_TRUE(session.start(100, 30,
                              std::string(kNoLocale) + " LC_ALL=" + c.locale +
                                  " TERM=xterm-256color PATH=" + shell_word(path) + " VELNOSTA_LOG=" + shell_word(log) +
                                  " VELNOSTA_DRIVES=" + shell_word("a:90=" + drive) + " " + shell_word(program) +
                                  " GOOD.HDM SECOND.HDM"));
    ASSERT_TRUE(session.shows(kMenuText)) << session.pane();
    session.send_keys("Enter");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find("GOOD.HDM") != std::string::npos; }))
        << session.pane();
    session.send_keys("Space");
    ASSERT_TRUE(eventually([&] { return pane_row(session, 14).find("SECOND.HDM [2/2]") != std::string::npos; }))
        << session.pane();
    const std::string expected = c.row_25;
    EXPECT_TRUE(eventually([&] { return pane_row(session, 25) == expected; }))
        << "[" << pane_row(session, 25) << "]\n[" << expected << "]";
    if (c.terminated)
        ASSERT_EQ(::kill(session.pid(), SIGTERM), 0);
    else
        session.send_keys("Escape");
    ASSERT_TRUE(session.shows("[ended]")) << session.pane();
    std::vector<std::string> closing;
    for (const std::string& line : lines_of(session.pane("-J")))
        if (line.starts_with("velnosta: ")) closing.push_back(trimmed(line));
    // Each write is told again, its detail (a failure's) on a line of its own.
    ASSERT_FALSE(closing.empty()) << session.pane("-J");
    EXPECT_EQ(closing.front(), "velnosta: " + expected) << session.pane("-J");
    if (c.log_refusal != nullptr) {
        EXPECT_NE(without_blanks(session.pane("-J")).find(without_blanks(host_format(c.log_refusal, {log}))),
                  std::string::npos)
            << session.pane("-J");
        return;
    }
    // Then the tally, where the run ended.
    EXPECT_EQ(closing.back(), std::string("velnosta: ") + c.tally) << session.pane("-J");
    // The log keeps one language.
    const std::string logged = file_text(log);
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
}

INSTANTIATE_TEST_SUITE_P(Table, WritesInALanguage, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& c) { return std::string(c.param.name); });

// ---- the imager's word --------------------------------------------------------

// The imaging program at `program` writing GAME.HDM to a: backed by `drive`
// in the locale, with the outcome channel: its line, its status.
struct Told {
    std::string line;
    int status = -1;
};
Told imager_word(const TempDir& dir, const std::string& program, const std::string& locale, const std::string& drive) {
    const std::string channel = dir / "outcome";
    std::ofstream(channel) << "";
    struct stat status {};
    ::stat(channel.c_str(), &status);
    const Finished finished =
        run_in(dir.path(), "exec 3>> " + shell_word(channel) + "; " + kNoLocale + " LC_ALL=" + locale +
                               " VELNOSTA_OUTCOME=3:" + std::to_string(status.st_dev) + ":" +
                               std::to_string(status.st_ino) + " VELNOSTA_DRIVES=" + shell_word("a:90=" + drive) + " " +
                               shell_word(program) + " /fd /v GAME.HDM a:");
    return {file_text(channel), finished.status};
}

// The line without the words in the user's language.
std::string without_local_words(std::string line) {
    for (const char* field : {"\tcause-local=", "\tadvice-local=", "\tunverified-local=", "\treason-local="})
        for (std::size_t at; (at = line.find(field)) != std::string::npos;) {
            const std::size_t end = line.find_first_of("\t\n", at + 1);
            line.erase(at, end - at);
        }
    return line;
}

TEST(ImagerWord, TheSameInBothLanguagesButForTheWordsItAdds) {
    if (!velnosta::testing::locale_available(kJapanese))
        GTEST_SKIP() << "the locale " << kJapanese << " is not generated here (localedef -i ja_JP -f UTF-8 "
                     << kJapanese << ")";
    if (*kNoCatalogue != '\0') GTEST_SKIP() << kNoCatalogue;
    const TempDir dir;
    std::ofstream(dir / "GAME.HDM") << patterned_dump(k2hdBytes, 1024);
    const struct {
        const char* what;
        const char* drive;  // in the directory; made empty unless "missing"
        int status;
        const char* words;  // in Japanese
    } cases[] = {
        {"written", "a.img", 0, "\tcause-local=書き込み済み"},
        {"no disk", "missing.img", 11, "\tcause-local=ﾃﾞｨｽｸがありません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string drive = dir / c.drive;
        const auto fresh = [&] {
            if (std::string(c.drive) != "missing.img") std::ofstream(drive) << "";
        };
        fresh();
        const Told english = imager_word(dir, imager_link("zolka"), "C.UTF-8", drive);
        fresh();
        const Told japanese = imager_word(dir, imager_link("zolka"), kJapanese, drive);
        EXPECT_EQ(english.status, c.status);
        EXPECT_EQ(japanese.status, c.status);
        ASSERT_TRUE(english.line.starts_with("velnosta-outcome 1\t")) << english.line;
        EXPECT_EQ(english.line.find("-local="), std::string::npos) << english.line;
        EXPECT_NE(japanese.line.find(c.words), std::string::npos) << japanese.line;
        EXPECT_EQ(without_local_words(japanese.line), english.line);
    }
}

// An imager whose catalogue is missing or damaged speaks English, silently,
// and writes as ever.
TEST(ImagerWord, AMissingOrDamagedCatalogueGivesEnglish) {
    if (!velnosta::testing::locale_available(kJapanese))
        GTEST_SKIP() << "the locale " << kJapanese << " is not generated here (localedef -i ja_JP -f UTF-8 "
                     << kJapanese << ")";
    const TempDir dir;
    std::ofstream(dir / "GAME.HDM") << patterned_dump(k2hdBytes, 1024);
    // Where the build tree's imager finds its catalogue, two folders up.
    std::filesystem::create_directories(dir / "libexec/velnosta");
    std::filesystem::copy_file(imager_link("velnosta-imager"), dir / "libexec/velnosta/velnosta-imager");
    std::filesystem::create_symlink("velnosta-imager", dir / "libexec/velnosta/zolka");
    for (const char* catalogue : {"", "not a catalogue at all"}) {
        SCOPED_TRACE(*catalogue == '\0' ? "none" : "damaged");
        if (*catalogue != '\0') {
            std::filesystem::create_directories(dir / "locale/ja/LC_MESSAGES");
            std::ofstream(dir / "locale/ja/LC_MESSAGES/velnosta.mo") << catalogue;
        }
        std::ofstream(dir / "a.img") << "";
        const Told told = imager_word(dir, dir / "libexec/velnosta/zolka", kJapanese, dir / "a.img");
        EXPECT_EQ(told.status, 0);
        EXPECT_TRUE(told.line.starts_with("velnosta-outcome 1\tstatus=0\tcause=written\t")) << told.line;
        EXPECT_EQ(told.line.find("-local="), std::string::npos) << told.line;
        EXPECT_EQ(file_text(dir / "a.img"), file_text(dir / "GAME.HDM"));
    }
}

}  // namespace
}  // namespace velnosta::e2e
