// Project loading: every failure row with its exact text (directly and through the binary), and
// the fields of a loaded project.
#include "engine/project_loading.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/test_process.h"
#include "core/discovery.h"
#include "engine/run.h"
#include "engine/run_settings.h"
#include "languages/language.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using engine::load_project;

// The tests compare these paths with the root of a loaded project, which is canonical, so the
// source directory has to be given in that form too.
fs::path fixture(const std::string& name) {
  return ostrivel::testing::source_dir() / "tests/fixtures" / name;
}

// Switches the working directory for one scope.
class WorkingDirectory {
 public:
  // The old directory is saved in the initialiser, before the body changes it. The working
  // directory belongs to the whole process, so code running on other threads would see the change
  // as well.
  explicit WorkingDirectory(const fs::path& to) : saved_(fs::current_path()) {
    fs::current_path(to);
  }
  // Runs on an early return from a failed ASSERT too, so later tests start from the directory they
  // expect.
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// One row of the failure table, used twice: by a direct call of the loader and by a run of the
// binary.
struct FailureCase {
  std::string name;
  fs::path root;
  // When empty, the loader searches the root for a candidate and the binary gets no `--config`
  // argument.
  std::optional<fs::path> config;
  std::string message;  // the whole text, or its start when it ends in "..."
};

// Builds the table anew for each caller. Paths inside the messages are made from the same path
// objects as the inputs, because the loader repeats a path as it was given.
std::vector<FailureCase> failure_cases() {
  const fs::path missing = fixture("cli-no-such-project");
  const fs::path no_config = fixture("cli-no-config");
  const fs::path outside = fixture("cli-config-outside");
  const std::string looked_for =
      "\n  looked for: ostrivel.config.ts, ostrivel.config.js, ostrivel.config.mjs\n"
      "  create one exporting `defineConfig({ rules: [] })`";
  const std::string known = "\n  known languages: javascript, python, tsx, typescript";
  // The path reported for a config that was found by search: the fixture folder joined with the
  // first candidate name.
  auto config_of = [](const std::string& name) {
    return (fixture(name) / "ostrivel.config.ts").string();
  };
  // Several rows hold two faults and fix which one is reported. A missing root wins over a config
  // that lies elsewhere, and an invalid query wins over invalid gates. A regular file as root gets
  // no error of its own: no candidate exists beneath it, so it ends as "no config found". A
  // directory named like a config passes the search and fails at evaluation. The relative
  // `--config` path appears in its message without being joined to the root.
  return {
      {"missing root", missing, std::nullopt,
       "cannot use `" + missing.string() + "`: cannot read module `" + missing.string() +
           "`: No such file or directory (os error 2)"},
      {"missing root before an existing config", missing, outside / "ostrivel.config.ts",
       "cannot use `" + missing.string() + "`: cannot read module `" + missing.string() +
           "`: No such file or directory (os error 2)"},
      {"no candidate", no_config, std::nullopt,
       "no config found in `" + no_config.string() + "`" + looked_for},
      {"a regular file as root", no_config / "src/a.ts", std::nullopt,
       "no config found in `" + (no_config / "src/a.ts").string() + "`" + looked_for},
      {"missing --config", no_config, fs::path("no/such.config.ts"),
       "no config at `no/such.config.ts`"},
      {"config outside the root", outside / "sub", outside / "ostrivel.config.ts",
       "cannot load config `" + (outside / "ostrivel.config.ts").string() +
           "`: the config file must sit inside the rules root"},
      {"invalid config", fixture("cli-config-invalid"), std::nullopt,
       "config `" + config_of("cli-config-invalid") +
           "` is not valid: invalid type: integer `5`, expected a sequence at line 1 column 12"},
      {"a directory as the config", fixture("cli-config-dir"), std::nullopt,
       "config `" + config_of("cli-config-dir") + "` failed to evaluate\n..."},
      {"bad include", fixture("cli-bad-include"), std::nullopt,
       "invalid include pattern `src/[`: error parsing glob 'src/[': unclosed character class; "
       "missing ']'"},
      {"bad exclude", fixture("cli-bad-exclude"), std::nullopt,
       "invalid exclude pattern `lib/{a,b`: error parsing glob 'lib/{a,b': unclosed alternate "
       "group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"unknown language, after an off rule", fixture("cli-unknown-language"), std::nullopt,
       "rule `local/capitalised` targets unknown language `TypeScript`" + known},
      {"unknown language before an invalid query", fixture("cli-unknown-language-first"),
       std::nullopt, "rule `local/order` targets unknown language `nope`" + known},
      {"invalid query for the second language", fixture("cli-invalid-query"), std::nullopt,
       "rule `local/interfaces` has an invalid query\n"
       "query error: no such node kind in this grammar\n"
       "  the python grammar has no node kind `interface_declaration`\n"
       "  --> query:1:2\n"
       "  |\n"
       "1 | (interface_declaration) @decl\n"
       "  |  ^\n"},
      {"invalid query before invalid gates", fixture("cli-query-before-gates"), std::nullopt,
       "rule `local/both` has an invalid query\nquery error: no such node kind in this "
       "grammar\n..."},
      {"invalid gates", fixture("cli-invalid-gates"), std::nullopt,
       "rule `local/gated` has invalid gates: invalid `pathNotMatches` gate pattern `src/gen/[`: "
       "error parsing glob 'src/gen/[': unclosed character class; missing ']'"},
      {"the first of several failing rules", fixture("cli-first-failing-rule"), std::nullopt,
       "rule `local/first` has invalid gates: invalid `pathMatches` gate pattern `src/[`: error "
       "parsing glob 'src/[': unclosed character class; missing ']'"},
  };
}

// Compares the whole text, unless `want` ends in three dots; then those three characters are
// dropped and the rest must be the start of `got`. This suits messages whose tail comes from the
// script engine or the query compiler.
void expect_message(const std::string& got, const std::string& want) {
  if (want.ends_with("...")) {
    // EXPECT_TRUE alone would print just "false", so the actual text is added to the failure.
    EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 3))) << got;
  } else {
    EXPECT_EQ(got, want);
  }
}

