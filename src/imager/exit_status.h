#pragma once
// The exit statuses are the contract's (contract/exit_status.h), which the
// drive states name; the imaging program's code speaks of them as its own.

#include "contract/exit_status.h"

namespace velnosta::imager {

using velnosta::ExitStatus;
using velnosta::ExitStatusName;
using velnosta::kExitStatusNames;
using velnosta::status_text;

}  // namespace velnosta::imager
