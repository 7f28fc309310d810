/*
 * Checks how a path yields its extension and how profile durations add up at their upper limit.
 */
#include "engine/check_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/outcome.h"

namespace ostrivel::engine {
namespace {

TEST(FileExtension, LastDotOfTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"src/App.TSX", "tsx"},          {"Makefile", std::nullopt},
      {"src/.eslintrc", std::nullopt}, {"src/.eslintrc.js", "js"},
      {"archive.tar.gz", "gz"},        {"a.b/c", std::nullopt},
      {"src/..", std::nullopt},        {"x.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_extension(c.path), c.extension);
  }
}

TEST(ProfileDuration, AdditionCarriesAndSaturates) {
  // The nanoseconds sum to 1,100,000,000, so one second carries over: 1 + 2 + 1 = 4 seconds, with
  // 100,000,000 left.
  EXPECT_EQ(saturating_add({1, 600'000'000}, {2, 500'000'000}), (ProfileDuration{4, 100'000'000}));
  EXPECT_EQ(saturating_add(kMaxProfileDuration, {0, 1}), kMaxProfileDuration);
  EXPECT_EQ(saturating_add({UINT64_MAX, 999'999'999}, {0, 0}), kMaxProfileDuration);
  // Here the carry itself overflows the full seconds field, so the sum must stick at the maximum
  // instead of wrapping.
  EXPECT_EQ(saturating_add({UINT64_MAX, 600'000'000}, {0, 500'000'000}), kMaxProfileDuration);
}

}  // namespace
}  // namespace ostrivel::engine
