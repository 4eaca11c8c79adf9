// velnosta_bench: runs the real velnosta binary in a pseudo-terminal and
// prints one row a figure: the median of repeated runs, the target, and
// whether it is met. See bench/README.md for what each figure means.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The programs are measured from outside: a scene of small files is built in a temporary
// directory, programs start on a pseudo-terminal through PtyProcess or by posix_spawn, and times
// come from watching their output and their exit. One logged batch yields the command list and one
// menu run yields the first frame; baseline C programs are generated from these, so both must come
// before the measuring rounds. The rounds collect samples in vectors, which main reduces to
// medians or peaks and compares with fixed limits or with the baselines.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The difference is kept as a double, so fractions of a millisecond survive; it is negative if
// `to` is the earlier instant.
double milliseconds(Instant from, Instant to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

// Ends the process with status 2. std::exit does not unwind the stack, so a live PtyProcess in a
// caller is not destroyed, and the scene directory stays on disk because its removal comes at the
// end of main.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "velnosta_bench: %s\n", why.c_str());
    std::exit(2);
}

// Takes its own copy, so sorting does not disturb the caller's samples. An even count averages the
// two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4, middle is 2, and the result is (2 + 3) / 2
// = 2.5. An empty vector gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A file that cannot be opened gives an empty string and no error, so callers that need the
// contents have to check for themselves, as main does by counting the logged commands.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held. An existing symbolic link is followed, so the file it points to
// is the one rewritten.
void write_whole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) fail("cannot write " + path);
}

// A null-terminated array of pointers into `strings`, as exec and posix_spawn take them.
std::vector<char*> c_array(const std::vector<std::string>& strings) {
    // The pointers borrow the strings' own storage: `strings` must outlive the array and stay
    // unmodified until the exec or spawn call has used it. The const_cast is needed because those
    // calls take char* const[].
    std::vector<char*> array;
    for (const auto& text : strings) array.push_back(const_cast<char*>(text.c_str()));
    array.push_back(nullptr);
    return array;
}

// ---------------------------------------------------------------------------
// A process on the slave side of a fresh 80 x 25 pseudo-terminal.

class PtyProcess {
  public:
    // Forks, and in the child changes to `directory` and execs `argv` with `env`.
    PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& directory) {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        // Both arrays are built before the fork, so the child has nothing to allocate between fork
        // and exec, and the building is not part of the measured start-up.
        std::vector<char*> args = c_array(argv);
        std::vector<char*> envp = c_array(env);
        // Taken before the fork, so a start-up time counts fork, exec and loading as well as the
        // program's own work. The baselines started through this class carry the same cost.
        started_ = Clock::now();
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) fail(std::string("forkpty: ") + std::strerror(errno));
        if (pid_ == 0) {
            // The child leaves by _exit, which skips exit handlers and does not flush stdio
            // buffers copied from the parent. 126 and 127 tell a failed chdir from a failed exec,
            // and execve does not search PATH, so argv[0] has to be a path.
            if (chdir(directory.c_str()) != 0) _exit(126);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        // A pidfd becomes readable when the process ends, which lets one poll wait for output and
        // for the exit together. It is opened before the child is reaped, while the pid still
        // surely belongs to it.
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ < 0) fail(std::string("pidfd_open: ") + std::strerror(errno));
        // Non-blocking, so a read after a wake-up with nothing to fetch returns EAGAIN instead of
        // stalling the measurement. It also applies to send, which then cannot wait for room in
        // the terminal's buffer.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyProcess() {
        // A child that was not waited for is killed and reaped here, so no run leaves a process
        // behind to disturb the next. Until it is reaped its pid cannot be given to another
        // process, so the kill reaches the right one.
        if (!reaped_) {
            kill(pid_, SIGKILL);
            reap();
        }
        close(master_);
        close(pidfd_);
    }
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    pid_t pid() const { return pid_; }
    Instant started() const { return started_; }
    bool exited() const { return exited_; }
    Instant exit_time() const { return exit_time_; }

    // A short write counts as a failure, so a key sequence is delivered whole or the benchmark
    // ends.
    void send(const std::string& bytes) {
        if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write to pty");
    }

    struct Update {
        std::string bytes;
        Instant last_byte{};
    };

    // Reads until nothing has come for `quiet_ms` (or the process is gone and
    // its output drained). The update's time is that of the last byte seen.
    // `on_wake` runs at each wake-up (used to sample memory).
    Update read_until_quiet(int quiet_ms, const std::function<void()>& on_wake = {}) {
        return read_until_marker_or_quiet("", {}, quiet_ms, on_wake);
    }

    // Reads until `marker` has come (in bytes read since the call), the
    // process is gone, or nothing has come for `quiet_ms`.
    Update read_until(const std::string& marker, int quiet_ms, const std::function<void()>& on_wake = {}) {
        Update update;
        while (update.bytes.find(marker) == std::string::npos) {
            const Update more = read_until_marker_or_quiet(marker, update.bytes, quiet_ms, on_wake);
            update.bytes += more.bytes;
            if (more.bytes.empty() || exited_) break;
            update.last_byte = more.last_byte;
        }
        return update;
    }

    // Waits for the process to end; the time is when its exit was seen.
    Instant wait_for_exit() {
        // The output is drained until the exit, since a program blocked on a full terminal buffer
        // would not finish. That output is discarded. The returned time comes from the pidfd, so
        // the cost of reaping is not in it.
        drain_until_exit();
        reap();
        return exit_time_;
    }

    // The raw status from waitpid, to be taken apart with WIFEXITED and the like; it is 0 until
    // the process has been reaped.
    int status() const { return status_; }

  private:
    // Reads until nothing has come for `quiet_ms` or the process is gone;
    // returns at once where `marker` (unless "") then stands in what came
    // before and what it read.
    Update read_until_marker_or_quiet(const std::string& marker, const std::string& before, int quiet_ms,
                                      const std::function<void()>& on_wake) {
        Update update;
        for (;;) {
            if (!marker.empty() && (before + update.bytes).find(marker) != std::string::npos) return update;
            pollfd watched[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
            const int ready = poll(watched, exited_ ? 1 : 2, quiet_ms);
            const Instant now = Clock::now();
            if (on_wake && !exited_) on_wake();
            if (ready < 0) {
                if (errno == EINTR) continue;
                fail("poll");
            }
            if (ready == 0) return update;
            if (!exited_ && (watched[1].revents & POLLIN)) {
                exited_ = true;
                exit_time_ = now;
            }
            if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                const ssize_t got = ::read(master_, buffer, sizeof buffer);
                if (got > 0) {
                    update.bytes.append(buffer, static_cast<std::size_t>(got));
                    update.last_byte = now;
                    continue;
                }
                if (got < 0 && errno == EAGAIN) continue;
                if (!exited_) quiet_wait_for_exit();
                return update;
            }
            if (exited_) return update;
        }
    }

    void quiet_wait_for_exit() {
        pollfd watched{pidfd_, POLLIN, 0};
        // There is no timeout; a poll interrupted by a signal is started again.
        while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
        }
        exit_time_ = Clock::now();
        exited_ = true;
    }
    void drain_until_exit() {
        while (!exited_) read_until_quiet(1000);
    }
    // Collects the child and sets reaped_, which tells the destructor that the pid is no longer
    // its to kill.
    void reap() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        reaped_ = true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int pidfd_ = -1;
    Instant started_{};
    bool exited_ = false;
    bool reaped_ = false;
    Instant exit_time_{};
    int status_ = 0;
};

