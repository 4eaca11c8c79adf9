/*
 * Checks that the dk entry's header name keeps its trailing blanks.
 */
#include <gtest/gtest.h>

#include "tools/catalogue.h"

namespace velnosta {
namespace {

TEST(Catalogue, Placeholder) { EXPECT_EQ(tool_spec(ToolId::dk).header_name, std::string("DK  ")); }

}  // namespace
}  // namespace velnosta
