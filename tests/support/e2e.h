#pragma once
// What every test of the real program shares: the helpers it is written
// with, the programs as this build made them, the source tree they were built
// from, and what the program is expected to show. A test file opens the
// namespace velnosta::e2e and finds them all.

#include <string>

#include "support/capture.h"
#include "support/expected_screens.h"
#include "support/pty.h"
#include "support/test_support.h"
#include "support/tmux.h"

namespace velnosta::e2e {

using testing::answer_prompts;
using testing::capture_text;
using testing::eventually;
using testing::file_lines;
using testing::file_text;
using testing::kBanner;
using testing::lines_after_the_end;
using testing::lines_of;
using testing::pane_row;
using testing::patterned_dump;
using testing::Pty;
using testing::Rendition;
using testing::repeated;
using testing::row_is;
using testing::TempDir;
using testing::TmuxSession;
using testing::trimmed;
using testing::typical_dcp_menu;
using testing::wait_for_gate;
using testing::walk_capture;
using testing::with_device;
using testing::write_file;
using velnosta::shell_word;

// velnosta, and velnosta built with its test hooks.
inline constexpr const char* kBinary = VELNOSTA_BINARY;
inline constexpr const char* kBinaryWithTestHooks = VELNOSTA_BINARY_WITH_TEST_HOOKS;
// The host imaging program built with its test hooks.
inline constexpr const char* kImagerWithTestHooks = VELNOSTA_IMAGER_WITH_TEST_HOOKS;
// A stand-in imaging program that is stopped by SIGTTOU once.
inline constexpr const char* kModesFromTheBackground = VELNOSTA_MODES_FROM_THE_BACKGROUND;
// The source tree: the examples, the stand-ins, the README.
inline const std::string kSource = VELNOSTA_SOURCE_DIR;

// What the menu shows once it is up.
inline constexpr const char* kMenuText = "Floppy Disk Drive a:";

}  // namespace velnosta::e2e
