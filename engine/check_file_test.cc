#include "engine/check_file.h"

#include <gtest/gtest.h>

#include "engine/outcome.h"
#include "engine/reduce.h"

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
  EXPECT_EQ(saturating_add({1, 600'000'000}, {2, 500'000'000}), (ProfileDuration{4, 100'000'000}));
  EXPECT_EQ(saturating_add(kMaxProfileDuration, {0, 1}), kMaxProfileDuration);
  EXPECT_EQ(saturating_add({UINT64_MAX, 999'999'999}, {0, 0}), kMaxProfileDuration);
  EXPECT_EQ(saturating_add({UINT64_MAX, 600'000'000}, {0, 500'000'000}), kMaxProfileDuration);
}

TEST(FactText, AddsTheEmittingFile) {
  struct Case {
    const char* json;
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {R"({"kind":"k","file":"own"})", "src/a.ts",
       R"({"kind":"k","file":"own","file":"src/a.ts"})"},
      {" { } ", "a.ts", R"({"file":"a.ts"})"},
      {"[1]", "a.ts", R"({"file":"a.ts"})"},
      {R"({"kind":"k"})", "q\"b\\c\t\x01.ts", R"({"kind":"k","file":"q\"b\\c\t\u0001.ts"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(fact_text(core::StoredFact{{"local", "r"}, c.file, "k", c.json, 0}), c.text);
  }
}

TEST(SortFacts, RuleThenFileThenSequenceStably) {
  std::vector<core::StoredFact> facts = {
      {{"local", "r"}, "b.ts", "k", "F1", 0}, {{"local", "r"}, "b.ts", "k", "F2", 1},
      {{"local", "q"}, "z.ts", "k", "Q", 0},  {{"local", "r"}, "a.ts", "k", "A", 0},
      {{"local", "r"}, "a.ts", "k", "A2", 0},
  };
  sort_facts(facts);
  std::string order;
  for (const auto& fact : facts) order += fact.json + " ";
  EXPECT_EQ(order, "Q A A2 F1 F2 ");

  // The order a run hands them over in: file by file, rules in config order.
  std::vector<core::StoredFact> run_order = {
      {{"local", "r"}, "a.ts", "k", "Ra0", 0},  {{"local", "q"}, "a.ts", "k", "Qa0", 0},
      {{"local", "r"}, "a.ts", "k", "Ra1", 1},  {{"local", "q"}, "b.ts", "k", "Qb0", 0},
      {{"local", "q"}, "b.ts", "k", "Qb0'", 0}, {{"local", "r"}, "c.ts", "k", "Rc0", 0},
  };
  sort_facts(run_order);
  order.clear();
  for (const auto& fact : run_order) order += fact.json + " ";
  EXPECT_EQ(order, "Qa0 Qb0 Qb0' Ra0 Ra1 Rc0 ");
}

}  // namespace
}  // namespace ostrivel::engine
