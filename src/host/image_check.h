#pragma once
// Enter's check of a run's images through velnosta's own imaging program:
// whether the program a command names is that program, and the check form
// of each command. The commands are as the write run composes them, so the
// check reads and judges what the writes will.

#include <optional>
#include <string>
#include <string_view>

namespace velnosta {

// Whether `program`, looked for along `path` as /bin/sh looks for a
// command (the first directory that holds it as an executable file, an
// empty entry the current directory), is the file `imager` names: the
// same device and inode, through any link. False where either is missing.
bool resolves_to_imager(std::string_view program, std::string_view path, const std::string& imager);

// The command with the check form's switch after its program's name:
// "zolka /fd GAME.HDM a:" becomes "zolka --check /fd GAME.HDM a:";
// nullopt where it does not start with that name as its own word.
std::optional<std::string> check_form(std::string_view program, std::string_view command);

}  // namespace velnosta
