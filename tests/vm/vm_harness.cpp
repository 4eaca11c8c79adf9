/*
 * Boots guests in QEMU to run test steps against emulated disks, and gathers what they report.
 * run_boots packs an initramfs for each boot, starts QEMU on it, then polls until the guests have
 * powered off or used up their time. The init script in the initramfs and the parser of the serial
 * console log share one line format: mark word, step, key, value. The script and the QEMU
 * arguments number the drives separately, so both must walk boot.disks in the same order. Callers
 * read the outcome through BootResult's lookups, and can ask beforehand what the host lacks.
 */
#include "vm/vm_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/disk_images.h"
#include "tools/shell_word.h"

namespace velnosta::vm {

namespace {

namespace fs = std::filesystem;
using testing::on_path;
using testing::read_file;
using testing::run_program;

// The word that starts every line the guest reports: the console mixes the
// firmware's escape sequences into lines, so lines are searched for it.
constexpr std::string_view kMark = "velnosta-vm: ";

const char* const kQemu = "qemu-system-x86_64";

// The output of a command run through /bin/sh; nullopt when it failed.
std::optional<std::string> output_of(const std::string& command, const std::string& log) {
    if (run_program({"/bin/sh", "-c", command}, log) != 0) return std::nullopt;
    return read_file(log);
}

// Trailing line ends go first, or rfind would stop at the final newline and give an empty string:
// "a\nb\n" gives "b". Text without a newline comes back whole.
std::string last_line_of(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
    const std::size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// ---- The initramfs -------------------------------------------------------------

// Copies `from` to `root`/`to`, the file's bytes (not a link) and its mode.
void copy_into(const std::string& root, const std::string& from, const std::string& to) {
    // relative_path drops the leading slash. Joining an absolute path would replace root
    // altogether, and the copy would land on the host's own "/bin/busybox" instead of under the
    // staging folder.
    const fs::path target = fs::path(root) / fs::path(to).relative_path();
    fs::create_directories(target.parent_path());
    fs::copy_file(from, target, fs::copy_options::overwrite_existing);
}

// The shared libraries a dynamically linked program loads, as ldd names them.
std::vector<std::string> libraries_of(const std::string& program, const std::string& log) {
    std::vector<std::string> found;
    // ldd fails on a statically linked program; "|| true" turns that into output without matches,
    // so such a program simply has no libraries.
    const auto listed = output_of("ldd " + shell_word(program) + " 2>/dev/null || true", log);
    if (!listed) return found;
    // Captures the absolute path in front of a load address. "libc.so.6 => /lib/libc.so.6
    // (0x7f00)" gives "/lib/libc.so.6", and the loader's line, which has no arrow, gives its path
    // too. The vdso line has no slash and is passed over.
    static const std::regex library(R"((?:=>\s*)?(/[^\s]+)\s+\(0x)");
    for (std::sregex_iterator match(listed->begin(), listed->end(), library), end; match != end; ++match)
        found.push_back((*match)[1]);
    return found;
}

// The init's start: the file systems, the modules, and the two helpers that
// find a drive's device. MARK is kMark.
constexpr std::string_view kInitStart = R"(#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox --install -s /bin
export PATH=/bin
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Kernel messages would break into the lines reported.
dmesg -n 1
# A user without privileges, for the steps that run as one (su nobody).
mkdir -p /etc
printf 'root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n' > /etc/passwd
printf 'root:x:0:\nnogroup:x:65534:\n' > /etc/group
report() { key=$1; shift; echo "MARK$step $key $*"; }
mark() { echo "MARK- mark $*"; }
mark init
for module in $(cat /load-order); do
    insmod /modules/$module.ko || mark "insmod $module failed"
done
mark modules loaded
# The device of the disk at a SCSI target, once the driver has named it.
scsi_disk() {
    tries=0
    while [ $tries -lt 300 ]; do
        for block in /sys/bus/scsi/devices/*:0:$1:0/block/*; do
            [ -b /dev/${block##*/} ] && { echo /dev/${block##*/}; return 0; }
        done
        sleep 0.1
        tries=$((tries + 1))
    done
    return 1
}
floppy_drive() {
    tries=0
    while [ $tries -lt 300 ] && [ ! -b /dev/fd$1 ]; do sleep 0.1; tries=$((tries + 1)); done
    [ -b /dev/fd$1 ] && echo /dev/fd$1
}
)";

// Writes the guest's /init: the fixed start, one DISKn variable for each disk, the steps in order,
// then the power-off. It all runs in one shell, so variables a step sets are still there for later
// steps, and a step that calls exit ends init itself.
std::string init_script(const Boot& boot) {
    std::string start(kInitStart);
    // Searching again from the same place ends because kMark is lower case and so holds no "MARK".
    // The steps are appended afterwards, so their text is left as written.
    for (std::size_t at = start.find("MARK"); at != std::string::npos; at = start.find("MARK", at))
        start.replace(at, 4, kMark);
    std::ostringstream script;
    script << start;
    // Floppies and SCSI disks count separately, as in qemu_arguments, while DISKn follows the
    // position in boot.disks. Disks of SCSI, floppy, SCSI give DISK0 at target 0, DISK1 at floppy
    // drive 0 and DISK2 at target 1.
    int floppies = 0;
    int targets = 0;
    for (std::size_t k = 0; k < boot.disks.size(); ++k) {
        const bool floppy = boot.disks[k].bus == Bus::floppy;
        const int unit = floppy ? floppies++ : targets++;
        // The assignment takes the helper's exit status, so a drive that doesn't appear is marked
        // on the console and the script goes on with that variable empty.
        script << "DISK" << k << "=$(" << (floppy ? "floppy_drive " : "scsi_disk ") << unit << ") || mark \"no "
               << (floppy ? "floppy drive " : "SCSI disk at target ") << unit << "\"\n";
    }
    script << "mark disks found\n"
              "cd /images\n";
    // The begin marker comes first so that a hang leaves the step's name as the last marker.
    // "step" is what report() puts in front of its lines. "report done" follows whatever status
    // the script ended with: it tells that the end was reached, not that the commands succeeded.
    for (const Step& step : boot.steps)
        script << "mark begin " << step.name << "\nDISK=$DISK" << step.disk << "\nstep=" << step.name << "\n"
               << step.script << "\nreport done\n";
    // run_boots compares the last marker with this one to tell a full run from an early power-off,
    // so nothing may be marked after it.
    script << "mark done\n"
              "poweroff -f\n";
    return script.str();
}

// Makes the boot's initramfs at `archive` from a staging folder in `dir`; empty, or what failed.
std::string make_initramfs(const Kit& kit, const Boot& boot, const std::string& dir, const std::string& archive) {
    const std::string root = dir + "/root";
    const std::string log = dir + "/initramfs.log";
    // Files left from an earlier run would be packed too, and create_symlink fails on a name that
    // exists.
    fs::remove_all(root);
    for (const char* folder : {"bin", "dev", "proc", "sys", "tmp", "images", "modules"})
        fs::create_directories(root + "/" + folder);
    copy_into(root, kit.busybox, "/bin/busybox");
    // Programs share libraries; the set has each path copied once. They keep their host paths in
    // the guest, where the dynamic loader looks for them.
    std::set<std::string> libraries;
    for (const std::string& library : libraries_of(kit.busybox, log)) libraries.insert(library);
    for (const GuestProgram& program : kit.programs) {
        copy_into(root, program.host_path, "/bin/" + program.name);
        // The link's target is a bare name, so it resolves inside the guest's /bin and not to a
        // host path.
        for (const std::string& link : program.links) fs::create_symlink(program.name, root + "/bin/" + link);
        for (const std::string& library : libraries_of(program.host_path, log)) libraries.insert(library);
    }
    for (const std::string& library : libraries) copy_into(root, library, library);
    copy_into(root, kit.kernel_dir + "/load-order", "/load-order");
    for (const auto& entry : fs::directory_iterator(kit.kernel_dir + "/modules"))
        copy_into(root, entry.path(), "/modules/" + entry.path().filename().string());
    for (const auto& [host, guest] : boot.images) copy_into(root, host, "/images/" + guest);
    {
        // The inner block closes the stream, so the whole script is on disk before cpio reads it.
        std::ofstream init(root + "/init");
        init << init_script(boot);
    }
    // The kernel executes /init, so it needs the execute bit that a newly written file lacks.
    fs::permissions(root + "/init", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Every user of the guest may read and run its files, whatever the umask here.
    if (!output_of("cd " + shell_word(root) + " && chmod -R a+rX . && find . | cpio -o -H newc --quiet > " +
                       shell_word(archive),
                   log))
        return "cpio failed: " + last_line_of(read_file(log));
    // The archive now holds everything. When cpio fails, the return above leaves the staging
    // folder in place.
    fs::remove_all(root);
    return {};
}

// ---- QEMU ------------------------------------------------------------------------

std::vector<std::string> qemu_arguments(const Kit& kit, const Boot& boot, const std::string& initramfs,
                                        const std::string& console) {
    // The guest's console goes to ttyS0 and from there to the file that read_reports parses.
    // "panic=-1" reboots at once on a kernel panic and "-no-reboot" turns that reboot into QEMU's
    // exit, so a panic ends the boot without waiting for the bound.
    std::vector<std::string> arguments = {kQemu,      "-accel",
                                          "tcg",      "-cpu",
                                          "max",      "-m",
                                          "256M",     "-smp",
                                          "1",        "-no-reboot",
                                          "-display", "none",
                                          "-vga",     "none",
                                          "-monitor", "none",
                                          "-nic",     "none",
                                          "-serial",  "file:" + console,
                                          "-kernel",  kit.kernel_dir + "/vmlinuz",
                                          "-initrd",  initramfs,
                                          "-append",  "console=ttyS0 quiet panic=-1"};
    // QEMU reads a comma in a -drive value as the next option's start; doubled, it is one comma.
    const auto escaped = [](const std::string& path) {
        std::string out;
        for (char c : path) out += c == ',' ? std::string(",,") : std::string(1, c);
        return out;
    };
    // What the drive holds: the disk file, through blkdebug's rules where it
    // has some, or a disk that keeps nothing.
    const auto medium = [&](const Disk& disk) {
        const std::string read_only = disk.read_only ? ",readonly=on" : "";
        // A disk that keeps nothing takes precedence over a file. With neither, the drive is given
        // no medium.
        if (disk.keeps_nothing_bytes > 0)
            return ",driver=null-co,size=" + std::to_string(disk.keeps_nothing_bytes) + ",read-zeroes=on" + read_only;
        if (disk.file.empty()) return std::string();
        // The form is blkdebug:RULES:IMAGE, the rules file ending at the first colon after the
        // prefix.
        const std::string file = disk.failing_by.empty() ? disk.file : "blkdebug:" + disk.failing_by + ":" + disk.file;
        return ",format=raw,file=" + escaped(file) + read_only;
    };
    int floppies = 0;
    int targets = 0;
    for (const Disk& disk : boot.disks) {
        if (disk.bus == Bus::floppy) {
            arguments.insert(arguments.end(),
                             {"-drive", "if=floppy,index=" + std::to_string(floppies++) + medium(disk)});
            continue;
        }
        // The controller is added once, ahead of the first disk, since each scsi-hd names its bus
        // "scsi.0". A boot with floppies alone gets no controller.
        if (targets == 0) arguments.insert(arguments.end(), {"-device", "virtio-scsi-pci,id=scsi"});
        const std::string id = "disk" + std::to_string(targets);
        const std::string bytes = std::to_string(disk.sector_bytes);
        arguments.insert(arguments.end(), {"-drive", "if=none,id=" + id + medium(disk), "-device",
                                           "scsi-hd,bus=scsi.0,scsi-id=" + std::to_string(targets) +
                                               ",lun=0,drive=" + id + ",removable=" + (disk.removable ? "on" : "off") +
                                               ",logical_block_size=" + bytes + ",physical_block_size=" + bytes});
        ++targets;
    }
    return arguments;
}

// A QEMU process that is killed when this object goes, and when this process dies.
class Qemu {
  public:
    // argv is built before the fork because allocating memory in the child is not
    // async-signal-safe. Its pointers borrow from arguments, which outlive the exec. The parent
    // returns at once, also when fork fails and pid_ is -1.
    Qemu(const std::vector<std::string>& arguments, const std::string& log) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ != 0) return;
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid shows that case.
        if (getppid() != parent) _exit(126);
        const int input = open("/dev/null", O_RDONLY);
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0) _exit(126);
        dup2(input, 0);
        dup2(output, 1);
        dup2(output, 2);
        execvp(argv[0], argv.data());
        // Reached when exec failed. The status 127 makes run_boots report a QEMU failure, and
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    ~Qemu() { stop(); }
    Qemu(const Qemu&) = delete;
    Qemu& operator=(const Qemu&) = delete;