// VmHWM of a live process in KiB, or 0.
long peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // Skips the six characters of the label; strtol then passes over the blanks and stops at the
    // unit, so "VmHWM:  2048 kB" gives 2048. A process that has ended but is not yet reaped has no
    // such line and gives 0, so the value has to be read while the program runs.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// ---------------------------------------------------------------------------
// The scene: a temporary directory with the configuration, the drives, the
// images, a list file and a do-nothing imaging program.

struct Scene {
    // The working directory of the programs run on a terminal and of the shell loop, which is why
    // they can use bare file names such as BATCH.LST and commands.log.
    std::string directory;
    std::string stand_ins;
    std::vector<std::string> env;
};

// The generated floor programs have room for the same number of commands, and main's message names
// it too, so the three change together.
constexpr int kBatchFiles = 99;

// Two digits with a leading zero: 1 gives GAME01.HDM and 99 gives GAME99.HDM.
std::string batch_file_name(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "GAME%02d.HDM", k);
    return name;
}

Scene make_scene(const std::string& example_configuration) {
    char pattern[] = "/tmp/velnosta-bench-XXXXXX";
    if (!mkdtemp(pattern)) fail("mkdtemp");
    Scene scene;
    scene.directory = pattern;
    scene.stand_ins = scene.directory + "/bin";
    mkdir(scene.stand_ins.c_str(), 0755);
    // Key-wait on, which a batch of more files than drives needs: each of its
    // prompts is answered as soon as it shows. Drive check stays off.
    write_whole(scene.directory + "/VELNOSTA.CFG", read_whole(example_configuration) + "-kw=on\n");
    // Empty drive files, which take any image.
    write_whole(scene.directory + "/a.img", "");
    write_whole(scene.directory + "/b.img", "");
    write_whole(scene.directory + "/GAME.HDM", std::string(1024, '\0'));
    std::string list;
    for (int k = 1; k <= kBatchFiles; ++k) {
        write_whole(scene.directory + "/" + batch_file_name(k), std::string(16, '\0'));
        list += "*" + batch_file_name(k) + "\n";
    }
    write_whole(scene.directory + "/BATCH.LST", list);
    const char* path = std::getenv("PATH");
    scene.env = {"PATH=" + scene.stand_ins + ":" + (path ? path : "/usr/bin:/bin"), "TERM=xterm", "LANG=C.UTF-8",
                 "HOME=" + scene.directory,
                 "VELNOSTA_DRIVES=a:90=" + scene.directory + "/a.img,b:91=" + scene.directory + "/b.img"};
    return scene;
}

