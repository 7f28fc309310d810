/*
 * Runs load_config end to end on config and rule files written into a temporary directory, with a
 * JavaScript sandbox created for each load. Each test writes its files, builds a sandbox on the
 * same root it then passes to load_config, and loads once. Success cases check the resolved
 * record, and the first also checks the module sources and the global left in the sandbox. Failure
 * cases mostly come from one table that compares the rendered error text. A day-long budget
 * applies except where a case is meant to run out of time.
 */
#include "config/load.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace ostrivel::config {
namespace {

namespace fs = std::filesystem;

// A complete rule whose parts the first test looks up after resolving. The examples are nested
// inside the card here, while the resolved card is compared as four texts in the order message,
// remediation, bad, good.
constexpr std::string_view kRule = R"(import { defineRule } from 'ostrivel';
export default defineRule({
  id: 'local/no-x',
  severity: 'warn',
  language: ['typescript'],
  query: '(identifier) @id',
  card: { message: 'no x', remediation: 'rename it', examples: { bad: 'x', good: 'y' } },
  gates: { pathMatches: ['src/**'] },
  check(ctx, m) {},
});
)";

// Past any test's own timeout: a test whose subject is not the evaluation's budget must not
// meet it on a slow or busy machine.
constexpr js::Duration kUntimed{86400, 0};

// Roots the sandbox's modules at `root`. `rule_timeout` becomes the per-call limit that
// load_config reads back for the prelude, while the run budget stays at a day, so a case that
// passes 50 ms meets the per-call limit and not the run's.
js::Sandbox make_sandbox(const fs::path& root, js::Duration rule_timeout = kUntimed) {
  js::SandboxLimits limits;
  limits.rule_timeout = rule_timeout;
  auto sandbox = js::create_sandbox(limits, js::start_run_budget(kUntimed),
                                    js::ModuleSource{root, {}, {}, {}});
  // EXPECT and not ASSERT, because a fatal gtest assertion returns void and does not compile in a
  // function that returns a value.
  EXPECT_TRUE(sandbox.has_value());
  return std::move(sandbox).value();
}

// Follows one TypeScript config from its files to the resolved record. The annotation on `limits`
// is not valid JavaScript, so the load succeeds only if types are removed before evaluation; 250
// then travels through the prelude's JSON and comes out as Millis(250).
TEST(LoadConfigTest, EvaluatesAndResolvesATypeScriptConfig) {
  testing::TempDir dir;
  dir.write("rules/no-x.ts", kRule);
  const fs::path config =
      dir.write("ostrivel.config.ts", R"(import { defineConfig } from 'ostrivel';
import noX from './rules/no-x.ts';
const limits: { rule: number } = { rule: 250 };
export default defineConfig({ include: ['src/**'], timeouts: limits, rules: [noX] });
)");
  js::Sandbox sandbox = make_sandbox(dir.path());
  auto loaded = load_config(sandbox, dir.path(), config);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->include, std::vector<std::string>{"src/**"});
  EXPECT_EQ(loaded->rule_timeout, Millis(250));
  // Must be fatal: the next line indexes the first rule, which is undefined behaviour on an empty
  // vector.
  ASSERT_EQ(loaded->rules.size(), 1u);
  const ResolvedRule& rule = loaded->rules[0];
  EXPECT_EQ(rule.id.str(), "local/no-x");
  EXPECT_EQ(rule.severity, core::Severity::Warn);
  EXPECT_EQ(rule.languages, std::vector<std::string>{"typescript"});
  EXPECT_EQ(rule.gates.path_matches, std::vector<std::string>{"src/**"});
  EXPECT_EQ(rule.card, (core::Card{"no x", "rename it", "x", "y"}));

  std::vector<std::string> names;
  for (const auto& [name, text] : sandbox.module_sources()) names.push_back(name);
  // The config, the rule it imports and the `ostrivel` module are recorded, but not the synthetic
  // entry module, so the entry's text takes no part in the digest compared next.
  EXPECT_EQ(names, (std::vector<std::string>{(dir.path() / "ostrivel.config.ts").string(),
                                             (dir.path() / "rules/no-x.ts").string(), "ostrivel"}));
  EXPECT_EQ(loaded->ruleset_digest, ruleset_digest(sandbox.module_sources()));
  // The global holds the export itself, with its functions.
  auto check = js::evaluate_script_text(
      sandbox, "typeof globalThis.__ostrivelConfig.rules[0].check", kUntimed);
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(*check, "function");
  // Zero means that no deadline is armed; one left behind could interrupt later code in the same
  // sandbox.
  EXPECT_EQ(sandbox.interrupt().deadline_ns.load(), 0u);
}

