// The host imaging program's manual page lists the statuses the program
// ends with, number and meaning, as exit_status.h has them.

#include <gtest/gtest.h>

#include <string>

#include "imager/exit_status.h"
#include "support/tmux.h"

namespace velnosta::imager {
namespace {

TEST(ImagerManualPage, ListsEveryExitStatus) {
    const std::string page = velnosta::testing::file_text(std::string(VELNOSTA_SOURCE_DIR) + "/velnosta-imager.1");
    ASSERT_FALSE(page.empty());
    for (const ExitStatusName& name : kExitStatusNames) {
        const std::string entry = ".TP\n.B " + std::to_string(int(name.status)) + "\n" + std::string(name.text);
        EXPECT_NE(page.find(entry), std::string::npos) << entry;
    }
}

}  // namespace
}  // namespace velnosta::imager
