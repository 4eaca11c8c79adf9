#pragma once
// The judgements of the drives that the menu's bottom row and --drives show,
// each made in a process of its own: an open of a device that takes its
// time (a USB floppy drive spinning up, a drive that does not answer) never
// holds the menu. Each answers on a pipe and is waited for only as long as
// the caller allows; until then the last answer stands, and once one has
// taken a while, the words say that the state is not known yet.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contract/drive_list.h"
#include "contract/drive_state.h"
#include "disks/drive_description.h"

namespace velnosta {

class DriveWatch {
  public:
    using Clock = std::chrono::steady_clock;
    // How long a judgement may take before its drive's words say it is not known yet.
    static constexpr std::chrono::milliseconds kPatience{100};

    DriveWatch() = default;
    // What still runs is killed, what has ended reaped.
    ~DriveWatch();
    DriveWatch(const DriveWatch&) = delete;
    DriveWatch& operator=(const DriveWatch&) = delete;

    // A new judgement of `drive`, to start at the next start_wanted() (one
    // already under way for it stands instead).
    void want(const DriveBacking& drive);
    // Starts what is wanted.
    void start_wanted();
    // The pipes of the judgements under way, to wait on.
    std::vector<int> descriptors() const;
    // Takes what has come; true where some drive's words have changed by it
    // (a new answer, or a judgement gone past its patience).
    bool take_answers();
    // Waits for the judgement of `letter` until `deadline` at most.
    void await(char letter, Clock::time_point deadline);
    // When the next judgement under way goes past its patience; none where none runs.
    std::optional<Clock::time_point> next_deadline() const;
    // The drive's words as they stand, in `form`; none before its first judgement.
    DriveDescription words(char letter, const DescriptionForm& form) const;
    // Kills every judgement under way: nothing more is wanted.
    void stop();

  private:
    struct Judging {
        pid_t pid = 0;
        int answer = -1;  // the pipe's read end
        std::string bytes;
        Clock::time_point started;
        bool overdue_told = false;  // its drive's words were said to be not known yet
    };
    struct Drive {
        DriveBacking backing;
        std::optional<DriveFacts> answer;
        std::optional<Judging> judging;
        bool wanted = false;
    };

    void start(Drive& drive);
    // Reads what the judgement sent; true once it has ended.
    static bool read_answer(Judging& judging);
    // Takes the ended judgement's answer; true where the drive's words change.
    bool finish(Drive& drive);

    std::map<char, Drive> drives_;
};

}  // namespace velnosta
