#include "tools/write_run.h"

namespace velnosta {

std::string build_command(const RunState& run, std::string_view file_name, std::string_view drive_name, int) {
    std::string command = tool_spec(run.tool).command_prefix;
    command += file_name;
    command += ' ';
    command += drive_name;
    return command;
}

}  // namespace velnosta
