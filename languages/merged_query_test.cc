#include "languages/merged_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "languages/query_run.h"
#include "languages/syntax.h"

namespace ostrivel::languages {
namespace {

// Each match as its pattern and its captures' names and byte ranges.
std::string describe(const languages::QueryMatch& match, uint32_t pattern) {
  std::string out = std::to_string(pattern) + ":";
  for (const languages::QueryCapture& capture : match.captures) {
    out += " " + std::string(capture.name) + "@" +
           std::to_string(ts_node_start_byte(capture.node)) + "-" +
           std::to_string(ts_node_end_byte(capture.node));
  }
  return out;
}

TEST(MergedQuery, EveryRuleGetsItsOwnMatchesInItsOwnOrder) {
  const languages::LanguageRef language = std::make_shared<languages::TypeScript>();
  // Shared capture names, text predicates, alternatives, repetitions, a trailing comment and
  // a pattern that also matches what another rule's pattern matches.
  const std::vector<std::string> texts = {
      "(identifier) @id ; no newline after this comment",
      "((identifier) @name (#eq? @name \"alpha\"))\n(call_expression function: (identifier) @id)",
      "[(string) (number)] @literal\n((comment)* @notes . (function_declaration) @fn)",
      "((identifier) @id (#match? @id \"^b\"))",
  };
  std::vector<languages::CompiledQuery> queries;
  for (const std::string& text : texts) {
    auto compiled = languages::compile_query(*language, text);
    ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
    queries.push_back(std::move(compiled).value());
  }
  const std::vector<std::string_view> views(texts.begin(), texts.end());

  const std::optional<MergedQuery> merged = merge_queries(*language, views);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->first_pattern, (std::vector<uint32_t>{0, 1, 3, 5}));

  const std::string source =
      "// one\n// two\nfunction alpha() { return beta(1, 'x') }\nalpha(2)\nconst b = alpha\n";
  languages::Parser parser;
  ASSERT_TRUE(parser.set_language(language->grammar()));
  auto tree = parser.parse(source);
  ASSERT_TRUE(tree.has_value());

  std::vector<std::vector<std::string>> from_merged(texts.size());
  languages::QueryMatches cursor(merged->query, tree->root(), source);
  while (const languages::QueryMatch* match = cursor.next()) {
    const size_t rule = merged->rule_of(match->pattern_index);
    from_merged[rule].push_back(
        describe(*match, match->pattern_index - merged->first_pattern[rule]));
  }
  for (size_t rule = 0; rule < texts.size(); ++rule) {
    SCOPED_TRACE(texts[rule]);
    std::vector<std::string> own;
    for (const languages::QueryMatch& match :
         languages::collect_matches(queries[rule], tree->root(), source)) {
      own.push_back(describe(match, match.pattern_index));
    }
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(from_merged[rule], own);
  }
}

// Texts that do not compile on their own are never merged, even where their concatenation
// compiles.
TEST(MergedQuery, OnlyTextsThatCompileAloneMerge) {
  const languages::TypeScript language;
  const std::vector<std::vector<std::string_view>> cases = {
      {"((identifier) @a", ") (identifier) @b"},
      {"(string) @s \"ab", "c\" @x"},
      {"(identifier) @a", "; only a comment"},
      {"(identifier) @a", ""},
      {"(identifier)", "(identifier) @b"},
      {"((identifier) @a (#eq? @b \"x\"))", "(identifier) @b"},
  };
  for (const std::vector<std::string_view>& texts : cases) {
    SCOPED_TRACE(std::string(texts[0]) + " | " + std::string(texts[1]));
    EXPECT_TRUE(!languages::compile_query(language, texts[0]) ||
                !languages::compile_query(language, texts[1]));
    EXPECT_FALSE(merge_queries(language, texts).has_value());
  }
}

// One merged query holds texts up to what the query cursor can number: the texts that follow
// go into another one.
TEST(MergedQuery, HoldsTextsUpToWhatTheCursorCanNumber) {
  const languages::TypeScript language;
  // As long as a query may be, and one step per byte.
  const std::string dense = "(program " + std::string(kMaxQueryBytes - 13, '_') + ") @p";
  ASSERT_EQ(dense.size(), kMaxQueryBytes);
  const std::string small = "(number) @n";
  std::vector<std::string_view> eight_and_small(8, dense);
  eight_and_small.push_back(small);
  std::vector<std::string_view> small_and_eight = eight_and_small;
  std::rotate(small_and_eight.begin(), small_and_eight.end() - 1, small_and_eight.end());
  struct Case {
    std::string name;
    std::vector<std::string_view> texts;
    size_t prefix;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"eight dense", std::vector<std::string_view>(8, dense), 8},
      {"eight dense and a small one", eight_and_small, 8},
      {"a small one first", small_and_eight, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merged_prefix(c.texts), c.prefix);
    EXPECT_EQ(merge_queries(language, c.texts).has_value(),
              !c.texts.empty() && c.prefix == c.texts.size());
  }
  // A text beyond a query's limit merges with nothing, though the merged query could hold it.
  const std::string too_long(kMaxQueryBytes + 1, ' ');
  const std::vector<std::string_view> with_long = {small, too_long + small};
  EXPECT_EQ(merged_prefix(with_long), 2u);
  EXPECT_FALSE(merge_queries(language, with_long).has_value());
}

}  // namespace
}  // namespace ostrivel::languages