// The imaging program: does nothing, or logs its command line.
void install_zolka(const Scene& scene, bool logging) {
    const std::string zolka = scene.stand_ins + "/zolka";
    // The old entry has to go first. symlink fails on an existing name, and writing the logging
    // script through an existing link would overwrite /bin/true itself.
    unlink(zolka.c_str());
    if (logging) {
        // Appends one line a call, with the arguments joined by spaces, so the number of lines is
        // the number of commands run. The script needs the chmod that follows, since a newly
        // written file is not executable.
        write_whole(zolka, "#!/bin/sh\necho \"zolka $*\" >> \"" + scene.directory + "/commands.log\"\n");
        chmod(zolka.c_str(), 0755);
    } else if (symlink("/bin/true", zolka.c_str()) != 0) {
        fail("cannot link /bin/true as zolka");
    }
}

// Failure is just a warning, because the table has already been printed by then.
void remove_scene(const Scene& scene) {
    const std::string command = "rm -rf '" + scene.directory + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "velnosta_bench: could not remove %s\n", scene.directory.c_str());
}

// ---------------------------------------------------------------------------
// The C programs to compare against.

std::string c_bytes_literal(const std::string& bytes) {
    std::string text;
    char hex[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Decimal numbers need no escaping, so ESC, quotes and zero bytes in a captured frame pass
        // through unchanged: "A" followed by a newline becomes "65,10,". The cast keeps bytes
        // above 127 from turning negative, and the longest piece, "255,", fits the buffer.
        std::snprintf(hex, sizeof hex, "%u,", static_cast<unsigned char>(bytes[i]));
        text += hex;
        if (i % 24 == 23) text += "\n";
    }
    return text;
}

// Paths are put in single quotes for the shell; the compiler name is not, so it may carry options
// of its own.
void compile_c(const std::string& compiler, const std::string& source_path, const std::string& program_path) {
    const std::string command = compiler + " -O2 -o '" + program_path + "' '" + source_path + "'";
    if (std::system(command.c_str()) != 0) fail("cannot compile " + source_path + " with " + compiler);
}

// Writes the first frame's bytes with one write() and exits.
std::string build_frame_writer(const Scene& scene, const std::string& compiler, const std::string& frame) {
    // `frame` must not be empty, or the generated array would have no elements; menu_run makes
    // sure of that by failing when no menu appears.
    const std::string source = scene.directory + "/frame_writer.c";
    write_whole(source,
                "#include <unistd.h>\nstatic const unsigned char frame[] = {\n" + c_bytes_literal(frame) +
                    "};\nint main(void) { return write(1, frame, sizeof frame) == (long)sizeof frame ? 0 : 1; }\n");
    const std::string program = scene.directory + "/frame_writer";
    compile_c(compiler, source, program);
    return program;
}

// Raw mode; reads one byte, writes a few bytes back; 'q' ends it.
std::string build_echo(const Scene& scene, const std::string& compiler) {
    // "ready" is written after raw mode is set, so a caller that waits for it knows a lone key
    // will reach the program without Enter and will not be echoed. The answer is 7 bytes, ESC[5;3H
    // and an x, which stands for the smallest useful screen update.
    const std::string source = scene.directory + "/echo.c";
    write_whole(source,
                "#include <termios.h>\n#include <unistd.h>\n"
                "int main(void) {\n"
                "  struct termios t; tcgetattr(0, &t); cfmakeraw(&t); tcsetattr(0, TCSANOW, &t);\n"
                "  (void)!write(1, \"ready\", 5);\n"
                "  char c;\n"
                "  while (read(0, &c, 1) == 1 && c != 'q') { static const char r[] = \"\\033[5;3Hx\"; (void)!write(1, "
                "r, sizeof r - 1); }\n"
                "  return 0;\n}\n");
    const std::string program = scene.directory + "/echo";
    compile_c(compiler, source, program);
    return program;
}

// The end of the key-wait prompt before each write of a batch, as a UTF-8
// terminal shows it: a batch answers each prompt once this has come.
const std::string kPromptEnd = "(ESC\xE3\x81\xA7\xE7\xB5\x82\xE4\xBA\x86)";
// How long a batch waits for a prompt that does not show before it answers all the same.
constexpr int kPromptQuietMs = 100;

// Answers each prompt of a batch run as it shows, until the process ends.
void answer_prompts(PtyProcess& process, std::size_t* bytes = nullptr, const std::function<void()>& on_wake = {});

