#pragma once
// What became of a command velnosta ran, and the record of it the command
// log keeps.

#include <optional>
#include <string>

#include "contract/host_words.h"
#include "contract/outcome_line.h"

namespace velnosta {

// The write a command was run for: the image file as the command names it,
// and the drive ("a:").
struct CommandSubject {
    std::string image;
    std::string drive;
};

// What became of a command run through the command interpreter.
struct CommandResult {
    // killed_after_signal: a termination signal this program received went
    // on to the command, which had not ended when it was killed.
    enum class Outcome { exited, killed, not_started, killed_after_signal };
    Outcome outcome = Outcome::exited;
    // The exit status, the signal that killed it, the errno of the failed
    // start, or the signal sent on before it was killed.
    int value = 0;
    // velnosta-imager's own word on the write, where it gave one about this
    // command's image and drive that agrees with how the command ended.
    std::optional<velnosta::ImagerOutcome> told;
    // Not empty: the word was about another write ("the imager's word names
    // b:, not a:"), and the command failed for that, however it ended.
    Said contradiction;

    bool succeeded() const { return outcome == Outcome::exited && value == 0 && contradiction.empty(); }
    // The image is on the disk: the command succeeded, or the imaging
    // program says so of a write a signal stopped after its last track.
    bool written() const { return succeeded() || (told && told->written() && contradiction.empty()); }
    static CommandResult exited(int status) { return {Outcome::exited, status, {}, {}}; }
    static CommandResult killed(int signal_number) { return {Outcome::killed, signal_number, {}, {}}; }
    static CommandResult not_started(int error_number) { return {Outcome::not_started, error_number, {}, {}}; }
    static CommandResult killed_after(int signal_number) {
        return {Outcome::killed_after_signal, signal_number, {}, {}};
    }
    // Takes `word` as `told` when it names `subject`'s image and drive and
    // ended as this command did; a word about another image or drive is the
    // contradiction. A word that names no write is not believed.
    void believe(const std::optional<velnosta::ImagerOutcome>& word, const CommandSubject& subject);
};

// What became of a command in words: "exit status 3", "killed by signal
// SIGKILL", "not started: Cannot allocate memory", "killed after SIGTERM, no
// word from the imager: the disk may hold part of the image"; in both
// languages, and in English alone, as the command log keeps it.
Said command_result_words(const CommandResult& result);
std::string command_result_text(const CommandResult& result);

// One command of the write run, as the command log records it.
struct CommandRecord {
    std::string file;   // the image file, bytes as given
    std::string drive;  // "a:"
    std::string command;
    CommandResult result;
};

}  // namespace velnosta
