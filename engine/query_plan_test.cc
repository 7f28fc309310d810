#include "engine/query_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project_loading.h"
#include "engine/run.h"
#include "engine/run_settings.h"
#include "languages/language.h"
#include "languages/merged_query.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::engine {
namespace {

TEST(QueryGroup, OneMergedQueryPerGroupCompiledOnceAndRefusalsKept) {
  const auto typescript = std::make_shared<const languages::TypeScript>();
  const QueryGroup group(typescript, {"(identifier) @a", "(string) @b"});
  const languages::MergedQuery* merged = group.merged();
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(group.merged(), merged);
  EXPECT_EQ(merged->first_pattern, (std::vector<uint32_t>{0, 1}));
  // A merged query that the load compiled is kept; one made already stays.
  auto again = languages::merge_queries(*typescript, group.texts());
  ASSERT_TRUE(again.has_value());
  group.adopt(std::move(*again));
  EXPECT_EQ(group.merged(), merged);
  const QueryGroup adopted(typescript, {"(identifier) @a", "(string) @b"});
  auto compiled = languages::merge_queries(*typescript, adopted.texts());
  ASSERT_TRUE(compiled.has_value());
  adopted.adopt(std::move(*compiled));
  ASSERT_NE(adopted.merged(), nullptr);
  EXPECT_EQ(adopted.merged()->first_pattern, (std::vector<uint32_t>{0, 1}));
  // A text without a capture of its own does not merge; the refusal is kept too.
  const QueryGroup bare(typescript, {"(identifier)", "(string) @b"});
  EXPECT_EQ(bare.merged(), nullptr);
  EXPECT_EQ(bare.merged(), nullptr);
}

// Every path a pattern matches ends in the extension it names, or it names none; and a load
// knows the included extensions only when every include pattern names one.
TEST(QueryPlan, IncludePatternsNameTheExtensionOfEveryFileTheyMatch) {
  const struct {
    std::string_view pattern;
    std::optional<std::string> extension;
  } cases[] = {
      {"src/**/*.ts", "ts"},      {"**/*.d.ts", "ts"},       {"src/index.TS", "ts"},
      {"lib/*.mjs", "mjs"},       {"src/**", std::nullopt},  {"*.{ts,tsx}", std::nullopt},
      {"*.t?", std::nullopt},     {"*.[jt]s", std::nullopt}, {"a.b/*", std::nullopt},
      {"src/*.", std::nullopt},   {"*\\.ts", "ts"},          {"*.t\\s", std::nullopt},
      {"Makefile", std::nullopt}, {"a.b/c", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(pattern_extension(c.pattern), c.extension);
  }
  const struct {
    std::string_view include;
    std::optional<std::vector<std::string>> extensions;
  } loads[] = {
      {"include: ['src/**/*.ts', 'lib/*.JS'],", std::vector<std::string>{"ts", "js"}},
      {"include: ['src/**/*.ts', 'src/**'],", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.include);
    ostrivel::testing::TempDir dir;
    dir.write("ostrivel.config.ts",
              "import { defineConfig } from 'ostrivel'\n"
              "export default defineConfig({ " +
                  std::string(c.include) + " rules: [] })\n");
    auto project = load_project(dir.path(), std::nullopt, false);
    ASSERT_TRUE(project.has_value()) << project.error().message();
    EXPECT_EQ(project->included_extensions, c.extensions);
  }
}

// Gates leave a different part of the rules on each file: every file of a language runs the
// one merged query of its rules' group, and each rule gets what its own query gives, whichever
// of the group's other rules are left out.
TEST(QueryGroup, GatedOutRulesShareTheLanguagesMergedQuery) {
  ostrivel::testing::TempDir dir;
  dir.write("ostrivel.config.ts", R"(import { defineConfig, defineRule } from 'ostrivel'
const card = { message: 'm', remediation: 'r', examples: { bad: 'a', good: 'b' } }
const rule = (id, query, extra) => defineRule({ id, query, card, ...extra,
  check(ctx, m) { for (const name of Object.keys(m)) ctx.report(m[name], name + ' ' + ctx.text(m[name])) } })
export default defineConfig({ include: ['src/**'], rules: [
  rule('local/a', '(number) @n', { gates: { fileContains: ['ZERO'] } }),
  rule('local/b', '(string) @s'),
  rule('local/c', '(identifier) @i', { gates: { fileNotContains: ['SKIP'] } }),
  rule('local/d', '((number) @m (#eq? @m "2"))', { gates: { pathMatches: ['src/b*'] } }),
  rule('local/e', '(integer) @x', { language: 'python' }),
  rule('local/f', '(comment) @c', { language: ['typescript', 'python'], gates: { fileNotContains: ['NOTE'] } }),
]})
)");
  dir.write("src/a.ts", "f(1, 'ZERO', 2) // hi\n");
  dir.write("src/b.ts", "g(2, 'SKIP', x) // NOTE\n");
  dir.write("src/c.ts", "h(3) // only\n");
  dir.write("src/d.py", "y = 4  # py\n");
  auto project = load_project(dir.path(), std::nullopt, /*use_cache=*/false);
  ASSERT_TRUE(project.has_value()) << project.error().message();

  const std::shared_ptr<const QueryGroup>& typescript = project->rules[0].queries[0].group;
  ASSERT_NE(typescript, nullptr);
  for (size_t i : {1, 2, 3}) EXPECT_EQ(project->rules[i].queries[0].group, typescript) << i;
  EXPECT_EQ(project->rules[3].queries[0].member, 3u);
  EXPECT_EQ(project->rules[5].queries[0].group, typescript);
  EXPECT_EQ(project->rules[5].queries[0].member, 4u);
  EXPECT_EQ(project->rules[5].queries[1].group, project->rules[4].queries[0].group);
  EXPECT_EQ(project->rules[5].queries[1].member, 1u);

  const std::vector<core::ProjectPath> files = {"src/a.ts", "src/b.ts", "src/c.ts", "src/d.py"};
  auto render = [&](QueryStrategy strategy, unsigned threads) {
    project->query_strategy = strategy;
    auto outcome = run_check_files_with(*project, files, false, RunSettings{threads});
    if (!outcome) return "ERROR " + outcome.error().message();
    std::string out;
    for (const core::Violation& v : outcome->violations) {
      out += v.rule_id.str() + " " + v.location.str() + " " + v.message + "\n";
    }
    return out;
  };
  const std::string own = render(QueryStrategy::Own, 1);
  EXPECT_EQ(own,
            "local/a src/a.ts:1:3 n 1\nlocal/a src/a.ts:1:14 n 2\n"
            "local/b src/a.ts:1:6 s 'ZERO'\nlocal/b src/b.ts:1:6 s 'SKIP'\n"
            "local/c src/a.ts:1:1 i f\nlocal/c src/c.ts:1:1 i h\n"
            "local/d src/b.ts:1:3 m 2\n"
            "local/e src/d.py:1:5 x 4\n"
            "local/f src/a.ts:1:17 c // hi\nlocal/f src/c.ts:1:6 c // only\n"
            "local/f src/d.py:1:8 c # py\n");
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(render(QueryStrategy::Merged, threads), own);
  }
}

// A run's violations as rule, place and message, a line each; or its error.
std::string violation_lines(const Result<RunOutcome, EngineError>& outcome) {
  if (!outcome) return "ERROR " + outcome.error().message();
  std::string out;
  for (const core::Violation& v : outcome->violations) {
    out += v.rule_id.str() + " " + v.location.str() + " " + v.message + "\n";
  }
  return out;
}

// A server loads the project on every save: a load's query groups that are the last load's
// (same language, same texts) are the last load's objects, with the merged query they compiled;
// a group whose texts changed is new. The answers are those of a load that shares nothing.
TEST(QueryGroup, ALoadTakesTheLastLoadsGroupsOfTheSameTexts) {
  ostrivel::testing::TempDir dir;
  auto write_config = [&](std::string_view python_query) {
    dir.write(
        "ostrivel.config.ts", std::string(R"(import { defineConfig, defineRule } from 'ostrivel'
const card = { message: 'm', remediation: 'r', examples: { bad: 'a', good: 'b' } }
const rule = (id, query, extra) => defineRule({ id, query, card, ...extra,
  check(ctx, m) { for (const name of Object.keys(m)) ctx.report(m[name], name + ' ' + ctx.text(m[name])) } })
export default defineConfig({ include: ['src/**'], rules: [
  rule('local/a', '(number) @n', { language: 'typescript' }),
  rule('local/b', '(string) @s', { language: 'typescript', gates: { fileNotContains: ['SKIP'] } }),
  rule('local/c', ')") + std::string(python_query) +
                                  R"(', { language: 'python' }),
  rule('local/d', '(comment) @c', { language: ['typescript', 'python'] }),
]})
)");
  };
  write_config("(integer) @x");
  dir.write("src/a.ts", "f(1, 'a') // one\n");
  dir.write("src/b.ts", "g(2, 'SKIP') // two\n");
  dir.write("src/c.py", "y = 3  # three\n");
  auto plain = [&] {
    auto project = load_project(dir.path(), std::nullopt, /*use_cache=*/false);
    return project ? violation_lines(check_project(*project))
                   : "ERROR " + project.error().message();
  };
  auto group_of = [](const Project& project, size_t rule, size_t query) {
    return project.rules[rule].queries[query].group.get();
  };

  RunMemo memo;
  auto first = load_project(dir.path(), std::nullopt, /*use_cache=*/true);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  share_query_groups(first->rules, memo.query_groups);
  EXPECT_EQ(memo.query_groups.size(), 2u);
  EXPECT_EQ(violation_lines(check_project(*first, &memo)), plain());
  const QueryGroup* typescript = group_of(*first, 0, 0);
  const QueryGroup* python = group_of(*first, 2, 0);
  const languages::MergedQuery* merged = typescript->merged();

  dir.write("src/a.ts", "f(4, 'b') // four\n");
  auto second = load_project(dir.path(), std::nullopt, /*use_cache=*/true);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  share_query_groups(second->rules, memo.query_groups);
  for (auto [rule, query] : {std::pair{0, 0}, {1, 0}, {3, 0}}) {
    EXPECT_EQ(group_of(*second, rule, query), typescript) << rule;
  }
  EXPECT_EQ(group_of(*second, 2, 0), python);
  EXPECT_EQ(group_of(*second, 3, 1), python);
  EXPECT_EQ(typescript->merged(), merged);
  first.value().rules.clear();  // the groups outlive the load that made them
  EXPECT_EQ(violation_lines(check_project(*second, &memo)), plain());

  // Python's texts change: its group is new, TypeScript's is still the first load's.
  write_config("(identifier) @x");
  auto third = load_project(dir.path(), std::nullopt, /*use_cache=*/true);
  ASSERT_TRUE(third.has_value()) << third.error().message();
  share_query_groups(third->rules, memo.query_groups);
  EXPECT_EQ(group_of(*third, 0, 0), typescript);
  EXPECT_NE(group_of(*third, 2, 0), python);
  EXPECT_EQ(group_of(*third, 3, 1), group_of(*third, 2, 0));
  EXPECT_EQ(memo.query_groups.size(), 2u);
  second.value().rules.clear();
  const std::string shared = violation_lines(check_project(*third, &memo));
  EXPECT_EQ(shared, plain());
  EXPECT_NE(shared.find("local/c src/c.py:1:1 x y"), std::string::npos) << shared;
}

// Rule sets one after another, as a server meets them when the config is edited, with a file
// edited at each step: with the groups taken from the load before, every answer is that of a
// load that shares nothing, whether a step keeps a language's texts, adds a rule among them,
// reorders them, changes only gates, or goes back to an earlier set.
TEST(QueryGroup, TakingTheLastLoadsGroupsAnswersAsAFreshLoadOverRuleSets) {
  const std::vector<std::string> rule_sets = {
      "rule('local/a', '(number) @n'), rule('local/b', '(string) @s', { gates: { fileNotContains: "
      "['SKIP'] } }), rule('local/d', '(comment) @c', { language: ['typescript', 'python'] }), "
      "rule('local/c', '(integer) @x', { language: 'python' })",
      "rule('local/a', '(number) @n'), rule('local/a2', '(identifier) @i'), rule('local/b', "
      "'(string) @s', { gates: { fileNotContains: ['SKIP'] } }), rule('local/d', '(comment) @c', "
      "{ language: ['typescript', 'python'] }), rule('local/c', '(integer) @x', { language: "
      "'python' })",
      "rule('local/b', '(string) @s', { gates: { fileNotContains: ['SKIP'] } }), rule('local/a', "
      "'(number) @n'), rule('local/c', '(integer) @x', { language: 'python' }), rule('local/d', "
      "'(comment) @c', { language: ['typescript', 'python'] })",
      "rule('local/a', '(number) @n'), rule('local/b', '(string) @s', { gates: { fileNotContains: "
      "['SKIP'] } }), rule('local/d', '(comment) @c', { language: ['typescript', 'python'] }), "
      "rule('local/c', '(integer) @x', { language: 'python' })",
      "rule('local/a', '(number) @n', { gates: { fileContains: ['one'] } }), rule('local/b', "
      "'(string) @s'), rule('local/d', '(comment) @c', { language: ['typescript', 'python'], "
      "gates: { pathMatches: ['src/c*'] } }), rule('local/c', '(integer) @x', { language: "
      "'python' })",
      "rule('local/c', '(integer) @x', { language: 'python' })",
      "rule('local/a', '(number) @n'), rule('local/b', '(string) @s', { gates: { fileNotContains: "
      "['SKIP'] } }), rule('local/d', '(comment) @c', { language: ['typescript', 'python'] }), "
      "rule('local/c', '(integer) @x', { language: 'python' })",
  };
  ostrivel::testing::TempDir dir;
  dir.write("src/b.ts", "g(2, 'SKIP') // two\n");
  dir.write("src/c.py", "y = 3  # three\n");
  RunMemo memo;
  std::optional<Project> last;  // the load before, dropped once its groups are taken
  for (size_t step = 0; step < rule_sets.size(); ++step) {
    SCOPED_TRACE(step);
    dir.write("ostrivel.config.ts",
              "import { defineConfig, defineRule } from 'ostrivel'\n"
              "const card = { message: 'm', remediation: 'r', examples: { bad: 'a', good: 'b' } }\n"
              "const rule = (id, query, extra) => defineRule({ id, query, card, language: "
              "'typescript', ...extra,\n"
              "  check(ctx, m) { for (const name of Object.keys(m)) ctx.report(m[name], name + "
              "' ' + ctx.text(m[name])) } })\n"
              "export default defineConfig({ include: ['src/**'], rules: [" +
                  rule_sets[step] + "]})\n");
    dir.write("src/a.ts", "f(" + std::to_string(step) + ", 'a') // one\n");
    auto fresh = load_project(dir.path(), std::nullopt, /*use_cache=*/false);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
    const std::string expected = violation_lines(check_project(*fresh));
    auto project = load_project(dir.path(), std::nullopt, /*use_cache=*/true);
    ASSERT_TRUE(project.has_value()) << project.error().message();
    share_query_groups(project->rules, memo.query_groups);
    last.reset();
    // As a server runs it (the cache and the memo), then every file through the pass.
    EXPECT_EQ(violation_lines(check_project(*project, &memo)), expected);
    project->use_cache = false;
    EXPECT_EQ(violation_lines(run_check_files_with(
                  *project, std::vector<core::ProjectPath>{"src/a.ts", "src/b.ts", "src/c.py"},
                  false, RunSettings{2})),
              expected);
    last = std::move(*project);
  }
}

// A rule module: `rule(id, query, subquery)` reports every capture of every match by name and
// text, after running `subquery` below it when there is one.
constexpr std::string_view kRuleModule = R"(import { defineRule } from 'ostrivel'

const card = { message: 'm', remediation: 'r', examples: { bad: 'a', good: 'b' } }
export function rule(id, query, subquery) {
  return defineRule({
    id, query, card,
    check(ctx, m) {
      for (const name of Object.keys(m)) {
        if (subquery !== undefined) ctx.querySubtree(m[name], subquery)
        ctx.report(m[name], name + ' ' + ctx.text(m[name]))
      }
    },
  })
}
)";

struct RuleCase {
  std::string query;
  std::string subquery;
};

// A project of `rules` (ids local/r0, local/r1, ...) over src/a.ts holding `source`.
class QueryLimits : public ::testing::Test {
 protected:
  Result<Project, LoadError> load(const std::vector<RuleCase>& rules, std::string_view source) {
    std::string list;
    for (size_t i = 0; i < rules.size(); ++i) {
      list += "  rule('local/r" + std::to_string(i) + "', " + literal(rules[i].query);
      if (!rules[i].subquery.empty()) list += ", " + literal(rules[i].subquery);
      list += "),\n";
    }
    dir_.write("rules/rule.ts", kRuleModule);
    dir_.write("src/a.ts", source);
    dir_.write("ostrivel.config.ts",
               "import { defineConfig } from 'ostrivel'\nimport { rule } from './rules/rule'\n"
               "export default defineConfig({ include: ['src/**'],\n"
               "  timeouts: { global: 3600000, rule: 600000 }, rules: [\n" +
                   list + "]})\n");
    return load_project(dir_.path(), dir_.path() / "ostrivel.config.ts", /*use_cache=*/false);
  }
  // Every violation as rule, place and message; or the run's error.
  static std::string run(Project& project, QueryStrategy strategy) {
    project.query_strategy = strategy;
    auto outcome = run_check_files_with(project, std::vector<core::ProjectPath>{"src/a.ts"}, false,
                                        RunSettings{});
    if (!outcome) return "ERROR " + outcome.error().message();
    std::string out;
    for (const core::Violation& v : outcome->violations) {
      out += v.rule_id.str() + " " + v.location.str() + " " + v.message + "\n";
    }
    return out;
  }
  static std::string literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }
  ostrivel::testing::TempDir dir_;
};

// Rules whose queries each fit, but whose patterns together number more steps than the query
// cursor can count: one merged query of them all would hand matches to the wrong rules (or
// crash). Each rule gets what its own query gives.
TEST_F(QueryLimits, RulesBeyondWhatOneMergedQueryHoldsGetTheirOwnMatches) {
  // Close to the limit, and one step per byte: a program of this many statements never occurs.
  // Seventeen of them number more steps than the cursor can; the merged query of them all
  // compiles all the same.
  const std::string dense =
      "(program " + std::string(languages::kMaxQueryBytes - 40, '_') + ") @p\n(number) @n";
  ASSERT_LE(dense.size(), languages::kMaxQueryBytes);
  std::vector<RuleCase> rules = {{"(number) @n", ""}};
  for (int i = 0; i < 17; ++i) rules.push_back({dense, ""});
  rules.push_back({"(string) @s", ""});
  auto project = load(rules, "f(1, 'x', 22)\n");
  ASSERT_TRUE(project.has_value()) << project.error().message();
  const std::string own = run(*project, QueryStrategy::Own);
  EXPECT_EQ(run(*project, QueryStrategy::Merged), own);
  // In rule order, which is by id: local/r10 comes after local/r1.
  std::vector<std::string> ids;
  for (size_t i = 0; i < rules.size(); ++i) ids.push_back("local/r" + std::to_string(i));
  std::sort(ids.begin(), ids.end());
  const std::string last = "local/r" + std::to_string(rules.size() - 1);
  std::string expected;
  for (const std::string& id : ids) {
    expected += id == last ? id + " src/a.ts:1:6 s 'x'\n"
                           : id + " src/a.ts:1:3 n 1\n" + id + " src/a.ts:1:11 n 22\n";
  }
  EXPECT_EQ(own, expected);
}

// A query beyond the limit is refused with the place where it crosses it: as a rule's query,
// at load, and in `ctx.querySubtree`, in a handler.
// A long query repeated past what one merged query holds makes groups of the same texts: a
// load that takes the last load's groups keeps them apart, each rule at its own place in one.
TEST_F(QueryLimits, GroupsOfTheSameTextsStayApartWhenTakenFromTheLastLoad) {
  const std::string dense =
      "(program " + std::string(languages::kMaxQueryBytes - 40, '_') + ") @p\n(number) @n";
  std::vector<RuleCase> rules(16, RuleCase{dense, ""});
  auto first = load(rules, "f(1, 22)\n");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  std::vector<std::shared_ptr<const QueryGroup>> kept;
  share_query_groups(first->rules, kept);
  // Per language the first eight rules and the last eight: two groups of the same texts.
  const LanguageQuery& low = first->rules[0].queries[0];
  const LanguageQuery& high = first->rules[15].queries[0];
  ASSERT_NE(low.group, high.group);
  ASSERT_TRUE(std::ranges::equal(low.group->texts(), high.group->texts()));
  ASSERT_EQ(low.group->language->id(), high.group->language->id());

  auto second = load(rules, "f(1, 22)\n");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  share_query_groups(second->rules, kept);
  for (size_t i = 0; i < rules.size(); ++i) {
    for (size_t q = 0; q < second->rules[i].queries.size(); ++q) {
      EXPECT_EQ(second->rules[i].queries[q].group, first->rules[i].queries[q].group) << i;
    }
  }
  EXPECT_EQ(run(*second, QueryStrategy::Merged), run(*second, QueryStrategy::Own));
}

TEST_F(QueryLimits, AQueryBeyondTheLimitIsAQueryError) {
  std::string too_long;
  while (too_long.size() <= languages::kMaxQueryBytes) too_long += "(number) @x\n";
  // 334 lines of 12 bytes: byte 4000 is the fifth of line 334.
  ASSERT_EQ(too_long.size(), 4008u);
  const std::string detail =
      "query error: the query is too long\n"
      "  a query may hold at most 4000 bytes; this one holds 4008\n"
      "    --> query:334:5\n";
  {
    SCOPED_TRACE("a rule's query");
    auto project = load({{"(number) @n", ""}, {too_long, ""}}, "f(1)\n");
    ASSERT_FALSE(project.has_value());
    EXPECT_EQ(project.error().message(), "rule `local/r1` has an invalid query\n" + detail +
                                             "    |\n334 | (number) @x\n" + "    |     ^\n");
  }
  {
    SCOPED_TRACE("ctx.querySubtree");
    auto project = load({{"(number) @n", too_long}}, "f(1)\n");
    ASSERT_TRUE(project.has_value()) << project.error().message();
    for (QueryStrategy strategy : {QueryStrategy::Own, QueryStrategy::Merged}) {
      const std::string failed = run(*project, strategy);
      EXPECT_TRUE(failed.starts_with("ERROR rule `local/r0` failed on `src/a.ts`\n")) << failed;
      EXPECT_NE(failed.find(detail), std::string::npos) << failed;
    }
  }
}

}  // namespace
}  // namespace ostrivel::engine