// The wording of each message shows which stage refused the config: `cannot load` for the path
// check, `failed to evaluate` for running modules or the prelude, and `is not valid` for reading
// the JSON or checking a rule.
TEST(LoadConfigTest, FailuresGiveTheirConfigErrors) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string config;   // relative to the root; may leave it
    std::string message;  // the whole text, or its start when it ends in "..."
  };
  // A well-formed rule to follow the hole in `sparse rules`, so that the hole is the only thing
  // wrong with that list.
  const std::string rule_ok = R"({ id: 'local/a', query: 'q', check() {},
  card: { message: 'm', remediation: 'r', examples: { bad: 'b', good: 'g' } } })";
  // Used twice: as the tail of expected messages and, through the ends_with test below, as the
  // mark of rows that get the short budget. The 50ms in the text must therefore match the value
  // given to make_sandbox.
  const std::string timeout =
      "failed to evaluate\nrule execution exceeded its 50ms budget\n  the handler was still "
      "running after 50ms and was stopped...";
  // Positions refer to the prelude's JSON, not to the config's source. For `include text` the JSON
  // starts {"include":"src"}: 11 bytes through the colon plus 5 for the quoted text give column
  // 16, just past the refused scalar. In `sparse rules` the hole reaches the reader as null.
  const Case cases[] = {
      {"outside",
       {{"elsewhere/ostrivel.config.js", "export default {};"}},
       "../elsewhere/ostrivel.config.js",
       "cannot load config `{root}/../elsewhere/ostrivel.config.js`: the config file must sit "
       "inside the rules root"},
      {"missing",
       {},
       "ostrivel.config.js",
       "cannot load config `{root}/ostrivel.config.js`: the config file must sit inside the "
       "rules root"},
      {"number",
       {{"c.js", "export default 5;"}},
       "c.js",
       "config `{root}/c.js` is not valid: the default export is not an object — did you "
       "forget `export default`?"},
      {"uncalled",
       {{"c.js",
         "import { defineConfig } from 'ostrivel';\n"
         "export default defineConfig;"}},
       "c.js",
       "config `{root}/c.js` is not valid: the default export is not an object — did you "
       "forget `export default`?"},
      {"include text",
       {{"c.js", "export default { include: 'src' };"}},
       "c.js",
       "config `{root}/c.js` is not valid: invalid type: string \"src\", expected a sequence at "
       "line 1 column 16"},
      {"sparse rules",
       {{"c.js", "export default { rules: [, " + rule_ok + "] };"}},
       "c.js",
       "config `{root}/c.js` is not valid: invalid type: null, expected struct RawRule at line 1 "
       "column 84"},
      {"no check",
       {{"c.js", "export default { rules: [{ id: 'local/a', query: 'q' }] };"}},
       "c.js",
       "rule 1 in `{root}/c.js` is not valid: `local/a` has no `check` function — a rule "
       "without one can never report anything"},
      {"rule throws",
       {{"rules/bad.js", "throw new Error('boom');\nexport default {};"},
        {"c.js", "import bad from './rules/bad.js';\nexport default { rules: [bad] };"}},
       "c.js",
       "config `{root}/c.js` failed to evaluate\nrule threw: boom..."},
      {"getter loops",
       {{"c.js", "export default { get include() { for (;;) {} } };"}},
       "c.js",
       "config `{root}/c.js` " + timeout},
      {"top level loops",
       {{"c.js", "for (;;) {}\nexport default {};"}},
       "c.js",
       "config `{root}/c.js` " + timeout},
      {"config awaits for ever",
       {{"c.js", "await new Promise(() => {});\nexport default {};"}},
       "c.js",
       "config `{root}/c.js` failed to evaluate\njavascript engine error: Error blocking on a "
       "promise resulted in a dead lock"},
      {"rule module awaits for ever",
       {{"rules/wait.js", "await new Promise(() => {});\nexport default {};"},
        {"c.js", "import w from './rules/wait.js';\nexport default { rules: [w] };"}},
       "c.js",
       "config `{root}/c.js` failed to evaluate\njavascript engine error: Error blocking on a "
       "promise resulted in a dead lock"},
      {"rule module's await rejected",
       {{"rules/late.js", "await Promise.reject(new Error('late'));\nexport default {};"},
        {"c.js", "import l from './rules/late.js';\nexport default { rules: [l] };"}},
       "c.js",
       "config `{root}/c.js` failed to evaluate\nrule threw: late..."},
      {"config awaits a loop",
       {{"c.js", "await null;\nfor (;;) {}\nexport default {};"}},
       "c.js",
       "config `{root}/c.js` " + timeout},
      {"cyclic card",
       {{"c.js",
         "const card = { message: 'm' }; card.self = card;\n"
         "export default { rules: [{ id: 'local/a', card }] };"}},
       "c.js",
       "config `{root}/c.js` failed to evaluate\nrule threw: circular reference..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // The root sits one level down, so that `../elsewhere` leaves the rules root but stays within
    // this case's temporary directory.
    const fs::path root = dir.path() / "app";
    // The `missing` row writes no files, so the root has to be created separately.
    fs::create_directories(root);
    for (const auto& [file, text] : c.files) {
      dir.write(file.starts_with("elsewhere/") ? file : "app/" + file, text);
    }
    // Only the cases that never end meet the short budget.
    const bool never_ends = c.message.ends_with(timeout);
    // Rows awaiting a promise that never settles can stay untimed, because the engine reports the
    // dead lock itself instead of waiting.
    js::Sandbox sandbox = make_sandbox(root, never_ends ? js::Duration::from_millis(50) : kUntimed);
    auto loaded = load_config(sandbox, root, root / c.config);
    ASSERT_FALSE(loaded.has_value());
    std::string expected = c.message;
    // Every row holds `{root}` once. Only the first occurrence is replaced, and a row without it
    // would make find return npos and replace throw std::out_of_range.
    expected.replace(expected.find("{root}"), 6, root.string());
    const std::string actual = loaded.error().message();
    if (expected.ends_with("...")) {
      // Removes the three dots, leaving a prefix to compare; the rest of the actual message goes
      // unchecked.
      expected.resize(expected.size() - 3);
      EXPECT_EQ(actual.substr(0, expected.size()), expected) << actual;
    } else {
      EXPECT_EQ(actual, expected);
    }
    // A failed load must clear the deadline too, even when a getter is stopped halfway through the
    // prelude.
    EXPECT_EQ(sandbox.interrupt().deadline_ns.load(), 0u);
  }
}