// What any front end owes the terminal around each command, and nothing
// else: one write (`per_command`: the screen's bytes and the colours and
// cursor given back), the original modes, the child in a process group of its
// own holding the terminal, then the terminal and raw mode taken back. It
// starts in raw mode, shows the screen, waits for a key and then runs the
// logged commands in the scene. Its variants write less, or nothing, or leave
// out the handoff too, to show what each part costs.
std::string build_batch_floor(const Scene& scene, const std::string& compiler, const std::string& name,
                              const std::string& frame, const std::string& per_command, bool handoff = true) {
    const std::string source = scene.directory + "/" + name + ".c";
    write_whole(source,
                "#include <signal.h>\n#include <spawn.h>\n#include <stdio.h>\n#include <string.h>\n"
                "#include <sys/wait.h>\n#include <termios.h>\n#include <unistd.h>\n"
                "extern char** environ;\n"
                "static const unsigned char screen[] = {\n" +
                    c_bytes_literal(frame) + "};\nstatic const unsigned char per_command[] = {\n" +
                    c_bytes_literal(per_command) + "0};\nstatic const size_t per_command_size = " +
                    std::to_string(per_command.size()) + ";\nstatic const int handoff = " + (handoff ? "1" : "0") +
                    ";\n"
                    "static const char prompt[] = \"" +
                    kPromptEnd +
                    "\";\n"
                    "static char commands[99][1024];\n"
                    "int main(void) {\n"
                    "  int count = 0;\n"
                    "  FILE* log = fopen(\"commands.log\", \"r\");\n"
                    "  if (!log) return 1;\n"
                    "  while (count < 99 && fgets(commands[count], sizeof commands[count], log)) {\n"
                    "    commands[count][strcspn(commands[count], \"\\n\")] = 0; ++count; }\n"
                    "  fclose(log);\n"
                    "  struct termios cooked, raw; tcgetattr(0, &cooked); raw = cooked;\n"
                    "  raw.c_iflag &= ~(tcflag_t)(BRKINT | ICRNL | INPCK | ISTRIP | IXON);\n"
                    "  raw.c_lflag &= ~(tcflag_t)(ECHO | ICANON | IEXTEN | ISIG);\n"
                    "  raw.c_cc[VMIN] = 1; raw.c_cc[VTIME] = 0;\n"
                    "  tcsetattr(0, TCSANOW, &raw);\n"
                    "  signal(SIGTTOU, SIG_IGN);\n"
                    "  (void)!write(1, screen, sizeof screen);\n"
                    "  char key; if (read(0, &key, 1) != 1) return 1;\n"
                    "  posix_spawnattr_t attributes; posix_spawnattr_init(&attributes);\n"
                    "  posix_spawnattr_setpgroup(&attributes, 0);\n"
                    "  if (handoff) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);\n"
                    "  for (int i = 0; i < count; ++i) {\n"
                    "    (void)!write(1, prompt, sizeof prompt - 1);\n"
                    "    if (read(0, &key, 1) != 1) return 1;\n"
                    "    if (per_command_size > 0) (void)!write(1, per_command, per_command_size);\n"
                    "    if (handoff) tcsetattr(0, TCSANOW, &cooked);\n"
                    "    char* argv[] = {\"sh\", \"-c\", commands[i], 0};\n"
                    "    pid_t child;\n"
                    "    if (posix_spawn(&child, \"/bin/sh\", 0, &attributes, argv, environ) != 0) return 1;\n"
                    "    if (handoff) tcsetpgrp(0, child);\n"
                    "    int status; while (waitpid(child, &status, 0) < 0) {}\n"
                    "    if (handoff) { tcsetpgrp(0, getpgrp()); tcsetattr(0, TCSANOW, &raw); }\n"
                    "  }\n"
                    "  tcsetattr(0, TCSANOW, &cooked);\n"
                    "  return 0;\n}\n");
    const std::string program = scene.directory + "/" + name;
    compile_c(compiler, source, program);
    return program;
}

// ---------------------------------------------------------------------------
// Measurements.

constexpr int kFirstFrameQuietMs = 150;  // start-up: generous
// Both limits are just how long silence has to last before an update counts as complete. Raising
// them slows the benchmark but does not add to the latencies, while a value too low could cut an
// update in two.
constexpr int kKeyQuietMs = 30;          // after a key

// One menu_run adds one start-up time, four cursor moves, two toggles, one preferences sum, four
// latencies, one ESC time and one memory peak. first_frame is kept from the first run alone.
struct MenuSamples {
    std::vector<double> first_frame_ms;
    std::vector<double> cursor_bytes;
    std::vector<double> toggle_bytes;
    std::vector<double> preferences_bytes;
    std::vector<double> key_latency_ms;
    std::vector<double> escape_ms;
    std::vector<double> menu_peak_kib;
    std::string first_frame;
};

// Plays one fixed session and appends its figures to `samples`. The steps depend on each other:
// each key is sent after the previous update has gone quiet, and the moves and toggles come in
// pairs that bring the menu back to where it was.
void menu_run(const std::string& velnosta, const Scene& scene, MenuSamples& samples) {
    PtyProcess process({velnosta, "GAME.HDM"}, scene.env, scene.directory);
    const auto frame = process.read_until_quiet(kFirstFrameQuietMs);
    // A program that exits at once, for instance with an error message, also produces bytes, so
    // both conditions are needed to accept the output as a menu.
    if (frame.bytes.empty() || process.exited()) fail("velnosta showed no menu (is the scene right?)");
    samples.first_frame_ms.push_back(milliseconds(process.started(), frame.last_byte));
    if (samples.first_frame.empty()) samples.first_frame = frame.bytes;

    // Sends one key and returns the size of the update and the time to its last byte. A key
    // without any answer ends the benchmark, since last_byte would then hold no real time.
    auto key = [&](const std::string& bytes) {
        const Instant sent = Clock::now();
        process.send(bytes);
        auto update = process.read_until_quiet(kKeyQuietMs);
        if (update.bytes.empty()) fail("no update after a key");
        return std::pair{update.bytes.size(), milliseconds(sent, update.last_byte)};
    };
    // Down to b: and back up to a:, twice.
    for (int i = 0; i < 2; ++i)
        for (const char* move : {"\x1B[B", "\x1B[A"}) {
            const auto [bytes, latency] = key(move);
            samples.cursor_bytes.push_back(static_cast<double>(bytes));
            samples.key_latency_ms.push_back(latency);
        }
    // Option v on and off again.
    for (int i = 0; i < 2; ++i) samples.toggle_bytes.push_back(static_cast<double>(key("v").first));
    // The preferences panel: right key opens it, Enter closes it.
    const auto opened = key("\x1B[C").first;
    const auto closed = key("\r").first;
    // Opening and closing are added into one sample, which is why the target in the table is twice
    // the panel's region.
    samples.preferences_bytes.push_back(static_cast<double>(opened + closed));

    // Has to be read before ESC is sent, because the figure disappears with the process. It then
    // covers start-up, the moves, the toggles and the panel.
    samples.menu_peak_kib.push_back(static_cast<double>(peak_resident_kib(process.pid())));

    const Instant sent = Clock::now();
    process.send("\x1B");
    // ESC is timed to the end of the process, so any wait to tell a lone ESC from the start of an
    // arrow key's sequence is part of the figure.
    const Instant ended = process.wait_for_exit();
    samples.escape_ms.push_back(milliseconds(sent, ended));
}

