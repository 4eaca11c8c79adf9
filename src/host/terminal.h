#pragma once
// The one owner of the real terminal: its modes, the signals that concern
// it, waiting for input, and handing it to a child process. Every setup step
// leaves its undo on a stack; one restore unwinds it, on every way out.

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal_painter.h"
#include "platform/platform.h"

namespace velnosta {

class Child;

class Terminal {
  public:
    Terminal(int input_descriptor, int output_descriptor);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Takes the terminal over in raw mode; "" or why it cannot (one line, Shift-JIS).
    std::string open();
    bool is_open() const { return open_; }
    // The descriptor keys come from, to wait on beside others.
    int input_descriptor() const { return input_; }
    // Gives the terminal back as it was found, for good. Safe to repeat.
    void close();

    TerminalSize size() const;
    // All the bytes, in as few writes as the terminal allows, waiting while
    // the output does not flow; a termination signal meanwhile ends the
    // program (die_of).
    void write(std::string_view bytes);

    enum class Wake { input, timeout, signal, closed, other };
    // Waits for input (appended to `bytes`), a signal, or one of the `also`
    // descriptors readable (other); timeout -1 waits on.
    Wake wait(int timeout_milliseconds, std::string& bytes, std::span<const int> also = {});

    // The terminal row the screen ends on: a crash puts the shell's line
    // under it, as every other way out does.
    // `transient_row`, where not 0, holds what no last screen keeps: a crash blanks it.
    void note_screen_bottom(int terminal_row, int transient_row = 0);

    // Signals recorded by the handlers, each taken once.
    bool take_resized();
    bool take_stop_request();
    bool take_continued();
    // The signal number, or 0; once taken, the program is on its way out and
    // writes no longer wait for the terminal's reader.
    int take_termination();

    // SIGTSTP: terminal given back, the process stopped; raw again on SIGCONT.
    void suspend();
    // Raw mode set again, after someone else changed the modes.
    void reapply_raw_mode();
    // Gives the terminal back and dies of `signal` by its default action,
    // after the last words, if any, on a line of their own.
    [[noreturn]] void die_of(int signal);
    void set_last_words(std::string bytes) { last_words_ = std::move(bytes); }

    // /bin/sh -c command with the terminal in its original modes, in a
    // process group of its own; waits for it and returns what became of it.
    // Ctrl-C reaches the command only; a stop (Ctrl-Z, or SIGTSTP sent to
    // this process) stops the whole job and SIGCONT resumes it whole. A
    // termination signal sent meanwhile goes on to the command's group,
    // whose end is waited for, a bounded time (a second such signal cuts it
    // short), and what is left of it is then killed; the program is then on
    // its way out (take_termination), to end by that signal once the
    // command is told. Nothing the command leaves behind outlives it.
    // `lead_in` is written first, in the same write as the colours and cursor
    // given back: each write to a pty wakes its reader and the kernel's flush.
    // `environment` is the child's (nullptr: this process's own, with the
    // imaging program's directory at the end of PATH).
    // `handed` is a descriptor the child keeps open across its exec (-1: none).
    CommandResult run_child(const std::string& command, std::string_view lead_in = {},
                            char* const* environment = nullptr, int handed = -1);
    // Drops what was typed and not yet read.
    void discard_input() const;

  private:
    struct SavedModes;

    void take_over();
    void hand_back();

    // The jobs of a command run, beside its start: waited for, with a stop
    // or a termination signal this program receives meanwhile passed on to
    // it (`forwarded` then names the signal, and the wait ends); after a
    // termination signal, its group waited for until it has ended, true when
    // what was left had to be killed; a stop of the whole job.
    CommandResult wait_for_command(Child& job, bool in_foreground, int& forwarded);
    bool wait_after_termination(Child& job) const;
    void stop_with_job(const Child& job, bool in_foreground);

    int input_;
    int output_;
    // As write, but it gives up after a short while: the last bytes on the way out.
    void write_bounded(std::string_view bytes);

    int ending_signal_ = 0;  // the termination signal being acted on
    std::string owed_;       // modes to set with the next write, before keys are read
    std::string last_words_;
    int writer_ = -1;     // the terminal opened again for writes that do not block
    int wake_read_ = -1;  // the self-pipe the signal handlers write to
    int wake_write_ = -1;
    bool open_ = false;
    std::unique_ptr<SavedModes> saved_;
    std::vector<std::function<void()>> undo_;
};

}  // namespace velnosta
