// Every stored fuzz input, the seed corpora and the inputs of past crashes,
// run through the same property checks as the fuzz targets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The checks are compiled into this test directly, so the ordinary build
// needs neither the fuzz build nor a library of its own for them.
#include "../../fuzz/checks.cpp"
#include "support/test_support.h"

namespace velnosta::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDirectory = fs::path(VELNOSTA_SOURCE_DIR) / "fuzz";
const char* const kInputSets[] = {"corpus", "regressions"};

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    const std::string bytes = velnosta::testing::read_file(path);
    return {bytes.begin(), bytes.end()};
}

std::vector<fs::path> stored_inputs(const std::string& check_name) {
    std::vector<fs::path> inputs;
    for (const char* set : kInputSets) {
        const fs::path directory = kFuzzDirectory / set / check_name;
        if (!fs::is_directory(directory)) continue;
        for (const auto& entry : fs::directory_iterator(directory))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    return inputs;
}

TEST(FuzzInputs, EveryDirectoryBelongsToACheckAndEveryCheckHasSeeds) {
    for (const char* set : kInputSets) {
        const fs::path directory = kFuzzDirectory / set;
        if (!fs::is_directory(directory)) continue;
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (!entry.is_directory()) continue;
            EXPECT_NE(find_check(entry.path().filename().string()), nullptr) << entry.path() << " names no check";
        }
    }
    for (const Check& check : all_checks())
        EXPECT_TRUE(fs::is_directory(kFuzzDirectory / "corpus" / check.name) &&
                    !fs::is_empty(kFuzzDirectory / "corpus" / check.name))
            << "no seed corpus for " << check.name;
}

std::vector<std::string> check_names() {
    std::vector<std::string> names;
    for (const Check& check : all_checks()) names.emplace_back(check.name);
    return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& param) { return param.param; }

class StoredInputs : public ::testing::TestWithParam<std::string> {};

TEST_P(StoredInputs, KeepEveryProperty) {
    const Check* check = find_check(GetParam());
    ASSERT_NE(check, nullptr);
    for (const fs::path& input : stored_inputs(check->name)) {
        const std::vector<std::uint8_t> bytes = read_bytes(input);
        EXPECT_EQ(check->run(bytes), "") << input.filename();
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, StoredInputs, ::testing::ValuesIn(check_names()), test_name);

}  // namespace
}  // namespace velnosta::fuzz
