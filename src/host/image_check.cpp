/*
 * Ties a command line to one known executable by file identity rather than by spelling, and
 * rewrites such a line by putting a switch after its first word.
 */
#include "host/image_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include "contract/outcome_line.h"

namespace velnosta {

bool resolves_to_imager(std::string_view program, std::string_view path, const std::string& imager) {
    struct stat own {};
    if (program.empty() || program.find('/') != std::string_view::npos || imager.empty() ||
        ::stat(imager.c_str(), &own) != 0)
        return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find(':', start);
        const std::string_view directory = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        // An empty entry becomes ".": with "/bin::/opt", the second candidate is "./" and the
        // program's name.
        const std::string candidate =
            (directory.empty() ? std::string(".") : std::string(directory)) + "/" + std::string(program);
        struct stat found {};
        // The first executable regular file decides, even when it is another file: the shell would
        // run that one and look no further.
        if (::stat(candidate.c_str(), &found) == 0 && S_ISREG(found.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return found.st_dev == own.st_dev && found.st_ino == own.st_ino;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

std::optional<std::string> check_form(std::string_view program, std::string_view command) {
    // The space test turns away a longer word that merely begins with the name.
    if (!command.starts_with(program) || command.size() == program.size() || command[program.size()] != ' ')
        return std::nullopt;
    return std::string(program) + " " + std::string(kCheckSwitch) + std::string(command.substr(program.size()));
}

}  // namespace velnosta
