#include "engine/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/project_loading.h"
#include "engine/run_settings.h"
#include "engine/sandbox_slot.h"
#include "js/js_error.h"
#include "languages/query_run.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::engine {
namespace {

using ostrivel::testing::TempDir;

std::string render(const RunOutcome& outcome) {
  std::string out;
  for (const core::Violation& v : outcome.violations) {
    out += v.rule_id.str() + " " + v.location.str() + " " +
           (v.severity == core::Severity::Warn ? "warn" : "error") + " " + v.message;
    if (v.fix) out += " [fix]";
    out += "\n";
  }
  out += "discovered " + std::to_string(outcome.files_discovered) + " parsed " +
         std::to_string(outcome.files_parsed) + "\n";
  return out;
}

class EngineRun : public ::testing::Test {
 protected:
  Project load(std::string_view fixture, const std::string& config = "ostrivel.config.ts") {
    ostrivel::testing::copy_fixture(fixture, dir_.path());
    auto project = load_project(dir_.path(), dir_.path() / config, /*use_cache=*/false);
    EXPECT_TRUE(project.has_value()) << project.error().message();
    return std::move(project).value();
  }
  // The rendered outcome of one run with the project's query strategy.
  std::string run_once(const Project& project, const std::vector<core::ProjectPath>& files,
                       unsigned threads = 0) {
    auto outcome = run_check_files_with(project, files, false, RunSettings{threads});
    return outcome ? render(*outcome) : "ERROR " + outcome.error().message();
  }
  // The rendered outcome, the same with each rule's own query as with one query pass per file.
  std::string run(Project& project, const std::vector<core::ProjectPath>& files,
                  unsigned threads = 0) {
    project.query_strategy = QueryStrategy::Own;
    const std::string own = run_once(project, files, threads);
    project.query_strategy = QueryStrategy::Merged;
    EXPECT_EQ(run_once(project, files, threads), own) << "one query pass per file";
    return own;
  }
  TempDir dir_;
};

const std::vector<core::ProjectPath> kProjectFiles = {
    "src/a.ts",       "src/calls.ts",  "src/dated.ts",     "src/generated.ts", "src/latin1.ts",
    "src/missing.ts", "src/notes.txt", "src/owned/mod.ts", "src/py/tool.py",   "src/vendor/lib.ts"};

// Gates, the text predicates, every kind of directive, a file read, a reduce rule and Python.
constexpr std::string_view kProjectOutput = R"(local/calls src/calls.ts:2:1 warn eq:alpha
local/calls src/calls.ts:3:1 warn match:beeeta
local/calls src/calls.ts:5:1 warn oneof:gamma
local/calls src/calls.ts:6:1 warn oneof:delta
local/calls src/calls.ts:8:1 warn left+right:same
local/no-debugger src/a.ts:3:3 error debugger statement
local/no-debugger src/a.ts:8:1 error debugger statement
local/no-print src/py/tool.py:2:5 error print call
local/owners src/owned/mod.ts:1:1 error no owner
local/unique-names src/calls.ts:1:10 error shared is also declared in src/a.ts
ostrivel/suppression src/a.ts:7:4 error suppression has no `reason:` — a suppression is a decision to accept a violation, and the next person to read it cannot tell whether it still holds without one
  write: ostrivel-ignore-next-line <rule-id> reason: why this is acceptable
ostrivel/suppression src/a.ts:9:4 error suppression expired on 2000-01-01 — "temporary"
)";

TEST_F(EngineRun, FixtureProject) {
  Project project = load("engine-project");
  EXPECT_EQ(run(project, kProjectFiles), std::string(kProjectOutput) + "discovered 10 parsed 8\n");

  project.report_unused_suppressions = true;
  const std::string with_unused = run(project, kProjectFiles);
  EXPECT_NE(with_unused.find("ostrivel/suppression src/a.ts:11:4 warn "), std::string::npos)
      << with_unused;
  EXPECT_EQ(with_unused.find("src/a.ts:5:4 warn"), std::string::npos) << with_unused;
  EXPECT_EQ(with_unused.find("src/a.ts:1:4 warn"), std::string::npos) << with_unused;
}