    bool started() const { return pid_ > 0; }
    // True once QEMU has ended; its exit status is then in status().
    bool ended() {
        // Stays true on later calls, and holds for a process that did not start.
        if (pid_ <= 0) return true;
        int status = 0;
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == 0 || (got < 0 && errno == EINTR)) return false;
        // The process is reaped, so its pid may be reused; clearing it keeps stop() from killing a
        // stranger.
        pid_ = -1;
        status_ = status;
        return true;
    }
    // Kills and then blocks until the process is reaped, leaving no zombie. Calling it again, or
    // after ended() returned true, does nothing.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    int status() const { return status_; }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Reads the guest's reports out of its console.
void read_reports(const std::string& console, BootResult& result) {
    result.console = console;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(kMark);
        if (at == std::string::npos) continue;
        // "velnosta-vm: copy size 512 ok" gives step "copy", key "size" and value "512 ok". Lines
        // from mark() have "-" as their step and "mark" as their key.
        std::string text = line.substr(at + kMark.size());
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        // Set before the split, so a line cut off after its first word still counts as the last
        // marker.
        result.last_marker = text;
        const std::size_t first = text.find(' ');
        if (first == std::string::npos) continue;
        const std::size_t second = text.find(' ', first + 1);
        const std::string step = text.substr(0, first);
        const std::string key =
            text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        const std::string rest = second == std::string::npos ? "" : text.substr(second + 1);
        // A key reported more than once keeps its values in console order.
        result.reports[step][key].push_back(rest);
    }
}

