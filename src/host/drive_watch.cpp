#include "host/drive_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "host/write_all.h"

namespace velnosta {

namespace {

// The most a judgement sends: its facts, the reason in a line.
constexpr std::size_t kAnswerBytes = 8192;

#ifdef VELNOSTA_TEST_HOOKS
// Test builds only: a judgement held while the file named exists, as a
// device that takes its time to open holds one.
void hold_judgement() {
    const char* path = std::getenv("VELNOSTA_TEST_HOLD_DRIVE_JUDGEMENT");
    if (path == nullptr) return;
    while (::access(path, F_OK) == 0) ::usleep(10000);
}
#else
void hold_judgement() {}
#endif

// The facts as the judging process hands them on: one a line, the reason last.
std::string facts_text(const DriveFacts& facts) {
    return std::to_string(int(facts.kind)) + "\n" + std::to_string(int(facts.state)) + "\n" +
           (facts.usb_floppy ? "1" : "0") + "\n" + (facts.loop_device ? "1" : "0") + "\n" +
           std::to_string(facts.bytes) + "\n" + std::to_string(facts.sector_bytes) + "\n" + facts.reason;
}

std::optional<DriveFacts> parsed_facts(const std::string& text) {
    std::istringstream lines(text);
    DriveFacts facts;
    int kind = 0;
    int state = 0;
    int usb = 0;
    int loop = 0;
    if (!(lines >> kind >> state >> usb >> loop >> facts.bytes >> facts.sector_bytes) ||
        kind < int(BackingKind::none) || kind > int(BackingKind::refused) || state < int(DriveState::ready) ||
        state > int(DriveState::failed))
        return std::nullopt;
    facts.kind = static_cast<BackingKind>(kind);
    facts.state = static_cast<DriveState>(state);
    facts.usb_floppy = usb != 0;
    facts.loop_device = loop != 0;
    lines.get();  // the line feed before the reason
    std::getline(lines, facts.reason, '\0');
    return facts;
}

// The judging process: signals at their defaults, so that one sent to the
// program's group ends it too; it judges, answers and ends without running
// anything of the program's (no destructors, no handlers at exit).
[[noreturn]] void judge(const DriveBacking& drive, int answer) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) ::sigaction(number, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    hold_judgement();
    write_all(answer, facts_text(drive_facts(drive.path)).substr(0, kAnswerBytes));
    ::_exit(0);
}

}  // namespace

DriveWatch::~DriveWatch() { stop(); }

void DriveWatch::want(const DriveBacking& drive) {
    Drive& watched = drives_[drive.letter];
    watched.backing = drive;
    watched.wanted = true;
}

void DriveWatch::start(Drive& drive) {
    drive.wanted = false;
    if (drive.judging) return;  // under way: its answer is as new as a new one would be
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        judge(drive.backing, ends[1]);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    Judging judging;
    judging.pid = pid;
    judging.answer = ends[0];
    judging.started = Clock::now();
    drive.judging = std::move(judging);
}

void DriveWatch::start_wanted() {
    for (auto& [letter, drive] : drives_)
        if (drive.wanted) start(drive);
}

std::vector<int> DriveWatch::descriptors() const {
    std::vector<int> descriptors;
    for (const auto& [letter, drive] : drives_)
        if (drive.judging) descriptors.push_back(drive.judging->answer);
    return descriptors;
}

bool DriveWatch::read_answer(Judging& judging) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(judging.answer, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno != EAGAIN;  // a read error ends it as the end would
        if (got == 0) return true;
        if (judging.bytes.size() < kAnswerBytes) judging.bytes.append(buffer, std::size_t(got));
    }
}

bool DriveWatch::finish(Drive& drive) {
    bool changed = false;
    Judging& judging = *drive.judging;
    ::close(judging.answer);
    int status = 0;
    while (::waitpid(judging.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A judgement that died without its words says nothing: the last one stands.
    const std::optional<DriveFacts> facts =
        WIFEXITED(status) && WEXITSTATUS(status) == 0 ? parsed_facts(judging.bytes) : std::nullopt;
    if (facts) {
        changed = !drive.answer || *drive.answer != *facts || judging.overdue_told;
        drive.answer = facts;
    } else {
        changed = judging.overdue_told;
    }
    drive.judging.reset();
    return changed;
}

bool DriveWatch::take_answers() {
    bool changed = false;
    const Clock::time_point now = Clock::now();
    for (auto& [letter, drive] : drives_) {
        if (!drive.judging) continue;
        if (read_answer(*drive.judging)) {
            changed = finish(drive) || changed;
        } else if (!drive.judging->overdue_told && now - drive.judging->started >= kPatience) {
            drive.judging->overdue_told = true;
            changed = true;
        }
    }
    return changed;
}

void DriveWatch::await(char letter, Clock::time_point deadline) {
    const auto found = drives_.find(letter);
    if (found == drives_.end()) return;
    Drive& drive = found->second;
    if (drive.wanted) start(drive);
    while (drive.judging) {
        if (read_answer(*drive.judging)) {
            finish(drive);
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            drive.judging->overdue_told = true;
            return;
        }
        pollfd readable{drive.judging->answer, POLLIN, 0};
        ::poll(&readable, 1, int(std::min<long long>(left, 1000)));
    }
}

std::optional<DriveWatch::Clock::time_point> DriveWatch::next_deadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& [letter, drive] : drives_)
        if (drive.judging && !drive.judging->overdue_told) {
            const Clock::time_point due = drive.judging->started + kPatience;
            if (!next || due < *next) next = due;
        }
    return next;
}

DriveDescription DriveWatch::words(char letter, const DescriptionForm& form) const {
    const auto found = drives_.find(letter);
    if (found == drives_.end()) return {};
    const Drive& drive = found->second;
    if (drive.judging && (drive.judging->overdue_told || Clock::now() - drive.judging->started >= kPatience))
        return not_known_yet(drive.backing, form);
    if (!drive.answer) return {};
    return described(drive.backing, *drive.answer, form);
}

void DriveWatch::stop() {
    for (auto& [letter, drive] : drives_) {
        drive.wanted = false;
        if (!drive.judging) continue;
        ::kill(drive.judging->pid, SIGKILL);
        ::close(drive.judging->answer);
        // Reaped where it has gone; one held in the kernel is left to go by itself.
        int status = 0;
        ::waitpid(drive.judging->pid, &status, WNOHANG);
        drive.judging.reset();
    }
}

}  // namespace velnosta
