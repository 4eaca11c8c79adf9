#pragma once
// Terminal engines other than tmux, for running the real program in them:
// xterm on a private Xvfb display, its screen read with xterm's own print
// (ESC [ i, sent to its tty, printed through printerCommand), keys typed
// with xdotool; and GNU screen in a given encoding, read with hardcopy.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tmux.h"

namespace velnosta::testing {

inline bool program_available(const std::string& name) {
    return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

// What a test needs that the machine lacks, or "".
inline std::string missing_programs(const std::vector<std::string>& names) {
    std::string missing;
    for (const auto& name : names)
        if (!program_available(name)) missing += (missing.empty() ? "" : ", ") + name;
    return missing.empty() ? "" : missing + " not installed";
}

// Whether the C library has the locale (built with localedef).
inline bool locale_available(const std::string& name) {
    const std::string charmap = Pty::command_output("LC_ALL=" + shell_word(name) + " locale charmap 2>/dev/null");
    return !charmap.empty() && charmap != "ANSI_X3.4-1968\n";
}

// A background process of the test's own, ended (by its pid) with the scope.
class BackgroundProcess {
  public:
    explicit BackgroundProcess(const std::string& shell_command) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", shell_command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~BackgroundProcess() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// What `read` gives once two reads in a row agree: the screen has settled.
inline std::vector<std::string> settled(const std::function<std::vector<std::string>()>& read) {
    std::vector<std::string> previous, now;
    for (int tries = 0; tries < 20; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        now = read();
        for (auto& line : now) line.erase(line.find_last_not_of(' ') + 1);
        if (!now.empty() && now == previous) break;
        previous = now;
    }
    return now;
}

// Waits for the file that names the program's tty, then until the program has it in raw mode.
inline bool raw_mode_on_tty_named_in(const std::string& tty_file, std::string& tty) {
    if (!eventually([&] { return !file_text(tty_file).empty(); }, std::chrono::seconds(10))) return false;
    tty = file_text(tty_file);
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    return eventually(
        [&] { return Pty::command_output("stty -a -F " + tty + " 2>/dev/null").find("-icanon") != std::string::npos; });
}

class XtermSession {
  public:
    static std::string missing() { return missing_programs({"Xvfb", "xterm", "xdotool"}); }

    XtermSession() {
        // -displayfd: Xvfb picks a free display and names it.
        xvfb_ = std::make_unique<BackgroundProcess>("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3> " +
                                                    shell_word(scratch_ / "display") + " 2> /dev/null");
        eventually([&] { return !file_text(scratch_ / "display").empty(); });
        display_ = ":" + std::to_string(std::atoi(file_text(scratch_ / "display").c_str()));
    }
    ~XtermSession() { xterm_.reset(); }
    XtermSession(const XtermSession&) = delete;
    XtermSession& operator=(const XtermSession&) = delete;

    std::string path(const std::string& name) const { return scratch_ / name; }
    const std::string& directory() const { return scratch_.path(); }

    // Runs `program_line` in an 80 x 25 xterm in UTF-8 with the options given
    // (as -cjk_width); true once the program has the terminal in raw mode.
    bool start(const std::string& program_line, const std::string& xterm_options = "") {
        std::ofstream(path("run.sh")) << "cd " << shell_word(directory()) << "\ntty > tty.part && mv tty.part tty\n"
                                      << program_line
                                      << "\necho $? > status.part\nmv status.part status\nexec sleep 600\n";
        const std::string print = "cat > " + shell_word(path("print.part")) + " && mv " +
                                  shell_word(path("print.part")) + " " + shell_word(path("print"));
        xterm_ = std::make_unique<BackgroundProcess>(
            "DISPLAY=" + display_ + " LANG=C.UTF-8 LC_ALL= exec xterm -geometry 80x25 -xrm " +
            shell_word("XTerm*printerCommand: " + print) + " -xrm 'XTerm*printerAutoClose: true' -xrm " +
            "'XTerm*printAttributes: 0' " + xterm_options + " -e sh " + shell_word(path("run.sh")));
        return raw_mode_on_tty_named_in(path("tty"), tty_);
    }

    // Keys as xdotool names them ("Down", "Escape", "alt+q", "Insert", "Return").
    void keys(const std::string& names) {
        std::system(("DISPLAY=" + display_ + " xdotool search --sync --class xterm windowfocus --sync key --delay 30 " +
                     names + " > /dev/null 2>&1")
                        .c_str());
    }

    // The screen as xterm prints it, once it has stopped changing: one line a
    // row, in UTF-8, trailing blanks dropped; the second column of a wide
    // character is U+FFFF.
    std::vector<std::string> screen() {
        return settled([this] { return print_once(); });
    }

    bool ended() {
        return eventually([this] { return !file_text(path("status")).empty(); });
    }

  private:
    std::vector<std::string> print_once() {
        std::remove(path("print").c_str());
        const int tty = ::open(tty_.c_str(), O_WRONLY | O_NOCTTY);
        if (tty < 0) return {};
        [[maybe_unused]] const ssize_t written = ::write(tty, "\x1B[i", 3);
        ::close(tty);
        if (!eventually([&] { return access(path("print").c_str(), F_OK) == 0; })) return {};
        return file_lines(path("print"));
    }

    TempDir scratch_;
    std::unique_ptr<BackgroundProcess> xvfb_;
    std::unique_ptr<BackgroundProcess> xterm_;
    std::string display_;
    std::string tty_;
};

// Columns of a line xterm printed: one a code point, U+FFFF included.
inline int printed_columns(const std::string& line) {
    int columns = 0;
    for (const char c : line)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
    return columns;
}

// The line without the U+FFFF of wide characters' second columns.
inline std::string printed_text(std::string line) {
    for (std::size_t at; (at = line.find("\xEF\xBF\xBF")) != std::string::npos;) line.erase(at, 3);
    return line;
}

class ScreenSession {
  public:
    static std::string missing() { return missing_programs({"screen"}); }

    // `encoding` as screen names it: "sjis", "eucJP".
    explicit ScreenSession(const std::string& encoding) {
        static int sessions = 0;
        name_ = "velnosta-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
        std::ofstream(path("screen.conf")) << "defencoding " << encoding << "\nstartup_message off\n";
    }
    ~ScreenSession() { screen("quit"); }
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;

    std::string path(const std::string& name) const { return scratch_ / name; }
    const std::string& directory() const { return scratch_.path(); }

    // Runs `program_line` in an 80 x 25 window; true once it is in raw mode.
    bool start(const std::string& program_line) {
        std::ofstream(path("run.sh")) << "cd " << shell_word(directory()) << "\nstty cols 80 rows 25\n"
                                      << "tty > tty.part && mv tty.part tty\n"
                                      << program_line
                                      << "\necho $? > status.part\nmv status.part status\nexec sleep 600\n";
        if (std::system(("screen -c " + shell_word(path("screen.conf")) + " -dmS " + name_ + " sh " +
                         shell_word(path("run.sh")))
                            .c_str()) != 0)
            return false;
        std::string tty;
        return raw_mode_on_tty_named_in(path("tty"), tty);
    }

    // Bytes as typed (screen's "stuff").
    void type(const std::string& bytes) { screen("stuff " + shell_word(bytes)); }

    // The window as hardcopy writes it, once it has stopped changing: one
    // line a row, every column one byte (a double-byte character's two JIS
    // bytes, a half-width katakana's one), trailing blanks dropped.
    std::vector<std::string> screen_lines() {
        return settled([this] {
            std::remove(path("hardcopy").c_str());
            screen("hardcopy " + shell_word(path("hardcopy")));
            eventually([&] { return access(path("hardcopy").c_str(), F_OK) == 0; });
            return file_lines(path("hardcopy"));
        });
    }

    bool ended() {
        return eventually([this] { return !file_text(path("status")).empty(); });
    }

  private:
    int screen(const std::string& command) {
        return std::system(("screen -S " + name_ + " -X " + command + " > /dev/null 2>&1").c_str());
    }

    TempDir scratch_;
    std::string name_;
};

}  // namespace velnosta::testing
