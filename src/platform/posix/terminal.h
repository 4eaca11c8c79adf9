#pragma once
// The one owner of the real terminal: its modes, the signals that concern
// it, waiting for input, and handing it to a child process. Every setup step
// leaves its undo on a stack; one restore unwinds it, on every way out.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/terminal_painter.h"

namespace velnosta {

class Terminal {
  public:
    Terminal(int input_descriptor, int output_descriptor);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Takes the terminal over in raw mode; "" or why it cannot (one line).
    std::string open();
    bool is_open() const { return open_; }
    // Gives the terminal back as it was found, for good. Safe to repeat.
    void close();

    TerminalSize size() const;
    // All the bytes, in as few writes as the descriptor allows.
    void write(std::string_view bytes) const;

    enum class Wake { input, timeout, signal, closed };
    // Waits for input (appended to `bytes`) or a signal; timeout -1 waits on.
    Wake wait(int timeout_milliseconds, std::string& bytes);

    // Signals recorded by the handlers, each taken once.
    bool take_resized();
    bool take_stop_request();
    bool take_continued();
    int take_termination();  // the signal number, or 0

    // SIGTSTP: terminal given back, the process stopped; raw again on SIGCONT.
    void suspend();
    // Raw mode set again, after someone else changed the modes.
    void reapply_raw_mode();
    // Gives the terminal back and dies of `signal` by its default action.
    [[noreturn]] void die_of(int signal);

    // /bin/sh -c command with the terminal in its original modes; waits for
    // it and ignores its status. Ctrl-C reaches the child only; a terminating
    // signal sent meanwhile goes on to the child, then ends this process.
    // `lead_in` is written first, in the same write as the colours and cursor
    // given back: each write to a pty wakes its reader and the kernel's flush.
    // `environment` (nullptr: this process's own) is the child's.
    CommandResult run_child(const std::string& command, std::string_view lead_in = {},
                            char* const* environment = nullptr);
    // Drops what was typed and not yet read.
    void discard_input() const;

  private:
    struct SavedModes;

    void take_over();
    void hand_back();

    int input_;
    int output_;
    int wake_read_ = -1;  // the self-pipe the signal handlers write to
    int wake_write_ = -1;
    bool open_ = false;
    std::unique_ptr<SavedModes> saved_;
    std::vector<std::function<void()>> undo_;
};

}  // namespace velnosta
