#pragma once
// The check every test of the imaging program makes of what it tells
// velnosta: row 25 shows the cause, a track count and the advice whole
// beside the shortest image name.

#include <gtest/gtest.h>

#include "contract/outcome_line.h"

namespace velnosta::testing {

inline void expect_words_fit_row_twenty_five(const ImagerOutcome& told) {
    const std::string words = outcome_in_few_words(told);
    EXPECT_LE(words.size(), kFewWordsBytes) << words;
}

}  // namespace velnosta::testing
