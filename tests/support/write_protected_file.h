#pragma once
// A drive file write-protected for whoever runs the test: read-only, and
// for root, who writes any file whatever its mode, immutable too; writable
// again at the end, so that its directory can be removed.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tools/shell_word.h"

namespace velnosta::testing {

class WriteProtectedFile {
  public:
    explicit WriteProtectedFile(std::string path) : path_(std::move(path)) {
        ::chmod(path_.c_str(), 0444);
        if (::geteuid() == 0)
            immutable_ = std::system(("chattr +i " + shell_word(path_) + " 2>/dev/null").c_str()) == 0;
    }
    ~WriteProtectedFile() {
        if (immutable_) std::system(("chattr -i " + shell_word(path_)).c_str());
    }
    WriteProtectedFile(const WriteProtectedFile&) = delete;
    WriteProtectedFile& operator=(const WriteProtectedFile&) = delete;

    // Whether the file is write-protected for this test; the reason where it is not.
    bool holds() const { return ::geteuid() != 0 || immutable_; }
    static constexpr const char* kWhyNot = "this file system takes no immutable flag (chattr +i)";

  private:
    std::string path_;
    bool immutable_ = false;
};

}  // namespace velnosta::testing