// Measured like the menu's first frame, from before the fork to the last byte, so the quotient of
// the two leaves out nothing on either side.
double frame_writer_run(const std::string& program, const Scene& scene) {
    PtyProcess process({program}, scene.env, scene.directory);
    const auto frame = process.read_until_quiet(kFirstFrameQuietMs);
    process.wait_for_exit();
    return milliseconds(process.started(), frame.last_byte);
}

std::vector<double> echo_run(const std::string& program, const Scene& scene, int count) {
    PtyProcess process({program}, scene.env, scene.directory);
    // Keys sent before raw mode is on would be held until a newline, so the run waits for the
    // program's greeting.
    process.read_until_quiet(kFirstFrameQuietMs);  // "ready"
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        const Instant sent = Clock::now();
        // Any byte other than q gets an answer. The time includes the terminal and the wake-ups of
        // both processes, which is the part of key latency that no program can avoid.
        process.send("x");
        const auto update = process.read_until_quiet(kKeyQuietMs);
        latencies.push_back(milliseconds(sent, update.last_byte));
    }
    process.send("q");
    process.wait_for_exit();
    return latencies;
}

struct BatchSample {
    double wall_ms = 0;
    long peak_kib = 0;
    std::size_t bytes = 0;
};

BatchSample batch_run(const std::string& velnosta, const Scene& scene) {
    PtyProcess process({velnosta, "BATCH.LST"}, scene.env, scene.directory);
    process.read_until_quiet(kFirstFrameQuietMs);
    process.send(" ");  // marks a:, moves to b:
    process.read_until_quiet(kKeyQuietMs);
    process.send(" ");  // marks b:
    process.read_until_quiet(kKeyQuietMs);
    BatchSample sample;
    long peak = 0;
    const Instant sent = Clock::now();
    Instant sampled = sent;
    // VmHWM only grows: sampled every 5 ms, so reading /proc disturbs the run little.
    auto sample_memory = [&] {
        const Instant now = Clock::now();
        if (now - sampled < std::chrono::milliseconds(5)) return;
        sampled = now;
        peak = std::max(peak, peak_resident_kib(process.pid()));
    };
    process.send("\r");
    answer_prompts(process, &sample.bytes, sample_memory);
    sample.wall_ms = milliseconds(sent, process.wait_for_exit());
    sample.peak_kib = peak;
    return sample;
}

void answer_prompts(PtyProcess& process, std::size_t* bytes, const std::function<void()>& on_wake) {
    while (!process.exited()) {
        const auto update = process.read_until(kPromptEnd, kPromptQuietMs, on_wake);
        if (bytes != nullptr) *bytes += update.bytes.size();
        if (!process.exited()) process.send(" ");
    }
}

// Enter to the program's exit, as for a batch.
double batch_floor_run(const std::string& program, const Scene& scene) {
    PtyProcess process({program}, scene.env, scene.directory);
    process.read_until_quiet(kFirstFrameQuietMs);
    const Instant sent = Clock::now();
    process.send("\r");
    answer_prompts(process);
    return milliseconds(sent, process.wait_for_exit());
}

// The same commands, each through /bin/sh -c, one after another.
double shell_loop_run(const std::vector<std::string>& commands, const Scene& scene) {
    // Runs without a terminal: input and output are on /dev/null, and the commands start in the
    // scene so that relative names resolve. Preparing the actions stays outside the timed part.
    std::vector<char*> envp = c_array(scene.env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, scene.directory.c_str());
    const Instant start = Clock::now();
    for (const auto& command : commands) {
        char shell[] = "sh";
        char dash_c[] = "-c";
        char* argv[] = {shell, dash_c, const_cast<char*>(command.c_str()), nullptr};
        pid_t child = 0;
        // posix_spawn returns its error number instead of setting errno. The wait below finishes
        // one command before the next starts, as in a batch; the command's own exit status is not
        // looked at.
        if (posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, envp.data()) != 0) fail("posix_spawn /bin/sh");
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    const Instant end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return milliseconds(start, end);
}

// ---------------------------------------------------------------------------
// The host imaging program: a 2HD image written and verified on a loop device
// of 1024-byte sectors, against dd and a cmp that reads past the cache.

constexpr std::size_t k2hdBytes = 77 * 2 * 8 * 1024;