TEST_F(EngineRun, UnusedSuppressionsOfCrossFileRulesNeedTheReducePhase) {
  Project project = load("engine-project");
  project.report_unused_suppressions = true;
  dir_.write(
      "src/cross.ts",
      "// ostrivel-ignore-next-line local/unique-names reason: twin\nfunction lonely() {}\n");
  const std::string full = run(project, {"src/cross.ts"});
  EXPECT_NE(full.find("ostrivel/suppression src/cross.ts:1:4 warn"), std::string::npos) << full;
  project.run_reduce = false;
  EXPECT_EQ(run(project, {"src/cross.ts"}), "discovered 1 parsed 1\n");
}

// The handler's capture object, an asynchronous handler, a match without captures, a rule
// whose language does not fit, and reduce reports with paths to normalise.
TEST_F(EngineRun, HandlerArgumentsAndReduceReports) {
  dir_.write("ostrivel.config.ts", R"(
import { defineConfig, defineRule } from 'ostrivel'
const card = { message: 'card', remediation: 'r', examples: { bad: 'a', good: 'b' } }
export default defineConfig({ rules: [
  defineRule({ id: 'local/twice', query: '(array . (number) @n (number) @n) @a', card,
    check(ctx, m) { ctx.report(m.n, Object.keys(m).join(',') + '=' + ctx.text(m.n)) } }),
  defineRule({ id: 'local/bare', query: '(string) @s (comment)', card,
    check(ctx, m) { ctx.report(0, JSON.stringify(m)) } }),
  defineRule({ id: 'local/later', query: '(program) @p', card,
    check(ctx, m) { ctx.report(m.p, 'before') } }),
  defineRule({ id: 'local/py', language: 'python', query: '(module) @p', card,
    check(ctx, m) { ctx.report(m.p) } }),
  defineRule({ id: 'local/ra', query: '(comment) @c', card,
    check(ctx) { ctx.emitFact({ kind: 'k' }) },
    reduce(ctx) {
      globalThis.fromA = 7
      ctx.report({ file: '.\\src\\x.ts', line: 0, column: 3.9 }, JSON.stringify(ctx.facts()))
      ctx.report({ file: '././y.ts', line: 1, column: 1 })
    } }),
  defineRule({ id: 'local/rb', query: '(program) @p', card, check() {},
    reduce(ctx) {
      ctx.report({ file: 'y.ts', line: 1, column: 1 }, ctx.files.join() + ' ' + globalThis.fromA)
    } }),
]})
)");
  dir_.write("src/a.ts", "const x = [1, 2, 3]\n// ostrivel-ignore-next-line nope reason: r\n");
  auto loaded = load_project(dir_.path(), std::nullopt, /*use_cache=*/false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  Project project = std::move(loaded).value();
  project.profile = true;
  for (QueryStrategy strategy : {QueryStrategy::Own, QueryStrategy::Merged}) {
    SCOPED_TRACE(strategy == QueryStrategy::Own ? "own queries" : "one query pass");
    project.query_strategy = strategy;
    auto outcome = run_check_files(project, std::vector<core::ProjectPath>{"src/a.ts"}, false);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(render(*outcome), R"(local/bare src/a.ts:1:1 error {}
local/later src/a.ts:1:1 error before
local/ra ./y.ts:1:1 error card
local/ra src/x.ts:0:3 error [{"kind":"k","file":"src/a.ts"}]
local/rb y.ts:1:1 error src/a.ts 7
local/twice src/a.ts:1:15 error a,n=2
local/twice src/a.ts:1:18 error a,n=3
ostrivel/suppression src/a.ts:2:4 error `nope` is not a rule id
  ids are namespaced — `ostrivel/<name>` for built-in rules, `local/<name>` for this project's
discovered 1 parsed 1
)");
    EXPECT_EQ(outcome->profile->at(core::RuleId{"local", "py"}), RuleProfile{});
  }
}

TEST_F(EngineRun, ProfileRowsAndCounts) {
  Project project = load("engine-project");
  project.profile = true;
  auto outcome = run_check_files(project, kProjectFiles, false);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->profile.has_value());
  const auto& profile = *outcome->profile;
  ASSERT_EQ(profile.size(), 6u);
  EXPECT_EQ(profile.at(core::RuleId{"local", "calls"}).matches, 6u);
  EXPECT_EQ(profile.at(core::RuleId{"local", "no-debugger"}).matches, 4u);
  EXPECT_EQ(profile.at(core::RuleId{"local", "no-print"}).matches, 1u);

  project.profile = false;
  auto plain = run_check_files(project, kProjectFiles, false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->profile.has_value());
}

