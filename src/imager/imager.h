#pragma once
// One run of the host imaging program: the command line, the drive from the
// drive table velnosta hands over, the image read whole and checked, then
// the write. A test runs it in-process many times; main() runs it once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/outcome_line.h"
#include "imager/exit_status.h"

namespace velnosta::imager {

struct ImagerHost {
    std::optional<std::string> drives_variable;              // VELNOSTA_DRIVES, when set
    std::optional<std::string> run_images_variable;          // VELNOSTA_RUN_IMAGES, when set
    std::function<void(std::string_view)> out;               // the progress and closing lines
    std::function<void(std::string_view)> err;               // refusals and failures
    bool progress_line = false;                              // out is a terminal: rewrite one line
    int columns = 0;                                         // the terminal's width; 0 where not known
    std::function<void(std::span<std::uint8_t>)> read_back;  // test seam, see WriteReport
    std::function<void()> judged;                            // test seam, see WriteReport
    std::string sysfs_root = "/sys";                         // where sysfs is; a test lays out its own
    std::function<void(const ImagerOutcome&)> outcome;       // the word on the write, once, at the end
};

ExitStatus run_imager(std::string_view program_name, std::span<const std::string> command_line, const ImagerHost& host);

}  // namespace velnosta::imager
