/*
 * Checks the normalisation against a table of inputs and expected results, covering relative,
 * rooted, climbing and empty paths.
 */
#include "js/rule_path.h"

#include <gtest/gtest.h>

namespace ostrivel::js {
namespace {

TEST(RulePath, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a/./b/../c", "a/c"},
      {"./src//x.ts/", "src/x.ts"},
      {"a/..", ""},
      {"a/../../x", "../x"},
      {"../../x", "../../x"},
      {"/a/../..", "/"},
      {"/../../a", "/../a"},
      {"a\\b/../c", "c"},
      {"", ""},
      {".", ""},
      {"/", "/"},
      {"//a", "/a"},
      {"../a/..", ".."},
      {"/a/b/../c", "/a/c"},
      {"x/y/../../..", ".."},
  };
  for (const auto& c : cases) {
    // Every case shares the one expectation below, so the trace tells which input failed.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_rule_path(c.in), c.out);
  }
}

}  // namespace
}  // namespace ostrivel::js