// Each rule's own query and one query pass per file give the same, with the profile on too.
TEST_F(EngineRun, OneQueryPassPerFileEqualsEachRulesOwnQuery) {
  Project project = load("engine-project");
  project.profile = true;
  EXPECT_EQ(run(project, kProjectFiles), std::string(kProjectOutput) + "discovered 10 parsed 8\n");
}

// Every rule that captures the root gets the whole file, whichever rule's host ran the file's
// query pass; what a rule kept of an earlier rule's or file's `ctx` reads as it did.
TEST_F(EngineRun, EveryRuleCapturingTheRootSeesItsOwnWholeFile) {
  dir_.write("ostrivel.config.ts", R"(
import { defineConfig, defineRule } from 'ostrivel'
const card = { message: 'card', remediation: 'r', examples: { bad: 'a', good: 'b' } }
const whole = (id) => defineRule({ id, query: '(program) @p', card,
  check(ctx, m) {
    const first = ctx.children(m.p)[0]
    const kept = globalThis.kept
    ctx.report(m.p, { message: [m.p === ctx.root, ctx.kind(m.p), ctx.text(m.p).length,
        first === undefined || ctx.parent(first) === m.p,
        kept ? kept.filePath + ':' + kept.length : '-'].join(' '),
      fix: { node: m.p, text: 'x', safe: true } })
    globalThis.kept = { filePath: ctx.filePath, length: ctx.text(ctx.root).length }
  } })
export default defineConfig({ rules: [whole('local/a'), whole('local/b'), whole('local/c')] })
)");
  dir_.write("src/a.ts", "let a = 1\n");
  dir_.write("src/b.ts", "");
  auto loaded = load_project(dir_.path(), std::nullopt, /*use_cache=*/false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  for (QueryStrategy strategy : {QueryStrategy::Own, QueryStrategy::Merged}) {
    SCOPED_TRACE(strategy == QueryStrategy::Own ? "own queries" : "one query pass");
    loaded->query_strategy = strategy;
    auto outcome = run_check_files_with(
        *loaded, std::vector<core::ProjectPath>{"src/a.ts", "src/b.ts"}, false, RunSettings{1});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    std::string out;
    for (const core::Violation& v : outcome->violations) {
      out += v.rule_id.str() + " " + v.location.str() + " " + v.message;
      if (v.fix) out += " fix " + std::to_string(v.fix->start) + "-" + std::to_string(v.fix->end);
      out += "\n";
    }
    EXPECT_EQ(out, R"(local/a src/a.ts:1:1 true program 10 true - fix 0-10
local/a src/b.ts:1:1 true program 0 true src/a.ts:10 fix 0-0
local/b src/a.ts:1:1 true program 10 true src/a.ts:10 fix 0-10
local/b src/b.ts:1:1 true program 0 true src/b.ts:0 fix 0-0
local/c src/a.ts:1:1 true program 10 true src/a.ts:10 fix 0-10
local/c src/b.ts:1:1 true program 0 true src/b.ts:0 fix 0-0
)");
  }
}

// A rule's query whose matching would not end, or would hold memory without bound, fails the
// rule on the file at the cursor's match limit or work limit, whichever strategy runs it, and
// never at the rule's timeout, which bounds handler calls only: the limits count work, so the
// same query fails on the same file on every machine, however slow. A merged pass stopped early
// serves no rule, and each runs its own query, so the failure names the rule at fault and the
// rule before it keeps its matches.
TEST_F(EngineRun, QueryMatchingThatWouldNotEndFailsTheRule) {
  std::string array = "const a = [";
  for (int i = 0; i < 2000; ++i) array += (i > 0 ? ",x" : "x") + std::to_string(i);
  array += "];\n";
  const std::string work =
      "query matching stopped: it took more than 5015000 steps over a tree of 3 nodes\n  a "
      "query that repeats or makes optional many patterns in a row can take work that grows "
      "without bound: tighten the query";
  struct Case {
    const char* name;
    std::string source;
    std::string query;    // a JavaScript expression
    const char* timeout;  // the rule's, in ms
    std::string detail;   // the start of the failure's detail
  };
  const Case cases[] = {
      {"states multiply at every repeated wildcard", "x\n",
       "'(program ' + '(_)* '.repeat(400) + ') @a'", "20000", languages::match_limit_message()},
      {"distinct optional captures", "x\n",
       "'(program ' + Array.from({ length: 60 }, (_, i) => '(_)? @c' + i).join(' ') + ')'", "1",
       work},
      {"repeated pairs over a long array", array,
       "'(program ' + '((_) (_))* '.repeat(340) + ') @a'", "1",
       "query matching stopped: it took more than "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("ostrivel.config.ts", R"(
import { defineConfig, defineRule } from 'ostrivel'
const card = { message: 'card', remediation: 'r', examples: { bad: 'a', good: 'b' } }
export default defineConfig({ timeouts: { global: 20000 }, rules: [
  defineRule({ id: 'local/plain', query: '(program) @p', card, check(ctx, m) { ctx.report(m.p, 'seen') } }),
  defineRule({ id: 'local/hostile', timeout: )" +
                                         std::string(c.timeout) + ", query: " + c.query +
                                         R"(, card, check() {} }),
]})
)");
    dir_.write("src/a.ts", c.source);
    auto loaded = load_project(dir_.path(), std::nullopt, /*use_cache=*/false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    const std::string failed = "ERROR rule `local/hostile` failed on `src/a.ts`\n";
    for (QueryStrategy strategy : {QueryStrategy::Own, QueryStrategy::Merged}) {
      loaded->query_strategy = strategy;
      const std::string out = run_once(*loaded, {"src/a.ts"});
      // A sanitizer build may spend the run's budget before the cursor meets its limit (moving
      // tens of thousands of states in progress is slow there): the budget, never the rule's
      // timeout, stops it then, in the query or in the worker's start after it.
      EXPECT_TRUE(out.starts_with(failed + c.detail) ||
                  (out.starts_with("ERROR ") &&
                   out.find("\nthe run exceeded its 20s budget after ") != std::string::npos))
          << out;
    }
  }
}

// Large generated and vendored data files pass under a tight per-call timeout: the timeout
// bounds handler calls, never a query, which walks every node of the file looking for more
// matches; the cursor's work limit grows with the tree, far above what such a file takes.
TEST_F(EngineRun, LargeDataFilesPassUnderATightRuleTimeout) {
  dir_.write("ostrivel.config.ts", R"(
import { defineConfig, defineRule } from 'ostrivel'
const card = { message: 'card', remediation: 'r', examples: { bad: 'a', good: 'b' } }
export default defineConfig({ timeouts: { global: 600000 }, rules: [
  defineRule({ id: 'local/every-file', language: ['typescript', 'javascript'], timeout: 50,
    query: '(program) @p', card, check(ctx, m) { ctx.report(m.p, 'seen') } }),
  defineRule({ id: 'local/one-pair', language: ['typescript', 'javascript'], timeout: 50,
    query: '((pair key: (string) @k) (#eq? @k "\\"key7\\""))', card,
    check(ctx, m) { ctx.report(m.k, 'key7') } }),
]})
)");
  // A 1 MB object literal in TypeScript and a 1 MB JSON array assigned in JavaScript.
  std::string literal = "export const data = {\n";
  for (int i = 0; literal.size() < 1'000'000; ++i) {
    literal += "  \"key" + std::to_string(i) + "\": [" + std::to_string(i) +
               ", \"s\", { \"k\": " + std::to_string(i % 7) + ", \"n\": null }],\n";
  }
  literal += "} as const\n";
  std::string json = "var x=[";
  for (int i = 0; json.size() < 1'000'000; ++i) {
    json += (i > 0 ? ", " : "") + std::string("{\"a\": ") + std::to_string(i) + ", \"b\": [" +
            std::to_string(i) + ", \"" + std::to_string(i) + "\", null, {\"c\": true}]}";
  }
  json += "];\n";
  dir_.write("src/data.ts", literal);
  dir_.write("src/blob.js", json);
  auto loaded = load_project(dir_.path(), std::nullopt, /*use_cache=*/false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(run(*loaded, {"src/blob.js", "src/data.ts"}),
            "local/every-file src/blob.js:1:1 error seen\n"
            "local/every-file src/data.ts:1:1 error seen\n"
            "local/one-pair src/data.ts:9:3 error key7\n"
            "discovered 2 parsed 2\n");
}

// The run's budget stops native work as it stops rule code: a file whose parse and matching
// take far longer than the budget fails the run with the budget's message (here the parse of
// 200,000 identifiers on one line, or the query after it, under a budget of 1 ms).
TEST_F(EngineRun, TheRunBudgetStopsParsingAndMatching) {
  dir_.write("ostrivel.config.ts", R"(
import { defineConfig, defineRule } from 'ostrivel'
const card = { message: 'card', remediation: 'r', examples: { bad: 'a', good: 'b' } }
export default defineConfig({ timeouts: { global: 1 }, rules: [
  defineRule({ id: 'local/ids', query: '(identifier) @n', card, check(ctx, m) { ctx.report(m.n) } }),
]})
)");
  std::string line = "const a = [x0";
  for (int i = 1; i < 200'000; ++i) line += ",x" + std::to_string(i);
  dir_.write("src/a.ts", line + "]\n");
  auto loaded = load_project(dir_.path(), std::nullopt, /*use_cache=*/false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  for (QueryStrategy strategy : {QueryStrategy::Own, QueryStrategy::Merged}) {
    loaded->query_strategy = strategy;
    const std::string out = run_once(*loaded, {"src/a.ts"});
    EXPECT_TRUE(out.starts_with(
        "ERROR rule `local/ids` failed on `src/a.ts`\nthe run exceeded its 1ms budget after "))
        << out;
  }
}

// A file on which the grammar's error recovery never ends (a 16-byte typo in an ordinary TSX
// component) is given up: no rule runs on it, it is not counted as parsed, the outcome names it
// and says why, it gets no cache entry, so a warm run says it again, and the other files are
// checked as usual.
TEST_F(EngineRun, AFileWhoseParseCannotEndIsNamedAndNotChecked) {
  dir_.write("ostrivel.config.ts", R"(
import { defineConfig, defineRule } from 'ostrivel'
const card = { message: 'card', remediation: 'r', examples: { bad: 'a', good: 'b' } }
export default defineConfig({ rules: [
  defineRule({ id: 'local/every-file', query: '(program) @p', card,
    check(ctx, m) { ctx.report(m.p, 'seen'); ctx.emitFact({ kind: 'file' }) },
    reduce(ctx) { ctx.report({ file: 'src/ok.tsx', line: 1, column: 1 }, String(ctx.facts('file').length)) } }),
]})
)");
  std::string body;
  for (int i = 0; i < 100; ++i) {
    body += "export function C" + std::to_string(i) +
            "({ items }: { items: string[] }) {\n  return (\n    <ul className=\"list\">\n      "
            "{items.map((it, i) => <li key={i} onClick={() => pick(it)}>{it}</li>)}\n    </ul>\n  "
            ")\n}\n";
  }
  dir_.write("src/a.tsx", body + "e={a'':``)u,n=0s\n");
  dir_.write("src/b.tsx",
             body.substr(0, body.size() / 2) + "e={a'':``)u,n=0s\n" + body.substr(body.size() / 2));
  dir_.write("src/ok.tsx", body);
  const std::vector<core::ProjectPath> files = {"src/a.tsx", "src/b.tsx", "src/ok.tsx"};
  for (bool cache : {false, true, true}) {
    SCOPED_TRACE(cache ? "with the cache" : "without the cache");
    auto loaded = load_project(dir_.path(), std::nullopt, cache);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    auto outcome = run_check_files_with(*loaded, files, false, RunSettings{2});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(render(*outcome),
              "local/every-file src/ok.tsx:1:1 error seen\n"
              "local/every-file src/ok.tsx:1:1 error 1\n"
              "discovered 3 parsed 1\n");
    ASSERT_EQ(outcome->not_checked.size(), 2u);
    EXPECT_EQ(outcome->not_checked[0].path, "src/a.tsx");
    EXPECT_EQ(outcome->not_checked[1].path, "src/b.tsx");
    for (const NotCheckedFile& file : outcome->not_checked) {
      EXPECT_TRUE(file.reason.starts_with(
          "its parse did not end (error recovery made no progress past byte "))
          << file.reason;
    }
  }
}

// A TypeScript rule module and config written in the newer language, top-level `await` in
// both included, load and report: the syntax survives type stripping and the handler and
// `reduce` run it too.
TEST_F(EngineRun, RulesInTheNewerLanguage) {
  dir_.write("rules/newer.ts", R"(
import { defineRule } from 'ostrivel'
const seen: string[] = await Promise.resolve(['start'])
class Names {
  static #all = new Set<string>()
  static {
    Names.#all.add('a')
  }
  static known(o: object): boolean { return #all in o }
  static add(name: string) { Names.#all.add(name) }
  static get list(): string[] { return [...Names.#all.union(new Set(['z']))].toSorted() }
}
export default defineRule({
  id: 'local/newer',
  card: { message: 'm', remediation: 'r', examples: { bad: 'a', good: 'b' } },
  query: '(lexical_declaration (variable_declarator name: (identifier) @name)) @decl',
  check(ctx, m) {
    const name = ctx.text(m.name) ?? ''
    Names.add(name)
    const groups = Object.groupBy([...name], (c: string) => (c < 'n' ? 'low' : 'high'))
    ctx.report(m.decl, [seen.at(-1), name.at(-1), Object.hasOwn(groups, 'low'),
      [1, 2, 3].findLast((v) => v < 3), [3, 1].with(0, 2).toReversed().join(''),
      Names.known(Names), Error.isError(new Error('x', { cause: 1 })),
      [1, 2].values().map((v) => v * 2).toArray().join('')].join(' '))
  },
  reduce(ctx) {
    ctx.report({ file: 'src/a.ts', line: 1, column: 1 }, Names.list.join(''))
  },
})
)");
  dir_.write("ostrivel.config.ts", R"(
import { defineConfig } from 'ostrivel'
const { default: newer } = await import('./rules/newer.ts')
export default defineConfig({ include: ['src/**'], rules: [newer] })
)");
  dir_.write("src/a.ts", "const on = 1\nlet bc = 2\n");
  auto project = load_project(dir_.path(), std::nullopt, /*use_cache=*/false);
  ASSERT_TRUE(project.has_value()) << project.error().message();
  EXPECT_EQ(run_once(*project, {"src/a.ts"}, 1),
            "local/newer src/a.ts:1:1 error start n false 2 12 true true 24\n"
            "local/newer src/a.ts:1:1 error az\n"
            "local/newer src/a.ts:2:1 error start c true 2 12 true true 24\n"
            "discovered 1 parsed 1\n");
}

// A load that trusted an earlier one compiles queries only when a run needs them; one that
// fails then stops the run with the error the load would have given.
TEST_F(EngineRun, AQueryTakenOnTrustThatFailsGivesTheLoadError) {
  Project project = load("engine-project");
  const std::string broken = "(no_such_kind) @n";
  CompiledRule* rule = nullptr;
  for (CompiledRule& candidate : project.rules) {
    if (!candidate.queries.empty() && candidate.queries.front().language->id() == "typescript") {
      rule = &candidate;
      break;
    }
  }
  ASSERT_NE(rule, nullptr);
  const languages::LanguageRef language = rule->queries.front().language;
  rule->query = broken;
  rule->queries.front() = LanguageQuery(language, broken);
  auto error = languages::compile_query(*language, broken);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(run(project, {"src/a.ts"}),
            "ERROR " + invalid_query_error(rule->id, error.error()).message());
}

TEST_F(EngineRun, EmptyListStillReduces) {
  Project project = load("engine-failures", "reduceThrows.config.ts");
  EXPECT_TRUE(run(project, {})
                  .starts_with("ERROR rule `local/reduce-throws` failed on `<reduce>`\nrule threw: "
                               "reduce boom 0\n"));
  project.run_reduce = false;
  EXPECT_EQ(run(project, {}), "discovered 0 parsed 0\n");
}

TEST_F(EngineRun, OneWorkerEqualsMany) {
  Project project = load("engine-project");
  std::vector<core::ProjectPath> files;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "src/gen/f" + std::to_string(i) + ".ts";
    dir_.write(name, "function f" + std::to_string(i % 40) + "() {\n  debugger\n}\nalpha(" +
                         std::to_string(i) + ")\n// ostrivel-ignore-next-line local/no-debugger\n");
    files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  const uint64_t before = worker_sandboxes_built();
  const std::string one = run(project, files, 1);
  const uint64_t after_one = worker_sandboxes_built();
  const std::string many = run(project, files, 8);
  const uint64_t after_many = worker_sandboxes_built();
  EXPECT_EQ(one, many);
  EXPECT_NE(one.find("local/unique-names src/gen/f99.ts:1:10 error f19 is also declared in"),
            std::string::npos);
  // Two runs (one per query strategy), each with one per worker plus the reduce phase's own.
  EXPECT_EQ(after_one - before, 4u);
  EXPECT_LE(after_many - after_one, 18u);
}

TEST_F(EngineRun, RuleFailureTexts) {
  struct Case {
    const char* config;
    std::string expected_start;
  };
  const Case cases[] = {
      {"throws.config.ts", "rule `local/throws` failed on `src/a.ts`\nrule threw: boom\n"},
      {"loops.config.ts",
       "rule `local/loops` failed on `src/a.ts`\n" +
           js::JsError{js::JsError::RuleTimeout{js::Duration::from_millis(100)}}.message()},
      {"hoards.config.ts", "rule `local/hoards` failed on `src/a.ts`\n" +
                               js::JsError{js::JsError::MemoryLimit{67108864}}.message()},
      {"reduceLoops.config.ts",
       "rule `local/reduce-loops` failed on `<reduce>`\n" +
           js::JsError{js::JsError::RuleTimeout{js::Duration::from_millis(50)}}.message()},
      {"reduceThrows.config.ts",
       "rule `local/reduce-throws` failed on `<reduce>`\nrule threw: reduce boom 3\n"},
      {"reduceHoards.config.ts", "rule `local/reduce-hoards` failed on `<reduce>`\n" +
                                     js::JsError{js::JsError::MemoryLimit{67108864}}.message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Project project = load("engine-failures", c.config);
    const std::string out = run(project, {"src/a.ts", "src/b.ts", "src/z.ts"});
    EXPECT_EQ(out.substr(0, 6 + c.expected_start.size()), "ERROR " + c.expected_start);
  }
}

TEST_F(EngineRun, EarliestFailingFileWins) {
  Project project = load("engine-failures", "ordered.config.ts");
  const std::string out = run(project, {"src/a.ts", "src/z.ts"}, 2);
  EXPECT_TRUE(out.starts_with("ERROR rule `local/ordered` failed on `src/a.ts`\nrule threw: slow "))
      << out;
}

TEST_F(EngineRun, TreesDeeperThanTheMatcherFollowsFailTheRun) {
  Project project = load("engine-project");
  // Each rule's own query over trees this deep takes a while under sanitizers: budgets no run
  // reaches (the rule's covers its query too), so that only the depth decides.
  project.limits.global_timeout = js::Duration{3600, 0};
  project.limits.rule_timeout = js::Duration{3600, 0};
  auto nested = [](size_t levels) {
    return std::string(levels, '(') + "(() => { debugger })" + std::string(levels, ')') + ";\n";
  };
  // 65,533 parentheses put the arrow function's body below the deepest matchable level.
  dir_.write("src/deep.ts", nested(65533));
  dir_.write("src/wide.ts", nested(65000));
  EXPECT_EQ(run(project, {"src/wide.ts"}),
            "local/no-debugger src/wide.ts:1:65010 error debugger statement\n"
            "discovered 1 parsed 1\n");
  EXPECT_EQ(run(project, {"src/a.ts", "src/deep.ts"}),
            "ERROR cannot check `src/deep.ts`: its syntax tree is 65539 levels deep, and rule "
            "queries follow at most 65535 levels");
}

TEST_F(EngineRun, RunBudgetStopsJavaScriptOnly) {
  Project project = load("engine-project");
  dir_.write("src/plain.ts", ";\n");
  dir_.write("src/stop.ts", "debugger\n");
  project.use_cache = true;
  project.run_reduce = false;
  // Taken from the cache on the first run below.
  const std::string cached = run(project, {"src/calls.ts"});
  ASSERT_TRUE(cached.starts_with("local/calls src/calls.ts:2:1")) << cached;

  project.limits.global_timeout = js::Duration{};
  const std::string spent = "ERROR could not start a worker: config `" +
                            (dir_.path() / "ostrivel.config.ts").native() +
                            "` failed to evaluate\nthe run exceeded its 0ns budget after ";
  struct Case {
    std::vector<core::ProjectPath> files;
    bool run_reduce;
    std::string starts;
  };
  const std::vector<Case> cases = {
      // No handler runs and no sandbox is built: taken from the cache, or no match.
      {{"src/calls.ts"}, false, cached},
      {{"src/plain.ts", "src/notes.txt"}, false, "discovered 2 parsed 2\n"},
      // A handler would run: the worker's config evaluation is stopped.
      {{"src/plain.ts", "src/stop.ts"}, false, spent},
      // A query whose matching takes more than a few steps is stopped too.
      {{"src/plain.ts", "src/a.ts"},
       false,
       "ERROR rule `local/no-debugger` failed on `src/a.ts`\nthe run exceeded its 0ns budget "
       "after "},
      // The reduce phase builds its own sandbox.
      {{"src/plain.ts"}, true, spent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.back());
    project.run_reduce = c.run_reduce;
    // The time in a budget message differs from run to run: one run per case.
    const std::string out = run_once(project, c.files);
    EXPECT_TRUE(out.starts_with(c.starts)) << out;
    if (!c.starts.starts_with("ERROR")) {
      EXPECT_EQ(out, c.starts);
    }
  }
}

TEST_F(EngineRun, FailedSandboxBuildRepeatsItsError) {
  // The config loads under the loader's own ceiling and fails under the project's.
  ostrivel::testing::copy_fixture("engine-failures", dir_.path());
  dir_.write("late.config.ts",
             "import { throws } from './rules/failing'\n"
             "globalThis.hoard = 'x'.repeat(8 << 20)\nexport default { rules: [throws] }\n");
  Project project = load("engine-failures", "late.config.ts");
  project.limits.memory_limit = 4 << 20;
  const uint64_t before = worker_sandboxes_built();
  auto outcome = run_check_files_with(
      project, std::vector<core::ProjectPath>{"src/a.ts", "src/b.ts"}, false, RunSettings{1});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().message().starts_with(
      "could not start a worker: config `" + (dir_.path() / "late.config.ts").native() +
      "` failed to evaluate\nrule execution exceeded its 4194304 byte memory ceiling"))
      << outcome.error().message();
  EXPECT_EQ(worker_sandboxes_built() - before, 1u);
}

// The run's order over many violations: rules that share a namespace or a name, files that
// share prefixes or differ in bytes above 0x7F, equal positions (which keep their order), and
// runs of one rule and file as the pass leaves them, against a plain stable sort.
TEST(SortViolations, SortsAsAStableSortByRuleFileAndPosition) {
  std::mt19937 rng(5);
  const std::vector<core::RuleId> rules = {
      {"local", "a"}, {"local", "ab"}, {"localx", "a"}, {"ostrivel", "b"}, {"a", "zz"}};
  const std::vector<std::string> files = {"src/a.ts", "src/a.tsx", "src/\xc3\xa9.ts", "src/b/a.ts",
                                          "src",      "",          "src/a.ts\x7f"};
  for (const size_t count : {0, 1, 2, 3, 50, 2000}) {
    SCOPED_TRACE(count);
    std::vector<core::Violation> violations;
    while (violations.size() < count) {
      // A run of violations of one rule and file, as one file's check gives them.
      const size_t run = 1 + rng() % 5;
      const core::RuleId& rule = rules[rng() % rules.size()];
      const std::string& file = files[rng() % files.size()];
      for (size_t i = 0; i < run && violations.size() < count; ++i) {
        core::Violation v;
        v.rule_id = rule;
        v.location.file = file;
        v.location.position = {static_cast<uint32_t>(rng() % 3), static_cast<uint32_t>(rng() % 3)};
        v.message = std::to_string(violations.size());
        violations.push_back(std::move(v));
      }
    }
    std::vector<core::Violation> expected = violations;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const core::Violation& a, const core::Violation& b) {
                       if (auto c = a.rule_id <=> b.rule_id; c != 0) return c < 0;
                       if (auto c = a.location.file.compare(b.location.file); c != 0) return c < 0;
                       return a.location.position < b.location.position;
                     });
    sort_violations(violations);
    EXPECT_EQ(violations, expected);
  }
}

}  // namespace
}  // namespace ostrivel::engine
