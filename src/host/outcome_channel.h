#pragma once
// The channel a command's imaging program tells its outcome on: an
// anonymous pipe made for the one command, never a named file. Its write end
// goes to the command, named with its identity in the environment; its read
// end is read once the command has ended, without waiting for the pipe to
// close (a program the command left running may hold it) and no further than
// one line's limit.

#include <cstddef>
#include <optional>
#include <string>

#include "contract/outcome_line.h"

namespace velnosta {

class OutcomeReceiver {
  public:
    OutcomeReceiver();
    ~OutcomeReceiver();
    OutcomeReceiver(const OutcomeReceiver&) = delete;
    OutcomeReceiver& operator=(const OutcomeReceiver&) = delete;

    bool ready() const { return write_end_ >= 0; }
    // The descriptor the command gets, open across its exec.
    int descriptor() const { return write_end_; }
    // The environment variable's value that names it.
    std::string named() const;
    // What was told, once the command has ended: the write end is closed
    // here first, and only what is there already is read.
    std::optional<ImagerOutcome> take();

    // For a command that tells one line for each of several images (the
    // check form), read as it comes: the write end closed here once the
    // command has it, the read end to wait on, and what is there now
    // appended to `text`, no further than `limit` bytes in all.
    void close_write_end();
    int read_descriptor() const { return read_end_; }
    void read_available(std::string& text, std::size_t limit) const;

  private:
    int read_end_ = -1;
    int write_end_ = -1;
};

}  // namespace velnosta