// An empty `reason` means the device is ready; main tests that before it uses the other fields or
// reads the imaging samples.
struct ImagingScene {
    std::string image;
    std::string device;
    int hold = -1;       // keeps the device bound while the benchmark runs
    std::string reason;  // why there are no imaging rows, when there are none
};

// The device is detached at once but stays while `hold` is open (the kernel's
// autoclear), so it goes away however the benchmark ends.
ImagingScene make_imaging_scene(const Scene& scene) {
    ImagingScene imaging;
    if (geteuid() != 0) {
        imaging.reason = "a loop device needs root";
        return imaging;
    }
    imaging.image = scene.directory + "/IMAGE.HDM";
    std::string image(k2hdBytes, '\0');
    // The second term makes neighbouring sectors differ. 1024 * 131 is a multiple of 256, so
    // without it each sector would be the same: byte 0 is 0, and byte 1024 is (134144 + 1) & 0xFF
    // = 1. Data written to the wrong neighbouring sector would thus not compare equal.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131 + i / 1024) & 0xFF);
    write_whole(imaging.image, image);
    const std::string disk = scene.directory + "/disk.img";
    write_whole(disk, std::string(k2hdBytes, '\0'));
    // losetup prints the name of the device it picked, followed by a newline that is stripped
    // below. If it fails it prints nothing to the pipe, and the empty name becomes a reason to
    // skip the rows, not an error.
    if (FILE* pipe = popen(("losetup --show -f --sector-size 1024 '" + disk + "' 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe)) imaging.device = line;
        pclose(pipe);
    }
    while (!imaging.device.empty() && imaging.device.back() == '\n') imaging.device.pop_back();
    if (imaging.device.empty()) {
        imaging.reason = "losetup could not make a loop device";
        return imaging;
    }
    // Opened before the detach, since a device that nobody has open would be released at once.
    // O_CLOEXEC keeps the programs started later from inheriting the descriptor and holding the
    // device themselves.
    imaging.hold = open(imaging.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (std::system(("losetup -d " + imaging.device).c_str()) != 0 || imaging.hold < 0)
        fail("cannot hold " + imaging.device + " for the run");
    return imaging;
}

struct ImagingSample {
    double wall_ms = 0;
    long peak_kib = 0;
};

// Runs `argv` with stdout and stderr on /dev/null and waits; fails unless it exits 0.
ImagingSample timed_run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args = c_array(argv);
    std::vector<char*> envp = c_array(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Instant start = Clock::now();
    pid_t child = 0;
    // The program is started by path, without a search of PATH. Start and end enclose the
    // process's whole life, including its loading.
    if (posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data()) != 0) fail("cannot run " + argv[0]);
    int status = 0;
    rusage usage{};
    // wait4 returns the resource usage along with the status. On Linux ru_maxrss is in KiB, the
    // same unit that peak_resident_kib gives, so main can divide both by 1024 for MiB.
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const Instant end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    // A failed run would give a misleadingly short time, so it ends the benchmark and does not
    // enter the median.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed (status " + std::to_string(status) + ")");
    return {milliseconds(start, end), usage.ru_maxrss};
}

ImagingSample imager_run(const std::string& zolka, const ImagingScene& imaging, const Scene& scene) {
    // The scene's drive list is dropped before the new one is added, because two entries of one
    // name would leave it open which of them counts. Here a: is the loop device in place of a.img.
    std::vector<std::string> env;
    for (const auto& entry : scene.env)
        if (entry.rfind("VELNOSTA_DRIVES=", 0) != 0) env.push_back(entry);
    env.push_back("VELNOSTA_DRIVES=a:90=" + imaging.device);
    return timed_run({zolka, "/fd", "/v", imaging.image, "a:"}, env);
}

// The same bytes by hand, then a direct read compared with cmp: `durably`, dd
// writes each 8 KiB (one 2HD track) past the page cache and through to the
// disk before the next, as the imaging program writes each track past the
// cache and flushes it so that it can tell how much of a broken-off write the
// disk holds; otherwise dd flushes once at the end.
ImagingSample dd_run(const ImagingScene& imaging, const Scene& scene, bool durably) {
    const std::string image = "'" + imaging.image + "'";
    return timed_run({"/bin/sh", "-c",
                      "dd if=" + image + " of=" + imaging.device + " bs=8k " +
                          (durably ? "oflag=direct,dsync" : "conv=fsync") + " status=none && dd if=" + imaging.device +
                          " bs=8k count=154 iflag=direct status=none | cmp -s - " + image},
                     scene.env);
}

// ---------------------------------------------------------------------------
// The table.

struct Row {
    std::string figure;
    std::string value;
    std::string target;
    std::string met;  // "yes", "NO", or "-" for a figure without a target
};

std::string met(bool yes) { return yes ? "yes" : "NO"; }

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void print_table(const std::vector<Row>& rows) {
    std::printf("| figure | median | target | met |\n|---|---|---|---|\n");
    for (const auto& row : rows)
        std::printf("| %s | %s | %s | %s |\n", row.figure.c_str(), row.value.c_str(), row.target.c_str(),
                    row.met.c_str());
}

struct Options {
    std::string velnosta = VELNOSTA_BINARY;
    std::string imager = VELNOSTA_IMAGER_BINARY;
    std::string configuration = VELNOSTA_EXAMPLE_CONFIGURATION;
    std::string compiler = "cc";
    // An odd count makes the median of a once-a-run figure a value that was really measured, the
    // 11th of 21 when sorted.
    int runs = 21;
    bool keep = false;
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Captures `i` by reference and moves it on, so the loop does not take the value for
        // another option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(argument + " needs a value");
            return argv[++i];
        };
        // Text that is not a number becomes 0 and is raised to 1. At least one run is required,
        // because main divides by medians and takes the largest element of sample vectors that
        // must not be empty.
        if (argument == "--runs")
            options.runs = std::max(1, std::atoi(value().c_str()));
        else if (argument == "--velnosta")
            options.velnosta = value();
        else if (argument == "--imager")
            options.imager = value();
        else if (argument == "--config")
            options.configuration = value();
        else if (argument == "--cc")
            options.compiler = value();
        else if (argument == "--keep")
            options.keep = true;
        else {
            std::fprintf(stderr,
                         "use: velnosta_bench [--runs N] [--velnosta PATH] [--imager PATH] [--config VELNOSTA.CFG] "
                         "[--cc COMPILER] "
                         "[--keep]\n");
            // The usage text serves both --help, which exits with 0, and an unknown argument,
            // which exits with 2.
            std::exit(argument == "--help" ? 0 : 2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    Scene scene = make_scene(options.configuration);

    // The commands the batch runs, as velnosta composes them.
    install_zolka(scene, true);
    batch_run(options.velnosta, scene);
    std::vector<std::string> commands;
    {
        std::istringstream log(read_whole(scene.directory + "/commands.log"));
        for (std::string line; std::getline(log, line);) commands.push_back(line);
    }
    if (commands.size() != kBatchFiles) fail("the batch ran " + std::to_string(commands.size()) + " commands, not 99");
    install_zolka(scene, false);

    // The menu, with the first frame captured once for the C program.
    MenuSamples menu;
    menu_run(options.velnosta, scene, menu);
    const std::string frame_writer = build_frame_writer(scene, options.compiler, menu.first_frame);
    const std::string echo = build_echo(scene, options.compiler);
    // The colours and cursor given back, and the cursor put where the status line would be.
    const std::string give_back = "\x1B[14;1H\x1B[0m\x1B[?25h";
    const std::string floors[] = {
        build_batch_floor(scene, options.compiler, "batch_floor", menu.first_frame, menu.first_frame + give_back),
        build_batch_floor(scene, options.compiler, "batch_floor_least", menu.first_frame, give_back),
        build_batch_floor(scene, options.compiler, "batch_floor_silent", menu.first_frame, ""),
        build_batch_floor(scene, options.compiler, "batch_floor_bare", menu.first_frame, "", false),
    };
    menu = MenuSamples{};

    // The imaging program runs under the name zolka, from the links beside it.
    const std::string zolka = options.imager.substr(0, options.imager.rfind('/') + 1) + "zolka";
    const ImagingScene imaging = make_imaging_scene(scene);
    std::vector<double> imager_ms, dd_ms, dd_once_ms, imager_peak_kib;

    std::vector<double> writer_ms, echo_ms, batch_ms, loop_ms, batch_peak_kib;
    std::vector<double> floor_ms[std::size(floors)];
    for (int run = 0; run < options.runs; ++run) {
        menu_run(options.velnosta, scene, menu);
        writer_ms.push_back(frame_writer_run(frame_writer, scene));
        for (double latency : echo_run(echo, scene, 4)) echo_ms.push_back(latency);
        // Whatever runs just after a batch runs faster on some machines, so the
        // batch, the floors and the loop take turns at each place in the round.
        std::vector<std::function<void()>> batches = {
            [&] {
                const BatchSample batch = batch_run(options.velnosta, scene);
                batch_ms.push_back(batch.wall_ms);
                batch_peak_kib.push_back(static_cast<double>(batch.peak_kib));
            },
            [&] { loop_ms.push_back(shell_loop_run(commands, scene)); },
        };
        for (std::size_t f = 0; f < std::size(floors); ++f)
            batches.emplace_back([&, f] { floor_ms[f].push_back(batch_floor_run(floors[f], scene)); });
        for (std::size_t i = 0; i < batches.size(); ++i) batches[(i + std::size_t(run)) % batches.size()]();
        if (imaging.reason.empty()) {
            // The two writes of the same bytes to the same device take turns going first.
            std::function<void()> writes[] = {
                [&] {
                    const ImagingSample sample = imager_run(zolka, imaging, scene);
                    imager_ms.push_back(sample.wall_ms);
                    imager_peak_kib.push_back(static_cast<double>(sample.peak_kib));
                },
                [&] { dd_ms.push_back(dd_run(imaging, scene, true).wall_ms); },
                [&] { dd_once_ms.push_back(dd_run(imaging, scene, false).wall_ms); },
            };
            for (std::size_t i = 0; i < std::size(writes); ++i) writes[(i + std::size_t(run)) % std::size(writes)]();
        }
    }

    const double first_frame_ratio = median(menu.first_frame_ms) / median(writer_ms);
    const double cursor_bytes = median(menu.cursor_bytes);
    const double toggle_bytes = median(menu.toggle_bytes);
    const double preferences_bytes = median(menu.preferences_bytes);
    // The panel's region: columns 31 to 79 of rows 4 to 13, one byte a cell.
    constexpr double kPanelRegionBytes = 49 * 10;
    const double key_latency = median(menu.key_latency_ms);
    const double round_trip = median(echo_ms);
    const double escape = median(menu.escape_ms);
    const double batch_ratio = median(batch_ms) / median(floor_ms[0]);
    const double batch_loop_ratio = median(batch_ms) / median(loop_ms);
    const double menu_peak_mib = *std::max_element(menu.menu_peak_kib.begin(), menu.menu_peak_kib.end()) / 1024;
    const double batch_peak_mib = *std::max_element(batch_peak_kib.begin(), batch_peak_kib.end()) / 1024;

    // A floor program's batch against the same shell loop; it has no target.
    auto floor_row = [&](const char* figure, const std::vector<double>& ms) {
        return Row{figure,
                   fixed(median(ms) / median(loop_ms), 3) + " (" + fixed(median(ms), 1) + " ms vs " +
                       fixed(median(loop_ms), 1) + " ms)",
                   "none", "-"};
    };

    auto imaging_write_row = [&] {
        if (!imaging.reason.empty())
            return Row{"2HD write and verify, loop device", "skipped: " + imaging.reason, "<= 1.2", "-"};
        const double ratio = median(imager_ms) / median(dd_ms);
        return Row{"2HD write and verify, loop device",
                   fixed(ratio, 2) + " (" + fixed(median(imager_ms), 1) +
                       " ms vs dd a track at a time past the cache and cmp " + fixed(median(dd_ms), 1) + " ms)",
                   "<= 1.2", met(ratio <= 1.2)};
    };
    auto imaging_once_row = [&] {
        if (!imaging.reason.empty())
            return Row{"2HD write and verify, against one flush", "skipped: " + imaging.reason, "none", "-"};
        return Row{"2HD write and verify, against one flush",
                   fixed(median(imager_ms) / median(dd_once_ms), 2) + " (" + fixed(median(imager_ms), 1) +
                       " ms vs dd with one fsync and cmp " + fixed(median(dd_once_ms), 1) + " ms)",
                   "none", "-"};
    };
    auto imaging_memory_row = [&] {
        if (!imaging.reason.empty())
            return Row{"memory, imaging program", "skipped: " + imaging.reason, "<= 8 MiB", "-"};
        const double peak_mib = *std::max_element(imager_peak_kib.begin(), imager_peak_kib.end()) / 1024;
        return Row{"memory, imaging program", fixed(peak_mib, 2) + " MiB", "<= 8 MiB", met(peak_mib <= 8)};
    };

    std::printf("velnosta_bench: %d runs, medians (memory: the largest peak seen)\n\n", options.runs);
    print_table({
        {"first frame",
         fixed(first_frame_ratio, 2) + " (" + fixed(median(menu.first_frame_ms), 2) + " ms vs " +
             fixed(median(writer_ms), 2) + " ms)",
         "<= 1.3", met(first_frame_ratio <= 1.3)},
        {"bytes per cursor move", fixed(cursor_bytes, 0), "<= 100", met(cursor_bytes <= 100)},
        {"bytes per option toggle", fixed(toggle_bytes, 0), "<= 40", met(toggle_bytes <= 40)},
        {"preferences open and close", fixed(preferences_bytes, 0) + " (region " + fixed(kPanelRegionBytes, 0) + ")",
         "<= " + fixed(2 * kPanelRegionBytes, 0), met(preferences_bytes <= 2 * kPanelRegionBytes)},
        {"key latency", fixed(key_latency, 3) + " ms (round trip " + fixed(round_trip, 3) + " ms)",
         "<= " + fixed(round_trip + 1, 3) + " ms", met(key_latency <= round_trip + 1)},
        {"ESC latency", fixed(escape, 1) + " ms", "<= 50 ms", met(escape <= 50)},
        {"batch overhead",
         fixed(batch_ratio, 3) + " (" + fixed(median(batch_ms), 1) + " ms vs floor " + fixed(median(floor_ms[0]), 1) +
             " ms)",
         "<= 1.10", met(batch_ratio <= 1.10)},
        {"batch against the shell loop",
         fixed(batch_loop_ratio, 3) + " (" + fixed(median(batch_ms), 1) + " ms vs " + fixed(median(loop_ms), 1) +
             " ms)",
         "none", "-"},
        floor_row("batch floor", floor_ms[0]),
        floor_row("batch floor, 17-byte write", floor_ms[1]),
        floor_row("batch floor, no write", floor_ms[2]),
        floor_row("batch floor, no write, no handoff", floor_ms[3]),
        {"memory, menu", fixed(menu_peak_mib, 2) + " MiB", "<= 4 MiB", met(menu_peak_mib <= 4)},
        {"memory, batch", fixed(batch_peak_mib, 2) + " MiB", "<= 4 MiB", met(batch_peak_mib <= 4)},
        imaging_write_row(),
        imaging_once_row(),
        imaging_memory_row(),
    });

    if (options.keep)
        std::printf("\nscene kept in %s\n", scene.directory.c_str());
    else
        remove_scene(scene);
    if (imaging.hold >= 0) close(imaging.hold);
    return 0;
}