TEST(LoadProjectTest, EachFailureGivesItsText) {
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    auto loaded = load_project(c.root, c.config, true);
    // Reading the error needs a failed result, so a row that loads unexpectedly ends the whole
    // test here.
    ASSERT_FALSE(loaded.has_value());
    expect_message(loaded.error().message(), c.message);
  }
}

// Sends the same table through the real binary: each failure must give status 2, nothing on
// standard output, and the loader's text on standard error after the "ostrivel: " prefix.
TEST(LoadProjectTest, EachFailureEndsCheckWithStatus2) {
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"check", c.root.string()};
    if (c.config) args.insert(args.end(), {"--config", c.config->string()});
    testing::Outcome got = testing::run_ostrivel(args);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    // The two kinds of row are separated here because the exact form gains a final newline, after
    // which a message would no longer end in three dots and would be compared literally. For the
    // shortened rows the final newline is not checked.
    if (c.message.ends_with("...")) {
      expect_message(got.err, "ostrivel: " + c.message);
    } else {
      // A message that already ends in a newline, such as the query error with its caret line, is
      // followed by a second one.
      EXPECT_EQ(got.err, "ostrivel: " + c.message + "\n");
    }
  }
}

TEST(LoadProjectTest, RelativePathsAreTakenFromTheWorkingDirectory) {
  {
    // The config is not joined to the root: from the fixture folder, `ostrivel.config.ts` is
    // the file beside `sub`, which lies outside the root.
    WorkingDirectory cwd(fixture("cli-config-outside"));
    auto loaded = load_project("sub", fs::path("ostrivel.config.ts"), true);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message(),
              "cannot load config `ostrivel.config.ts`: the config file must sit inside the rules "
              "root");
  }
  // The first guard has gone out of scope, so the old directory is back before this one is entered
  // and is what this guard will restore.
  WorkingDirectory cwd(fixture("cli-loads"));
  auto loaded = load_project(".", std::nullopt, true);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // The config path keeps the root as given, "." joined with the candidate name. Paths compare
  // element by element, so this differs from a plain `ostrivel.config.ts`.
  EXPECT_EQ(loaded->config_path, fs::path("./ostrivel.config.ts"));
  // The root itself is made canonical, and discovery and module loading must hold the same form,
  // even though the caller passed ".".
  EXPECT_EQ(loaded->root, fixture("cli-loads"));
  EXPECT_EQ(loaded->discovery.root, fixture("cli-loads"));
  EXPECT_EQ(loaded->module_source.rules_root, fixture("cli-loads"));
}

