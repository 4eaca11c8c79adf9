#include "platform/command_result.h"

#include <cctype>
#include <csignal>
#include <cstring>
#include <string_view>

namespace velnosta {

namespace {

struct SignalName {
    int number;
    const char* name;
};
// The signals a command is commonly ended by; others are shown by number.
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
    {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
};

std::string signal_text(int number) {
    for (const SignalName& signal : kSignalNames)
        if (signal.number == number) return signal.name;
    return std::to_string(number);
}

}  // namespace

namespace {

// TRANSLATORS: the image file or the drive the imager's word is about, then the one velnosta asked it to write.
constexpr const char* kWordOfAnotherWrite = N_("the imager's word names %1$s, not %2$s");

bool same_drive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

void CommandResult::believe(const std::optional<velnosta::ImagerOutcome>& word, const CommandSubject& subject) {
    told = std::nullopt;
    contradiction = {};
    if (!word || word->image.empty() || word->drive.empty()) return;
    // A wrapper that ran the imaging program for another file or drive: its
    // word is about a write this command was not asked for.
    if (!same_drive(word->drive, subject.drive)) {
        contradiction = say(kWordOfAnotherWrite, {word->drive, subject.drive});
        return;
    }
    if (word->image != std::string_view(subject.image).substr(0, kOutcomeImageBytes)) {
        contradiction = say(kWordOfAnotherWrite, {word->image, subject.image});
        return;
    }
    // A wrapper that ran the imaging program and then failed, or a program
    // that only looks like it, ends otherwise than the line says.
    const bool agrees = (outcome == Outcome::exited && word->signal == 0 && word->status == value) ||
                        (outcome == Outcome::killed && word->signal == value);
    if (agrees) told = word;
}

Said command_result_words(const CommandResult& result) {
    switch (result.outcome) {
        case CommandResult::Outcome::exited:
            return say(N_("exit status %1$s"), {std::to_string(result.value)});
        case CommandResult::Outcome::killed:
            return say(N_("killed by signal %1$s"), {signal_text(result.value)});
        case CommandResult::Outcome::not_started:
            // TRANSLATORS: what the C library says of why the command could not be started.
            return say(N_("not started: %1$s"), {std::string(std::strerror(result.value))});
        case CommandResult::Outcome::killed_after_signal:
            // TRANSLATORS: the signal velnosta received and passed on to the imaging program (SIGTERM).
            return say(N_("killed after %1$s, no word from the imager: the disk may hold part of the image"),
                       {signal_text(result.value)});
    }
    return {};
}

std::string command_result_text(const CommandResult& result) { return command_result_words(result).english; }

}  // namespace velnosta