// The nesting is built by a loop, so evaluating the module needs no deep recursion; the stack runs
// out when the prelude walks the value. The result is an evaluation error, reported before
// JsonReader could apply its own depth limit to any text.
TEST(LoadConfigTest, ADeeplyNestedValueIsAStackOverflow) {
  testing::TempDir dir;
  const fs::path config =
      dir.write("c.js",
                "let include = ['src']; for (let i = 0; i < 100000; i++) include = [include];\n"
                "export default { include };");
  js::Sandbox sandbox = make_sandbox(dir.path());
  auto loaded = load_config(sandbox, dir.path(), config);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().message().starts_with(
      "config `" + config.string() +
      "` failed to evaluate\nrule threw: Maximum call stack size exceeded"))
      << loaded.error().message();
}

// The file name itself contains a statement that sets a global. Reading `exclude` back shows that
// the right file was imported, and the undefined global shows that the name was never run as code.
TEST(LoadConfigTest, ConfigPathWithAQuoteIsImportedAsIs) {
  testing::TempDir dir;
  // Unescaped, the backslash and line feed would vanish as a line continuation, and the quote
  // would close the import's string and run the rest as code.
  const fs::path config = dir.write("a\\\nit's';globalThis.injected=1;'.config.js",
                                    "export default { exclude: ['x'] };");
  js::Sandbox sandbox = make_sandbox(dir.path());
  auto loaded = load_config(sandbox, dir.path(), config);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->exclude, std::vector<std::string>{"x"});
  auto injected = js::evaluate_script_text(sandbox, "typeof globalThis.injected", kUntimed);
  ASSERT_TRUE(injected.has_value());
  EXPECT_EQ(*injected, "undefined");
}

// An array is an object to JavaScript, so it is not refused as the `number` row's 5 is. It has
// none of the config's members, which leaves no rules and the default global timeout of 15
// seconds.
TEST(LoadConfigTest, EmptyArrayExportTakesEveryDefault) {
  testing::TempDir dir;
  const fs::path config = dir.write("ostrivel.config.mjs", "export default [];");
  js::Sandbox sandbox = make_sandbox(dir.path());
  auto loaded = load_config(sandbox, dir.path(), config);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_TRUE(loaded->rules.empty());
  EXPECT_EQ(loaded->global_timeout, Millis(15000));
}

}  // namespace
}  // namespace ostrivel::config
