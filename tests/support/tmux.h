#pragma once
// A private tmux server with one session, for running the real program in a
// real terminal: the test writes a script, starts it in the session and
// reads back the files the script leaves and what the pane shows. Its
// command lines quote their words with velnosta's own shell_word.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"
#include "test_support.h"
#include "tools/shell_word.h"

namespace velnosta::testing {

inline bool tmux_available() { return std::system("command -v tmux > /dev/null 2>&1") == 0; }

// Waits until `done` holds, at most a few seconds; true if it did.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string file_text(const std::string& path) { return read_file(path); }

// The example configuration with every verify option at its start value, off.
inline std::string example_configuration_with_verify_off(const std::string& source_directory) {
    std::string text = file_text(source_directory + "/examples/VELNOSTA.CFG");
    for (const char* verify : {"\n-Zv=on ", "\n-Pc=on ", "\n-Uc=on ", "\n-Dv=on ", "\n-Vv=on "}) {
        const std::size_t at = text.find(verify);
        if (at != std::string::npos) text.replace(at + 5, 3, "off");
    }
    return text;
}

// The example configuration with key wait left unset and verify off, as the
// program starts: every setting of the file at its start value.
inline std::string example_configuration_at_start_values(const std::string& source_directory) {
    std::string text = example_configuration_with_verify_off(source_directory);
    const std::size_t key_wait = text.find("\n-kw=on");
    if (key_wait != std::string::npos) text.insert(key_wait + 1, "#");
    return text;
}

// The lines of a stand-in's script that hold it until the test makes the
// file `gate`, for at most 30 s: what a test does while a stand-in runs is
// done before the stand-in goes on, however slow the machine.
inline std::string wait_for_gate(const std::string& gate) {
    return "i=0\nwhile [ ! -e " + shell_word(gate) + " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
}

class TmuxSession {
  public:
    // A scratch directory holds the script, its files and the server's configuration.
    TmuxSession() {
        char directory[] = "/tmp/velnosta-e2e-XXXXXX";
        if (mkdtemp(directory) != nullptr) directory_ = directory;
        static int sessions = 0;
        server_ = "velnosta-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
        std::ofstream(directory_ + "/tmux.conf") << "set -g status off\nset -g remain-on-exit on\n";
    }
    ~TmuxSession() {
        tmux("kill-server");
        if (!std::getenv("VELNOSTA_KEEP_E2E")) std::system(("rm -rf " + shell_word(directory_)).c_str());
    }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    const std::string& directory() const { return directory_; }
    std::string path(const std::string& name) const { return directory_ + "/" + name; }

    // Runs `program_line` in a terminal of the given size. The script notes the
    // terminal's modes before and after, the program's pid and its exit status.
    // With job control the program runs as a job of its own: once it stops,
    // the script notes the modes ("stopped"), clears the screen (or, with a
    // stop marker, prints it where the program left the cursor, as a shell's
    // word on the stop would stand) and brings it back with fg (once the test
    // makes a file "resume", with a resume gate).
    // With an end marker the shell then prints it where the program left the
    // cursor, as a prompt would stand, and keeps the pane open.
    bool start(int columns, int rows, const std::string& program_line, bool job_control = false,
               bool resume_gate = false) {
        std::ofstream script(path("run.sh"));
        // A known locale whatever the test's environment holds; a program line
        // that wants another sets LANG itself.
        script << "cd " << shell_word(directory_) << "\n"
               << "ulimit -c 0\n"
               << "unset LC_ALL LC_CTYPE LC_MESSAGES; export LANG=C.UTF-8\n";
        if (job_control) script << "set -m\n";
        script << "stty -g > before\n"
               << "sh -c " << shell_word("echo $$ > pid; exec " + program_line) << "\n";
        // While the program is stopped (a status of 128 and a stop signal)
        // the shell clears the screen: only a repaint on return brings the
        // program's screen back. With a resume gate, fg waits for a file
        // "resume" first.
        script << "code=$?\n";
        if (job_control)
            script << "case $code in 147|148|149|150) stty -g > stopped\n"
                   << (stop_marker_.empty() ? "printf '\\033[H\\033[2J'" : "printf '%s' " + shell_word(stop_marker_))
                   << "\n"
                   << (resume_gate ? "while [ ! -e resume ]; do sleep 0.05; done\n" : "")
                   << "fg > /dev/null; code=$?;; esac\n";
        // The status is in place before the end marker shows, so a test that
        // has seen the marker always finds it.
        script << "stty -g > after\n"
               << "echo $code > status.part\n"
               << "mv status.part status\n";
        if (!end_marker_.empty())
            script << "printf '%s' " << shell_word(end_marker_) << "\n"
                   << "exec sleep 600\n";
        script.close();
        return tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " 'sh " +
                    path("run.sh") + "'") == 0;
    }

