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
    contradiction.clear();
    if (!word || word->image.empty() || word->drive.empty()) return;
    // A wrapper that ran the imaging program for another file or drive: its
    // word is about a write this command was not asked for.
    if (!same_drive(word->drive, subject.drive)) {
        contradiction = "the imager's word names " + word->drive + ", not " + subject.drive;
        return;
    }
    if (word->image != std::string_view(subject.image).substr(0, kOutcomeImageBytes)) {
        contradiction = "the imager's word names " + word->image + ", not " + subject.image;
        return;
    }
    // A wrapper that ran the imaging program and then failed, or a program
    // that only looks like it, ends otherwise than the line says.
    const bool agrees = (outcome == Outcome::exited && word->signal == 0 && word->status == value) ||
                        (outcome == Outcome::killed && word->signal == value);
    if (agrees) told = word;
}

std::string command_result_text(const CommandResult& result) {
    switch (result.outcome) {
        case CommandResult::Outcome::exited:
            return "exit status " + std::to_string(result.value);
        case CommandResult::Outcome::killed:
            return "killed by signal " + signal_text(result.value);
        case CommandResult::Outcome::not_started:
            return std::string("not started: ") + std::strerror(result.value);
        case CommandResult::Outcome::killed_after_signal:
            return "killed after " + signal_text(result.value) +
                   ", no word from the imager: the disk may hold part of the image";
    }
    return {};
}

}  // namespace velnosta
