#pragma once
// What became of a command velnosta ran, and the record of it the command
// log keeps.

#include <optional>
#include <string>

#include "contract/outcome_line.h"

namespace velnosta {

// What became of a command run through the command interpreter.
struct CommandResult {
    // killed_after_signal: a termination signal this program received went
    // on to the command, which had not ended when it was killed.
    enum class Outcome { exited, killed, not_started, killed_after_signal };
    Outcome outcome = Outcome::exited;
    // The exit status, the signal that killed it, the errno of the failed
    // start, or the signal sent on before it was killed.
    int value = 0;
    // velnosta-imager's own word on the write, where it gave one that agrees
    // with how the command ended.
    std::optional<velnosta::ImagerOutcome> told;

    bool succeeded() const { return outcome == Outcome::exited && value == 0; }
    // The image is on the disk: the command succeeded, or the imaging
    // program says so of a write a signal stopped after its last track.
    bool written() const { return succeeded() || (told && told->written()); }
    static CommandResult exited(int status) { return {Outcome::exited, status, {}}; }
    static CommandResult killed(int signal_number) { return {Outcome::killed, signal_number, {}}; }
    static CommandResult not_started(int error_number) { return {Outcome::not_started, error_number, {}}; }
    static CommandResult killed_after(int signal_number) { return {Outcome::killed_after_signal, signal_number, {}}; }
    // `told` when it is the word of a program that ended as this one did.
    void believe(const std::optional<velnosta::ImagerOutcome>& word);
};

// What became of a command in words: "exit status 3", "killed by signal
// SIGKILL", "not started: Cannot allocate memory", "killed after SIGTERM, no
// word from the imager: the disk may hold part of the image".
std::string command_result_text(const CommandResult& result);

// One command of the write run, as the command log records it.
struct CommandRecord {
    std::string file;   // the image file, bytes as given
    std::string drive;  // "a:"
    std::string command;
    CommandResult result;
};

}  // namespace velnosta
