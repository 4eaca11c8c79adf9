/*
 * Plays a host from a script: answers come out of queues and maps that the test fills beforehand,
 * and what the program asks is noted for the test to check afterwards. Running out means different
 * things: no keys left throws, no command result left counts as exit 0, and a drive's last sense
 * answer or description keeps being given. Refusals are strings, where empty means success.
 */
#include "support/scripted_host.h"

#include <algorithm>
#include <cerrno>

#include "platform/command_log.h"
#include "platform/screen_view.h"

namespace velnosta {

ScriptedHost& ScriptedHost::type(std::string_view bytes) {
    // The cast keeps bytes from 0x80 up, as in Shift-JIS text, from turning negative where char is
    // signed.
    for (char c : bytes) keys.push_back(KeyEvent::byte(static_cast<std::uint8_t>(c)));
    return *this;
}

ScriptedHost& ScriptedHost::press(int editing_key_number) {
    keys.push_back(KeyEvent::editing_key(editing_key_number));
    return *this;
}

std::string ScriptedHost::open_screen() {
    if (screen_refusal.empty()) screen_opened = true;
    return screen_refusal;
}

KeyEvent ScriptedHost::next_key(TextScreen& screen) {
    // The numbers in news_before_key count script keys already taken: 0 fires before the first
    // key, 2 before the third. Typed-ahead keys do not advance keys_read, so the handler can fire
    // again at the same count.
    if (std::count(news_before_key.begin(), news_before_key.end(), keys_read) != 0 && news_handler) news_handler();
    if (record_screens) {
        std::string all;
        for (const auto& row : screen_rows(screen)) all += row + "\n";
        keys_read_screens.push_back(all);
    }
    // Typed-ahead keys go first. The choice is made after the news handler has run, so keys it
    // queues are seen here.
    auto& source = typed_ahead.empty() ? keys : typed_ahead;
    // The screen was recorded above, so with record_screens on, the one that asked for a key too
    // many is kept.
    if (source.empty()) throw KeysExhausted();
    if (&source == &keys) ++keys_read;
    const KeyEvent key = source.front();
    source.pop_front();
    return key;
}

void ScriptedHost::discard_typed_keys() {
    // Only the typed-ahead keys are dropped; the script in `keys` stands, or a discard would
    // swallow the rest of the test.
    typed_ahead.clear();
    ++discards;
}

std::string ScriptedHost::log_command(const CommandRecord& record) {
    // A refused record is not added to `log`.
    if (!log_refusal.empty()) return log_refusal;
    const auto backing = backings.find(record.drive);
    log.push_back(command_log_line(kLogTime, record, backing == backings.end() ? "" : backing->second,
                                   utf8_names ? NameCodeset::utf8 : NameCodeset::shift_jis));
    return {};
}

CommandResult ScriptedHost::run_command(const std::string& command, const CommandSubject&, TextScreen& screen) {
    // The screen is copied before on_command runs, so the record shows what stood there when the
    // command started, not what the hook draws.
    commands.push_back({command, screen_rows(screen)});
    if (on_command) on_command(screen);
    if (command_results.empty()) return CommandResult::exited(0);
    const CommandResult result = command_results.front();
    command_results.pop_front();
    return result;
}

void ScriptedHost::finish(TextScreen&, int status) { finished_status = status; }

void ScriptedHost::end_by_signal(TextScreen& screen, std::string_view sjis_lines) {
    ended_by_signal = ending_signal();
    // Goes through finish() so that finished_status is set as on an ordinary end; ended_by_signal
    // tells the two apart.
    finish(screen, kFailureStatus);
    after_screen += sjis_lines;
}

std::optional<std::string> ScriptedHost::find_file(std::string_view name, FileSearch) {
    // Noted before the lookup, so names that were not found are listed too.
    searched.emplace_back(name);
    if (files.count(std::string(name))) return std::string(name);
    return std::nullopt;
}

namespace {
// The bytes a few at a time, as a real file gives them, then the read error if any.
class BytesReader : public FileReader {
  public:
    BytesReader(std::string bytes, int error) : bytes_(std::move(bytes)), error_(error) {}
    std::size_t read(std::span<char> into, int& error) override {
        // At most seven bytes a call, so callers must loop: 20 bytes come as 7, 7 and 6, and the
        // fourth call returns 0. Only a call that returns 0 sets `error`, where 0 means a plain
        // end of file.
        const std::size_t count = std::min({into.size(), bytes_.size() - at_, std::size_t{7}});
        if (count == 0) error = error_;
        bytes_.copy(into.data(), count, at_);
        at_ += count;
        return count;
    }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
    int error_;
};
}  // namespace

OpenedFile ScriptedHost::open_file(const std::string& path) {
    // An open error wins over contents listed for the same path. A read error instead lets the
    // file open and shows only after all its bytes are read.
    if (auto error = open_errors.find(path); error != open_errors.end()) return {nullptr, error->second};
    auto found = files.find(path);
    if (found == files.end()) return {nullptr, ENOENT};
    auto error = read_errors.find(path);
    return {std::make_unique<BytesReader>(found->second, error == read_errors.end() ? 0 : error->second), 0};
}

std::uint8_t ScriptedHost::disk_sense(std::uint8_t device_address) {
    std::uint8_t status = kSenseReady;
    auto& answers = sense_answers[device_address];
    if (!answers.empty()) {
        status = answers.front();
        // With two answers queued, the first call gets the first, and the second and all later
        // calls get the second.
        if (answers.size() > 1) answers.pop_front();  // the last answer stands from then on
    }
    sense_calls.push_back({device_address, status});
    return status;
}

DriveDescription ScriptedHost::describe_drive(char letter, std::size_t, bool judge_again, int) {
    described.emplace_back(letter, judge_again);
    auto& words = drive_words[letter];
    if (words.empty()) return {};
    DriveDescription description = words.front();
    // As with the sense answers, the last description is kept for later calls.
    if (words.size() > 1) words.pop_front();
    return description;
}

ImageCheck ScriptedHost::check_images(std::string_view program, const std::vector<PlannedWrite>& writes,
                                      TextScreen& screen, const std::function<void(std::string_view)>& progress) {
    checks.push_back({std::string(program), writes});
    // The number of commands already run places each check among them: 0 means it came before any
    // command.
    commands_at_checks.push_back(commands.size());
    for (const std::string& text : check_progress) {
        progress(text);
        // Taken after each progress call, so entry k shows the screen as the k-th text left it.
        progress_screens.push_back(screen_rows(screen));
    }
    if (check_answers.empty()) return {};
    ImageCheck answer = check_answers.front();
    check_answers.pop_front();
    return answer;
}

std::vector<std::string> screen_rows(const TextScreen& screen) {
    std::vector<std::string> rows;
    // Screen rows count from 1, so row 1 is element 0 of the result.
    for (int row = 1; row <= kScreenRows; ++row) rows.push_back(row_text(screen, row));
    return rows;
}

}  // namespace velnosta
