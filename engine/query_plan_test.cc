#include "engine/query_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

namespace ostrivel::engine {
namespace {

TEST(MergedQueryCache, OneMergedQueryPerLanguageAndListOfTexts) {
  const languages::TypeScript typescript;
  const languages::Tsx tsx;
  const std::vector<std::string_view> ab = {"(identifier) @a", "(string) @b"};
  const std::vector<std::string_view> ba = {"(string) @b", "(identifier) @a"};
  MergedQueryCache cache;
  const languages::MergedQuery* merged = cache.get(typescript, ab);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(cache.get(typescript, ab), merged);
  EXPECT_EQ(merged->first_pattern, (std::vector<uint32_t>{0, 1}));
  const languages::MergedQuery* reversed = cache.get(typescript, ba);
  ASSERT_NE(reversed, nullptr);
  EXPECT_NE(reversed, merged);
  const languages::MergedQuery* other_language = cache.get(tsx, ab);
  ASSERT_NE(other_language, nullptr);
  EXPECT_NE(other_language, merged);
  // A text without a capture of its own does not merge; the refusal is kept too.
  const std::vector<std::string_view> bare = {"(identifier)", "(string) @b"};
  EXPECT_EQ(cache.get(typescript, bare), nullptr);
  EXPECT_EQ(cache.get(typescript, bare), nullptr);
  // A set that is kept already keeps its merged query.
  auto again = languages::merge_queries(typescript, ab);
  ASSERT_TRUE(again.has_value());
  cache.add(typescript, ab, std::move(*again));
  EXPECT_EQ(cache.get(typescript, ab), merged);
}

}  // namespace
}  // namespace ostrivel::engine