// One boot in progress. qemu is null when the initramfs failed or the result has been collected,
// and the watchdog skips it then. Destroying it kills a guest that still runs.
struct Running {
    std::string dir;
    std::string console;
    std::string log;
    std::unique_ptr<Qemu> qemu;
    std::chrono::steady_clock::time_point started;
};

}  // namespace

// An unknown step or key gives a shared empty list, so the reference is valid either way;
// otherwise it points into reports and lives as long as they do.
const std::vector<std::string>& BootResult::lines(const std::string& step, const std::string& key) const {
    static const std::vector<std::string> none;
    const auto of_step = reports.find(step);
    if (of_step == reports.end()) return none;
    const auto of_key = of_step->second.find(key);
    return of_key == of_step->second.end() ? none : of_key->second;
}

// "report done" has no value, yet its line ends in a space after the key, so an empty string is
// stored and the list is not empty.
bool BootResult::done(const std::string& step) const { return !lines(step, "done").empty(); }

// The latest value wins when a key was reported several times.
std::optional<std::string> BootResult::line(const std::string& step, const std::string& key) const {
    const std::vector<std::string>& all = lines(step, key);
    if (all.empty()) return std::nullopt;
    return all.back();
}

std::string tools_unavailable() {
    if (!on_path(kQemu)) return std::string(kQemu) + " is not installed (Debian: qemu-system-x86)";
    for (const char* program : {"cpio", "ldd"})
        if (!on_path(program)) return std::string(program) + " is not installed";
    return {};
}