// Puts several candidates in one root and checks which one is loaded.
TEST(LoadProjectTest, ConfigCandidatesAreTriedInOrder) {
  const std::string config =
      "import { defineConfig } from 'ostrivel'\n"
      "export default defineConfig({ rules: [] })\n";
  struct Case {
    std::vector<std::string> files;
    std::string chosen;
  };
  // Where two files are present, the less preferred one is written first, so picking the oldest
  // file would fail.
  const std::vector<Case> cases = {
      {{"ostrivel.config.js", "ostrivel.config.ts"}, "ostrivel.config.ts"},
      {{"ostrivel.config.mjs", "ostrivel.config.js"}, "ostrivel.config.js"},
      {{"ostrivel.config.mjs"}, "ostrivel.config.mjs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // A fresh folder for each row; files left from an earlier row could otherwise be chosen.
    ostrivel::testing::TempDir dir;
    for (const std::string& file : c.files) dir.write(file, config);
    auto loaded = load_project(dir.path(), std::nullopt, true);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(loaded->config_path, dir.path() / c.chosen);
    EXPECT_TRUE(loaded->rules.empty());
    EXPECT_EQ(loaded->config_rule_count, 0u);
    // A config without `include` must leave the flag unset, and a missing `exclude` must give a
    // set that does not match an ordinary file.
    EXPECT_FALSE(loaded->discovery.has_include);
    EXPECT_FALSE(loaded->discovery.exclude.matches("a.ts"));
  }
}

// Loads a fixture with three rules, one of them off, and checks the project field by field. The
// rule checks come first, then discovery, limits, languages and run switches, and last a second
// load to compare the cache identity.
TEST(LoadProjectTest, ALoadedProjectHoldsItsCompiledRules) {
  const fs::path root = fixture("cli-loads");
  auto loaded = load_project(root, std::nullopt, false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const engine::Project& project = *loaded;

  // The off rule is left out, its broken language, query and gate untouched, but counted.
  EXPECT_EQ(project.config_rule_count, 3u);
  // Asserted rather than expected, because the next two lines take references to elements 0 and 1.
  ASSERT_EQ(project.rules.size(), 2u);
  const engine::CompiledRule& builtin = project.rules[0];
  const engine::CompiledRule& pairs = project.rules[1];
  EXPECT_EQ(builtin.id.str(), "ostrivel/no-default-export");
  // The rule sits at position 0 of `rules` but has index 1, so the index must not be used to look
  // a rule up in that list.
  EXPECT_EQ(builtin.index, 1u);
  EXPECT_EQ(builtin.languages, (std::vector<std::string>{"typescript", "tsx"}));
  EXPECT_EQ(pairs.id.str(), "local/pairs");
  EXPECT_EQ(pairs.index, 2u);
  EXPECT_TRUE(pairs.has_reduce);
  EXPECT_EQ(pairs.severity, core::Severity::Warn);
  // This differs from the project-wide rule timeout of 500 ms checked further down, so a rule that
  // lost its own value would show.
  EXPECT_EQ(pairs.timeout, js::Duration::from_millis(250));
  EXPECT_EQ(pairs.card, (core::Card{"unpaired name", "pair it", "a", "a; b"}));
  EXPECT_EQ(pairs.query, "(identifier) @id");
  EXPECT_EQ(pairs.gates.path_matches, std::vector<std::string>{"lib/**"});
  // Gates are kept both as the patterns written and in compiled form. A gate the rule does not set
  // stays empty in the compiled form, which differs from a set that matches nothing.
  ASSERT_TRUE(pairs.compiled_gates.path_matches.has_value());
  EXPECT_TRUE(pairs.compiled_gates.path_matches->matches("lib/b.js"));
  EXPECT_FALSE(pairs.compiled_gates.path_not_matches.has_value());
  EXPECT_EQ(pairs.compiled_gates.file_contains, std::vector<std::string>{"pair"});
  for (const engine::CompiledRule& rule : project.rules) {
    SCOPED_TRACE(rule.id.str());
    // The two lists run in parallel: query i is compiled for language i. Their sizes are asserted
    // first because the loop indexes both.
    ASSERT_EQ(rule.queries.size(), rule.languages.size());
    for (size_t i = 0; i < rule.queries.size(); ++i) {
      EXPECT_EQ(rule.queries[i].language->id(), rule.languages[i]);
    }
  }

  EXPECT_EQ(project.discovery.root, root);
  EXPECT_TRUE(project.discovery.has_include);
  // The include set narrows the fixture to these two files, and the paths are relative to the
  // root.
  EXPECT_EQ(core::discover_files(project.discovery),
            (std::vector<core::ProjectPath>{"lib/b.js", "src/a.ts"}));
  EXPECT_EQ(project.config_path, root / "ostrivel.config.ts");
  // Must be set before the next line calls it.
  ASSERT_TRUE(project.module_source.builtin_source);
  EXPECT_TRUE(project.module_source.builtin_source("paths").has_value());
  EXPECT_EQ(project.limits.memory_limit, 64u * 1024 * 1024);
  EXPECT_EQ(project.limits.rule_timeout, js::Duration::from_millis(500));
  EXPECT_EQ(project.limits.global_timeout, js::Duration::from_millis(9000));
  EXPECT_EQ(project.typescript->id(), "typescript");
  EXPECT_EQ(project.javascript->id(), "javascript");
  // The whole map is compared, so an added or dropped extension fails here. Keys carry no leading
  // dot, and `jsx` belongs to javascript while `tsx` is a language of its own.
  EXPECT_EQ(project.languages_by_extension,
            (std::map<std::string, std::string>{{"cjs", "javascript"},
                                                {"cts", "typescript"},
                                                {"js", "javascript"},
                                                {"jsx", "javascript"},
                                                {"mjs", "javascript"},
                                                {"mts", "typescript"},
                                                {"py", "python"},
                                                {"pyi", "python"},
                                                {"ts", "typescript"},
                                                {"tsx", "tsx"}}));
  // Follows the `false` passed to this load.
  EXPECT_FALSE(project.use_cache);
  EXPECT_TRUE(project.run_reduce);
  EXPECT_FALSE(project.report_unused_suppressions);
  EXPECT_FALSE(project.profile);

  // A second load builds the same identity; only use_cache follows the argument.
  auto again = load_project(root, std::nullopt, true);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_TRUE(again->use_cache);
  EXPECT_EQ(again->cache_key.finish(), project.cache_key.finish());
}

// A config imports the module TypeScript resolves the specifier to: a dotted name's own ending
// is kept (no-debugger.rule.ts, never a no-debugger.ts beside it), a `.js` finds the `.ts`.
TEST(LoadProjectTest, ImportsTheModuleTypeScriptWouldResolve) {
  // Builds a rule module in which the id alone varies, so the id of the loaded rule tells which
  // file the import reached. The check does nothing, as these modules are loaded but not run.
  const auto rule = [](std::string_view id) {
    return "import { defineRule } from 'ostrivel'\nexport default defineRule({ id: '" +
           std::string(id) +
           "', card: { message: 'm', remediation: 'r', examples: { bad: 'b', good: 'g' } },\n"
           "  query: '(debugger_statement) @d', check() {} })\n";
  };
  // Builds a config whose single rule comes from the given specifier.
  const auto config = [](std::string_view specifier) {
    return "import { defineConfig } from 'ostrivel'\nimport r from '" + std::string(specifier) +
           "'\nexport default defineConfig({ rules: [r] })\n";
  };
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    // When empty, the loader finds `ostrivel.config.ts` by itself; otherwise this file, relative
    // to the temporary folder, is passed as the config.
    std::optional<std::string> config_file;
  };
  // The decoys lie where a resolver would look if it took `.rule` for a file extension and
  // replaced it: `./rules/no-debugger.rule` would become `rules/no-debugger.ts`, and
  // `./rules/x.rule` would become `rules/x.ts`. Loading either gives `local/decoy` instead of
  // `local/right`. In the third row `./ostrivel.config` has the same shape, with `.config` as the
  // part that must be kept.
  const Case cases[] = {
      {"dotted name",
       {{"ostrivel.config.ts", config("./rules/no-debugger.rule")},
        {"rules/no-debugger.rule.ts", rule("local/right")}},
       std::nullopt},
      {"dotted name beside a decoy",
       {{"ostrivel.config.ts", config("./rules/no-debugger.rule")},
        {"rules/no-debugger.rule.ts", rule("local/right")},
        {"rules/no-debugger.ts", rule("local/decoy")}},
       std::nullopt},
      {"the config by its name",
       {{"ostrivel.config.ts", config("./rules/r")},
        {"rules/r.ts", rule("local/right")},
        {"other.ts", "import base from './ostrivel.config'\nexport default base\n"}},
       "other.ts"},
      {"a .js specifier of a .ts file",
       {{"ostrivel.config.ts", config("./rules/r.js")}, {"rules/r.ts", rule("local/right")}},
       std::nullopt},
      {"a dotted folder's index",
       {{"ostrivel.config.ts", config("./rules/x.rule")},
        {"rules/x.rule/index.ts", rule("local/right")},
        {"rules/x.ts", rule("local/decoy")}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostrivel::testing::TempDir dir;
    for (const auto& [path, text] : c.files) dir.write(path, text);
    std::optional<fs::path> config_path;
    // An explicit config is not joined to the root by the loader, so the full path is built here.
    if (c.config_file) config_path = dir.path() / *c.config_file;
    auto loaded = load_project(dir.path(), config_path, false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    // Guards the access to element 0 on the next line.
    ASSERT_EQ(loaded->rules.size(), 1u);
    EXPECT_EQ(loaded->rules[0].id.str(), "local/right");
  }
}

// The first load compiles every query and its run marks the ruleset in `.ostrivel/queries`;
// the next load of the same ruleset compiles none and checks the same.
TEST(LoadProjectTest, ALaterLoadTrustsTheMarkOfTheFirst) {
  ostrivel::testing::TempDir dir;
  // Checking writes an `.ostrivel` folder into the project, so the test works on a copy and leaves
  // the fixture as it was.
  fs::copy(fixture("engine-project"), dir.path(), fs::copy_options::recursive);
  // Flattens the violations into text, one line each, so two runs can be compared for content and
  // order at once.
  auto render = [](const engine::RunOutcome& outcome) {
    std::string out;
    for (const core::Violation& v : outcome.violations) {
      out += v.rule_id.str() + " " + v.location.str() + " " + v.message + "\n";
    }
    return out;
  };
  auto first = load_project(dir.path(), std::nullopt, true);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // A value here means that this load did not find the ruleset marked, and that the run still has
  // a mark to record.
  EXPECT_TRUE(first->queries_mark.has_value());
  EXPECT_FALSE(fs::exists(dir.path() / ".ostrivel"));  // loading writes nothing
  // This run writes the mark that the second load relies on, so it has to come between the two
  // loads.
  auto cold = engine::check_project(*first);
  ASSERT_TRUE(cold.has_value()) << cold.error().message();
  EXPECT_TRUE(fs::exists(dir.path() / ".ostrivel/queries"));

  auto second = load_project(dir.path(), std::nullopt, true);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  // The mark was found, so there is nothing left to record.
  EXPECT_FALSE(second->queries_mark.has_value());
  // With these two gone but the mark kept, the second check cannot answer from them and has to
  // work with the queries of the second load.
  fs::remove(dir.path() / ".ostrivel/cache");
  fs::remove(dir.path() / ".ostrivel/reduce");
  auto again = engine::check_project(*second);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(render(*again), render(*cold));
  // Two empty texts would be equal as well, so the comparison above needs at least one violation
  // to mean something.
  EXPECT_FALSE(render(*cold).empty());

  // Without the cache nothing is read or marked.
  auto uncached = load_project(dir.path(), std::nullopt, false);
  ASSERT_TRUE(uncached.has_value());
  EXPECT_FALSE(uncached->queries_mark.has_value());

  // A load for listing rules trusts the mark with the cache off, records nothing, and the
  // queries it left uncompiled compile when asked for.
  auto listing = load_project(dir.path(), std::nullopt, false, engine::QueriesMark::Read);
  ASSERT_TRUE(listing.has_value()) << listing.error().message();
  EXPECT_FALSE(listing->use_cache);
  EXPECT_FALSE(listing->queries_mark.has_value());
  for (const engine::CompiledRule& rule : listing->rules) {
    for (const engine::LanguageQuery& query : rule.queries) {
      // Asking for the query is what compiles it when loading skipped that step, so a null here
      // would mean the delayed compilation failed.
      EXPECT_NE(query.query(), nullptr) << rule.id.str();
    }
  }
}

// A run evaluates the modules that loading the project read, not the files as they are by
// then: a config saved while a check runs must not give the workers or the reduce phase another
// rule list than the project's.
TEST(LoadProjectTest, ARunEvaluatesTheModulesThatLoadingRead) {
  // Both rules match every file once and name themselves in their message, so the output shows
  // which code ran. Rule `a` also reports from its reduce phase, at a fixed place in `src/f1.ts`,
  // which makes a change in that phase visible too.
  const std::string rules =
      "import { defineRule } from 'ostrivel'\n"
      "const card = { message: 'm', remediation: 'r', examples: { bad: 'b', good: 'g' } }\n"
      "const at = { file: 'src/f1.ts', line: 1, column: 1 }\n"
      "export const a = defineRule({ id: 'local/a', severity: 'warn', card, query: '(program) "
      "@p',\n"
      "  check(ctx, m) { ctx.report(m.p, 'from a') }, reduce(ctx) { ctx.report(at, 'a reduced') } "
      "})\n"
      "export const b = defineRule({ id: 'local/b', severity: 'error', card, query: '(program) "
      "@p',\n"
      "  check(ctx, m) { ctx.report(m.p, 'from b') } })\n";
  // `list` sets which rules are active and in what order, `from` the module they come from. The
  // include pattern keeps the config and the rule modules out of the checked files, so editing
  // them does not change what is checked.
  auto config = [](const std::string& list, const std::string& from) {
    return "import { defineConfig } from 'ostrivel'\nimport { a, b } from '" + from +
           "'\nexport default defineConfig({ include: ['src/**'], rules: [" + list + "] })\n";
  };
  auto render = [](const engine::RunOutcome& outcome) {
    std::string out;
    for (const core::Violation& v : outcome.violations) {
      out += v.rule_id.str() + " " + v.location.str() + " " + v.message + "\n";
    }
    return out;
  };
  struct Edit {
    std::string name;
    // What happens to the project's files between its load and its run.
    std::function<void(const ostrivel::testing::TempDir&)> apply;
  };
  // Each edit would change the outcome, or make evaluation fail, if the run read the files again.
  // The lambdas hold references to `rules` and `config`, which outlive the loop below.
  const std::vector<Edit> edits = {
      {"the config's rules swapped",
       [&](const auto& dir) { dir.write("ostrivel.config.ts", config("b, a", "./rules/r")); }},
      {"a rule removed from the config",
       [&](const auto& dir) { dir.write("ostrivel.config.ts", config("b", "./rules/r")); }},
      {"the rule module deleted", [](const auto& dir) { fs::remove(dir.path() / "rules/r.ts"); }},
      {"the rule module replaced by another",
       [&](const auto& dir) {
         // With `r.ts` gone, `./rules/r` would resolve to the new `r.js`.
         fs::remove(dir.path() / "rules/r.ts");
         std::string swapped = rules;
         // Afterwards rule `a` reports 'FROM' and rule `b` reports 'from a'. If a message is not
         // found, `replace` throws, so these texts must match the ones in `rules`.
         for (auto [from, to] : {std::pair{"'from a'", "'FROM'"}, {"'from b'", "'from a'"}}) {
           swapped.replace(swapped.find(from), std::string_view(from).size(), to);
         }
         dir.write("rules/r.js", swapped);
       }},
      {"the config imports a module that was not there",
       [&](const auto& dir) {
         // The rules are the same text under a new path. A run that followed the edited config
         // would ask for a module that loading never read.
         dir.write("other.ts", rules);
         dir.write("ostrivel.config.ts", config("a, b", "./other"));
       }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    ostrivel::testing::TempDir dir;
    dir.write("rules/r.ts", rules);
    dir.write("ostrivel.config.ts", config("a, b", "./rules/r"));
    // Twelve files for four threads, so that more than one worker has files to check and evaluates
    // the modules.
    for (int i = 1; i <= 12; ++i) dir.write("src/f" + std::to_string(i) + ".ts", "x\n");
    // With the cache off, the second run cannot repeat results stored by the first.
    auto project = load_project(dir.path(), std::nullopt, false);
    ASSERT_TRUE(project.has_value()) << project.error().message();
    auto before = engine::run_check_files_with(*project, core::discover_files(project->discovery),
                                               false, engine::RunSettings{.threads = 4});
    ASSERT_TRUE(before.has_value()) << before.error().message();
    // Makes sure the reduce phase really ran; without its line, the comparison below would say
    // nothing about that phase.
    EXPECT_NE(render(*before).find("local/a src/f1.ts:1:1 a reduced\n"), std::string::npos);

    edit.apply(dir);
    // Uses the project loaded before the edit. The file list is taken again but stays the same,
    // since the edits touch nothing under `src`.
    auto after = engine::run_check_files_with(*project, core::discover_files(project->discovery),
                                              false, engine::RunSettings{.threads = 4});
    ASSERT_TRUE(after.has_value()) << after.error().message();
    EXPECT_EQ(render(*after), render(*before));
  }
}

}  // namespace
}  // namespace ostrivel::cli
