#pragma once
// The stand-in gw (tests/stand-ins/gw) first on PATH, its records and the
// temporary files in directories of the test's own; the environment is put
// back afterwards. The imager's tests of Greaseweazle drives start from it.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velnosta::testing {

class GwStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(temporary_directory());
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (VELNOSTA_SOURCE_DIR "/tests/stand-ins:" + std::string(path ? path : "/usr/bin:/bin")).c_str(),
                 1);
        ::setenv("TMPDIR", temporary_directory().c_str(), 1);
        ::setenv("GW_STANDIN_RECORD", (dir_ / "calls").c_str(), 1);
        for (const char* variable :
             {"GW_STANDIN_SCENARIO", "GW_STANDIN_SCENARIO_A", "GW_STANDIN_SCENARIO_B", "GW_STANDIN_VERSION"})
            ::unsetenv(variable);
        ::setenv("PYTHONUNBUFFERED", "0", 1);
        ::setenv("VELNOSTA_DRIVES", "a:90=gw:A", 1);
    }
    void TearDown() override {
        // Whatever a failed test left running of the stand-in.
        for (int n = 1; n <= calls(); ++n) {
            const std::vector<std::string> pid = file_lines(call(n) + "/pid");
            if (!pid.empty()) ::kill(-std::stoi(pid[0]), SIGKILL);
            const std::vector<std::string> left = file_lines(call(n) + "/left");
            if (!left.empty()) ::kill(std::stoi(left[0]), SIGKILL);
        }
    }

    std::string temporary_directory() const { return dir_ / "tmp"; }
    // The records of the stand-in's n-th run, from 1.
    std::string call(int n) const { return dir_ / ("calls/" + std::to_string(n)); }
    int calls() const {
        int n = 0;
        while (std::filesystem::exists(call(n + 1))) ++n;
        return n;
    }
    bool temporary_directory_empty() const { return std::filesystem::is_empty(temporary_directory()); }
    // The number in a record of call n, or -1.
    int recorded_number(int n, const std::string& name) const {
        const std::vector<std::string> lines = file_lines(call(n) + "/" + name);
        return lines.empty() ? -1 : std::stoi(lines[0]);
    }
    // Waits until call n has written the record `name`.
    bool wait_for_record(int n, const std::string& name) const {
        for (int waited = 0; waited < 3000 && !std::filesystem::exists(call(n) + "/" + name); ++waited)
            ::usleep(10'000);
        return std::filesystem::exists(call(n) + "/" + name);
    }

    SavedEnvironment environment_{"PATH",
                                  "TMPDIR",
                                  "GW_STANDIN_RECORD",
                                  "GW_STANDIN_SCENARIO",
                                  "GW_STANDIN_SCENARIO_A",
                                  "GW_STANDIN_SCENARIO_B",
                                  "GW_STANDIN_VERSION",
                                  "GW_STANDIN_FIFO",
                                  "PYTHONUNBUFFERED",
                                  "VELNOSTA_DRIVES"};
    TempDir dir_;
};

}  // namespace velnosta::testing