// Returns the first thing missing as text for the user, or an empty string when the boots can be
// tried.
std::string unavailable(const Kit& kit) {
    if (std::string tools = tools_unavailable(); !tools.empty()) return tools;
    if (kit.busybox.empty() || access(kit.busybox.c_str(), X_OK) != 0)
        return "busybox is not installed (Debian: busybox-static)";
    for (const char* file : {"vmlinuz", "load-order"})
        if (access((kit.kernel_dir + "/" + file).c_str(), R_OK) != 0)
            return "no kernel in " + kit.kernel_dir + " (tests/vm/fetch-kernel makes it)";
    for (const GuestProgram& program : kit.programs)
        if (access(program.host_path.c_str(), X_OK) != 0) return program.host_path + " is not built";
    return {};
}

std::string fetch_kernel(const std::string& script, const std::string& kernel_dir) {
    // The log lies beside the kernel folder, not in it, so it can be written before the script has
    // made that folder.
    const std::string log = kernel_dir + ".log";
    fs::create_directories(fs::path(kernel_dir).parent_path());
    if (run_program({script, kernel_dir}, log) == 0) return {};
    const std::string said = last_line_of(read_file(log));
    return said.empty() ? "fetch-kernel failed" : said;
}

// Guests run side by side, and results keep the order of boots. Each boot's name becomes its
// folder under work_dir, so names must differ.
std::vector<BootResult> run_boots(const Kit& kit, const std::vector<Boot>& boots, const std::string& work_dir,
                                  std::chrono::seconds bound) {
    std::vector<BootResult> results(boots.size());
    std::vector<Running> running(boots.size());
    for (std::size_t k = 0; k < boots.size(); ++k) {
        Running& run = running[k];
        run.dir = work_dir + "/" + boots[k].name;
        fs::create_directories(run.dir);
        run.console = run.dir + "/console.log";
        run.log = run.dir + "/qemu.log";
        const std::string initramfs = run.dir + "/initramfs.cpio";
        if (const std::string failed = make_initramfs(kit, boots[k], run.dir, initramfs); !failed.empty()) {
            results[k].failure = "the initramfs: " + failed;
            continue;
        }
        // The bound runs from here, so packing this boot's own initramfs doesn't count, but
        // packing those of later boots does.
        run.started = std::chrono::steady_clock::now();
        run.qemu = std::make_unique<Qemu>(qemu_arguments(kit, boots[k], initramfs, run.console), run.log);
        results[k].started = run.qemu->started();
        if (!results[k].started)
            results[k].failure = std::string("cannot start ") + kQemu + ": " + std::strerror(errno);
    }
    // The watchdog: each boot is waited for up to its bound, all in this
    // thread (a QEMU dies with the thread that started it).
    for (bool waiting = true; waiting;) {
        waiting = false;
        for (std::size_t k = 0; k < boots.size(); ++k) {
            Running& run = running[k];
            if (!run.qemu) continue;
            const auto now = std::chrono::steady_clock::now();
            // Asked before the clock: a guest that powered off while later boots were being packed
            // is not called timed out, even when the bound has passed.
            if (run.qemu->ended()) {
            } else if (now - run.started > bound) {
                run.qemu->stop();
                results[k].timed_out = true;
            } else {
                waiting = true;
                continue;
            }
            results[k].took = std::chrono::duration_cast<std::chrono::milliseconds>(now - run.started);
            // The status must be read before reset destroys the object; the null pointer then
            // keeps later passes from collecting this boot again.
            const int status = run.qemu->status();
            run.qemu.reset();
            BootResult& result = results[k];
            read_reports(read_file(run.console), result);
            const std::string marker = result.last_marker.empty() ? "none" : "'" + result.last_marker + "'";
            // The timeout comes first because a killed QEMU has no normal exit and would otherwise
            // be reported as a QEMU failure. "finished" needs both exit status 0 and the final
            // marker.
            if (result.timed_out)
                result.failure = "QEMU did not power off within " + std::to_string(bound.count()) +
                                 " s and was killed; the guest's last marker: " + marker;
            else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                result.failure =
                    "QEMU failed (" + last_line_of(read_file(run.log)) + "); the guest's last marker: " + marker;
            else if (result.last_marker != "- mark done")
                result.failure = "the guest powered off before its steps were done; its last marker: " + marker;
            else
                result.finished = true;
        }
        // Polling makes "took" up to about 50 ms longer than the guest really ran.
        if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return results;
}

}  // namespace velnosta::vm
