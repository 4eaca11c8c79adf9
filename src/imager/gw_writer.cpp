#include "imager/gw_writer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "children/child_process.h"
#include "children/program_search.h"
#include "contract/outcome_line.h"
#include "contract/visible_text.h"
#include "imager/format_step.h"
#include "imager/formats/d88.h"
#include "imager/signals.h"
#include "imager/tool_output.h"

namespace velnosta::imager {

namespace {

// C0 controls and DEL: a name that holds one could print a line of its own
// in gw's output.
bool holds_control(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// The image for gw, readable by this user alone, removed on every way out.
class TemporaryImage {
  public:
    // gw knows the file's format by its suffix. Empty path() and error() set
    // when it cannot be made.
    TemporaryImage(const std::vector<std::uint8_t>& data, std::string_view suffix) {
        const char* directory = std::getenv("TMPDIR");
        std::string name = directory != nullptr && *directory != '\0' ? directory : "/tmp";
        if (holds_control(name)) {
            error_ = say(N_("TMPDIR holds a control character: %1$s"), {visible_controls(name)});
            return;
        }
        // A relative name is never taken by gw for an option.
        if (!name.starts_with('/')) name.insert(0, "./");
        name += "/velnosta-gw-XXXXXX" + std::string(suffix);
        const int descriptor = ::mkstemps(name.data(), int(suffix.size()));
        if (descriptor < 0) {
            error_ = std::string(std::strerror(errno));
            return;
        }
        path_ = name;
        removed_on_crash_.emplace(path_);
        bool written = ::fchmod(descriptor, 0600) == 0;
        for (std::size_t done = 0; written && done < data.size();) {
            const ssize_t count = ::write(descriptor, data.data() + done, data.size() - done);
            if (count < 0 && errno == EINTR) continue;
            written = count > 0;
            if (written) done += std::size_t(count);
        }
        const int saved_errno = errno;
        if (::close(descriptor) != 0) written = false;
        if (!written) {
            remove();
            error_ = std::string(std::strerror(saved_errno));
        }
    }
    ~TemporaryImage() { remove(); }
    TemporaryImage(const TemporaryImage&) = delete;
    TemporaryImage& operator=(const TemporaryImage&) = delete;

    const std::string& path() const { return path_; }
    const Said& error() const { return error_; }
    void remove() {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
        removed_on_crash_.reset();
    }

  private:
    std::string path_;
    Said error_;
    std::optional<RemovedOnCrash> removed_on_crash_;
};

std::vector<std::string> environment_for_gw() {
    constexpr std::string_view kUnbuffered = "PYTHONUNBUFFERED=";
    std::vector<std::string> environment;
    // An inherited setting is left out, so the one added below is the only one gw sees.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!std::string_view(*entry).starts_with(kUnbuffered)) environment.emplace_back(*entry);
    environment.push_back(std::string(kUnbuffered) + "1");  // gw's lines as they are written
    return environment;
}

// gw, started in a process group of its own: not the terminal's foreground
// group this program is in, whose ending would end this program and its
// shell. Every signal this program catches goes on to that group.
class GwProcess {
  public:
    GwProcess(SignalWatch& signals, std::function<void(std::string_view)> take)
        : signals_(signals), take_(std::move(take)), child_([this](int stream, std::string_view bytes) {
              LineSplitter& lines = lines_[std::size_t(stream)];
              if (bytes.empty())
                  lines.flush(take_);
              else
                  lines.feed(bytes, take_);
          }) {}

    // 0, or the error of the start. `program`: where gw was found.
    int start(const std::string& program, std::vector<std::string> argument_text) {
        argument_text.insert(argument_text.begin(), "gw");
        environment_text_ = environment_for_gw();
        environment_ = pointers_to(environment_text_);
        ChildLaunch launch;
        launch.program = program;
        launch.arguments = std::move(argument_text);
        launch.environment = environment_.data();
        launch.defaults = defaults_for_children();
        // gw reads nothing, and a background group reading the terminal would stop.
        launch.input_from_null = true;
        launch.output = ChildLaunch::Output::apart;
        return child_.start(launch);
    }

    bool ended() const { return child_.ended(); }
    // The first signal sent on to gw before it had ended, 0 if none.
    int signal_while_running() const { return signal_while_running_; }
    int wait_status() const { return child_.wait_status(); }

    // Until gw has ended or a signal has come.
    void run_until_end_or_signal() {
        for (;;) {
            forward_signals();
            if (child_.ended() || signals_.caught() != 0) return;
            child_.wait(std::nullopt, signals_.descriptor());
        }
    }
    // Until gw has ended, at most until `deadline`.
    void run_until_end(ChildClock::time_point deadline) {
        forwarding([&](int wake) { return child_.wait(deadline, wake); });
    }
    // What is left of gw's output once it has ended, for a short time.
    void read_rest() {
        const auto deadline = ChildClock::now() + kOutputAfterEnd;
        forwarding([&](int wake) { return child_.read_rest(deadline, wake); });
    }
    // Ends what is left of gw, gw included: SIGTERM (unless `sent`, the
    // signal its group had already, was SIGTERM), then SIGKILL after the grace time.
    void end_left(int sent) { child_.end_left(sent); }

    // The lines not yet ended by a newline.
    void flush_output() {
        for (LineSplitter& lines : lines_) lines.flush(take_);
    }

  private:
    void forward_signals() {
        for (const int number : signals_.take_caught()) {
            if (child_.pid() <= 0) continue;
            if (!child_.ended() && signal_while_running_ == 0) signal_while_running_ = number;
            child_.signal_group(number);
        }
    }

    // Waits, the signals that come meanwhile sent on, until `wait` ends
    // otherwise than woken by one. The descriptor is readable for good once
    // a signal has come: later ones interrupt the wait.
    template <typename Wait>
    void forwarding(Wait wait) {
        for (;;) {
            forward_signals();
            if (wait(signals_.caught() == 0 ? signals_.descriptor() : -1) != ChildEvent::woken) break;
        }
        forward_signals();
    }

    SignalWatch& signals_;
    std::function<void(std::string_view)> take_;
    std::vector<std::string> environment_text_;
    std::vector<char*> environment_;
    std::array<LineSplitter, 2> lines_;
    int signal_while_running_ = 0;
    Child child_;
};

// The tracks gw has finished: those before the one it last said it writes
// (gw writes cylinder by cylinder, both heads, from 0).
int tracks_before(const std::optional<TrackPosition>& last_track, const Geometry& geometry) {
    if (!last_track) return 0;
    return std::min(last_track->cylinder * geometry.heads + last_track->head, geometry.tracks());
}

Said broken_off(int number, const std::optional<TrackPosition>& last_track, const Geometry& geometry, bool started) {
    const std::string signal(signal_name(number));
    // TRANSLATORS: the signal ("SIGINT").
    if (!started) return say(N_("broken off by %1$s before gw ran"), {signal});
    if (!last_track) return say(N_("broken off by %1$s before gw wrote a track"), {signal});
    const int total = geometry.tracks();
    const int written = tracks_before(last_track, geometry);
    // TRANSLATORS: the signal, the track gw wrote ("3.1": cylinder 3 head 1), the tracks written, all of them.
    return say(N_("broken off by %1$s while gw wrote track %2$s (%3$s): the disk now holds part of the image"),
               {signal, std::to_string(last_track->cylinder) + "." + std::to_string(last_track->head),
                say(kTracksCount, {std::to_string(written), std::to_string(total)})});
}

GwEnd end_of(int wait_status) {
    if (WIFSIGNALED(wait_status)) return {GwEnd::How::killed, WTERMSIG(wait_status)};
    return {GwEnd::How::exited, WEXITSTATUS(wait_status)};
}

// "2HD and 1.44MB": the geometries gw writes here.
Said gw_geometries() {
    std::vector<Said> names;
    for (const Geometry& geometry : known_geometries())
        if (!geometry.gw_format.empty()) names.emplace_back(std::string(geometry.name));
    return listed(names, ListEnd::and_);
}

// What goes to gw: a uniform image as its raw dump, which gw knows by the
// .img suffix and --format names the geometry of; one laid out track by
// track as a D88 made from its own sectors, which gw reads itself.
struct GwImage {
    std::vector<std::uint8_t> made;  // the D88; a raw dump is the image's own data
    std::string_view suffix;
    std::string_view format;  // empty: no --format
};

GwImage gw_image_of(const DiskImage& image) {
    if (image.per_track()) return {formats::d88_of(image), ".d88", {}};
    return {{}, ".img", image.geometry.gw_format};
}

bool says_written(const GwTranscript& transcript) {
    return transcript.outcome == GwOutcome::all_verified || transcript.outcome == GwOutcome::some_not_verified ||
           transcript.outcome == GwOutcome::none_verified;
}

}  // namespace

std::optional<std::string_view> gw_format_of(const Geometry& geometry) {
    if (geometry.gw_format.empty()) return std::nullopt;
    return geometry.gw_format;
}

std::optional<Said> gw_refusal(const DiskImage& image) {
    if (image.per_track() || gw_format_of(image.geometry)) return std::nullopt;
    // TRANSLATORS: the geometries gw writes ("2HD and 1.44MB"), then the image's.
    return say(N_("a Greaseweazle drive takes %1$s images only, not %2$s"),
               {gw_geometries(), std::string(image.geometry.name)});
}

Geometry gw_track_shape(const DiskImage& image) {
    if (!image.per_track()) return image.geometry;
    return {image.geometry.name, int(image.tracks.size()) / kTrackByTrackHeads, kTrackByTrackHeads, 0, 0};
}

std::vector<std::string> gw_write_arguments(const velnosta::GreaseweazleBacking& drive, std::string_view format,
                                            bool verify, const std::string& file) {
    std::vector<std::string> arguments = {"write", std::string("--drive=") + drive.drive_select};
    if (!drive.port.empty()) arguments.push_back("--device=" + drive.port);
    // --dd, not its newer name --densel (v1.16.3 on): every gw from v1.13 takes it.
    if (drive.density_select != '\0') arguments.push_back(std::string("--dd=") + drive.density_select);
    if (!format.empty()) arguments.push_back("--format=" + std::string(format));
    if (!verify) arguments.emplace_back("--no-verify");
    arguments.push_back(file);
    return arguments;
}

GwResult write_through_gw(const DiskImage& image, const velnosta::GreaseweazleBacking& drive, bool verify,
                          const GwWriteEvents& events) {
    if (const std::optional<Said> refusal = gw_refusal(image)) return {ExitStatus::refused_target, false, *refusal};
    if (holds_control(drive.port))
        return {ExitStatus::refused_target, false,
                say(N_("the port name holds a control character: %1$s"), {visible_controls(drive.port)})};
    const GwRequest request{verify, drive.port};
    const Geometry shape = gw_track_shape(image);
    // From an absolute directory of PATH only, as the format step's tools:
    // a relative entry would run a gw of wherever the run stands.
    const std::string path = search_path();
    const std::string program = find_program("gw", path);
    if (program.empty()) {
        GwResult result = decide_gw_result({}, {GwEnd::How::not_started, ENOENT}, request);
        if (const Said note = found_only_relative_note("gw", path); !note.empty()) {
            result.reason = say(N_("%1$s: %2$s"), {result.reason, note});
            result.advice = say(N_("name gw's directory in PATH by an absolute path"));
        }
        return result;
    }

    SignalWatch signals;
    const GwImage for_gw = gw_image_of(image);
    TemporaryImage file(image.per_track() ? for_gw.made : image.data, for_gw.suffix);
    if (signals.caught() != 0) return {ExitStatus::io_error, false, broken_off(signals.caught(), {}, shape, false)};
    if (file.path().empty())
        return {ExitStatus::io_error, false, say(N_("cannot write the temporary copy for gw: %1$s"), {file.error()})};

    GwTranscript transcript;
    auto take = [&](std::string_view line) {
        const GwLine classified = transcript.take(line);
        if (classified.writing) {
            if (events.writing) events.writing(*classified.writing);
        } else if (events.message) {
            events.message(line);
        }
    };
    // What gw starts and leaves behind comes to this program, to be seen ending and ended.
    const ReapsWhatChildrenLeave reaper;
    GwProcess gw(signals, take);
    if (const int error = gw.start(program, gw_write_arguments(drive, for_gw.format, verify, file.path())); error != 0)
        return decide_gw_result({}, {GwEnd::How::not_started, error}, request);

    gw.run_until_end_or_signal();
    // A signal broke the write off unless gw had ended before it came.
    const int broke_off = gw.ended() ? gw.signal_while_running() : signals.caught();
    if (broke_off != 0) {
        // The signal has gone on to gw: it has the grace time to end, then its group gets SIGTERM, then SIGKILL.
        gw.run_until_end(ChildClock::now() + kChildGrace);
        if (!gw.ended()) gw.end_left(broke_off);
    }
    gw.read_rest();
    gw.flush_output();
    // Whatever gw started and left running.
    gw.end_left(0);
    file.remove();

    const GwEnd end = gw.ended() ? end_of(gw.wait_status()) : GwEnd{GwEnd::How::killed, SIGKILL};
    // A gw that said it wrote the disk and ended with 0 is believed, whatever signal came.
    if (broke_off != 0 && !(end.how == GwEnd::How::exited && end.code == 0 && says_written(transcript))) {
        GwResult result{ExitStatus::io_error, false, broken_off(broke_off, transcript.last_track, shape, true)};
        result.verify_retries = transcript.verify_retries;
        result.tracks_written = tracks_before(transcript.last_track, shape);
        return result;
    }
    GwResult result = decide_gw_result(transcript, end, request);
    result.tracks_written =
        result.status == ExitStatus::written ? shape.tracks() : tracks_before(transcript.last_track, shape);
    return result;
}

}  // namespace velnosta::imager