    // The file `name` comes to be in the directory (a stand-in's sign that it is under way).
    bool made(const std::string& name) {
        return eventually([&] { return std::filesystem::exists(path(name)); });
    }

    bool ended() {
        return eventually([this] { return !file_text(path("status")).empty(); });
    }
    // The program's exit status, once the script has noted it (-1 if it never does).
    int status() {
        if (!ended()) return -1;
        return std::atoi(file_text(path("status")).c_str());
    }
    pid_t pid() { return std::atoi(file_text(path("pid")).c_str()); }
    bool modes_unchanged() {
        return !file_text(path("before")).empty() && file_text(path("before")) == file_text(path("after"));
    }

    // What the pane shows now, one line per row, as the user sees it; lines
    // scrolled off (or pushed into the history by a clear) are not in it.
    std::string screen() { return pane(); }
    // The visible pane with capture-pane's options: "-e" adds tmux's SGR codes.
    std::string pane(const std::string& options = "") {
        return Pty::command_output(command("capture-pane -p " + options));
    }
    // The pane with all of its history, for what may have scrolled off.
    std::string scrollback() { return Pty::command_output(command("capture-pane -p -S -")); }
    // The visible pane with its colours and attributes as escape sequences.
    std::string screen_with_escapes() { return pane("-e"); }
    // Whether the pane's cursor is visible.
    bool cursor_visible() { return Pty::command_output(command("display -p '#{cursor_flag}'")) == "1\n"; }
    void resize(int columns, int rows) {
        tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
    // Printed by the shell once the program has ended (see start).
    void set_end_marker(const std::string& marker) { end_marker_ = marker; }
    // Printed by the shell once the program has stopped, with job control (see start).
    void set_stop_marker(const std::string& marker) { stop_marker_ = marker; }
    // The pane shows `text` (tmux takes a moment to read what the program wrote).
    bool shows(const std::string& text) {
        return eventually([&] { return screen().find(text) != std::string::npos; });
    }
    // `text` is on the pane or in its history.
    bool showed(const std::string& text) {
        return eventually([&] { return scrollback().find(text) != std::string::npos; });
    }
    void send_keys(const std::string& keys) { tmux("send-keys " + keys); }
    // Pastes `text` as a terminal does: bracketed when the program asked for it.
    void paste(const std::string& text) {
        tmux("set-buffer -- " + shell_word(text));
        tmux("paste-buffer -p");
    }

    // The pane's terminal is in raw mode (the program has it) or not.
    bool raw() {
        if (tty_.empty()) tty_ = Pty::command_output(command("display -p '#{pane_tty}'"));
        while (!tty_.empty() && tty_.back() == '\n') tty_.pop_back();
        return Pty::command_output("stty -a -F " + tty_ + " 2>/dev/null").find("-icanon") != std::string::npos;
    }

  private:
    std::string command(const std::string& arguments) const {
        return "tmux -L " + server_ + " -f " + path("tmux.conf") + " " + arguments;
    }
    int tmux(const std::string& arguments) const { return std::system((command(arguments) + " 2>/dev/null").c_str()); }

    std::string directory_;
    std::string server_;
    std::string tty_;
    std::string end_marker_;
    std::string stop_marker_;
};

// Row `number` of the pane, counted from 1, without trailing blanks; "" below
// the last. `options` as for TmuxSession::pane.
inline std::string pane_row(TmuxSession& session, int number, const std::string& options = "") {
    const std::vector<std::string> rows = lines_of(session.pane(options));
    return std::size_t(number) <= rows.size() ? trimmed(rows[std::size_t(number - 1)]) : std::string();
}

// Row `number` comes to read `text` (as pane_row reads it).
inline bool row_is(TmuxSession& session, int number, const std::string& text) {
    return eventually([&] { return pane_row(session, number) == text; });
}

// Answers the key-wait prompts of writes `first` to `last` (by default all)
// of a batch of `count` files, each once it shows: a key typed before its
// prompt is dropped. False when a prompt does not come.
inline bool answer_prompts(TmuxSession& session, int count, int first = 1, int last = 0) {
    for (int k = first; k <= (last == 0 ? count : last); ++k) {
        if (!session.shows("[" + std::to_string(k) + "/" + std::to_string(count) + "] を書き込みます")) return false;
        session.send_keys("k");
    }
    return true;
}

}  // namespace velnosta::testing
