// What a handler call leaves behind: the jobs it queued, the promise or generator it returned,
// the `ctx` it kept, the config and rule objects every rule of a sandbox shares.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/check_file.h"
#include "engine/project_loading.h"
#include "engine/run.h"
#include "engine/run_settings.h"
#include "engine/sandbox_slot.h"
#include "js/file_host.h"
#include "js/interrupt.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::engine {
namespace {

using ostrivel::testing::TempDir;

constexpr std::string_view kCard =
    "const card = { message: 'card', remediation: 'r', examples: { bad: 'a', good: 'b' } }\n";

std::string render(const std::vector<core::Violation>& violations) {
  std::string out;
  for (const core::Violation& v : violations) {
    out += v.rule_id.str() + " " + v.location.str() + " " + v.message + "\n";
  }
  return out;
}

class HandlerLifetime : public ::testing::Test {
 protected:
  // Writes a config of `rules` (a module body defining them, then the list) and the files.
  void write(std::string_view rules, std::string_view list,
             const std::vector<std::pair<std::string, std::string>>& files) {
    dir_.write("ostrivel.config.ts", "import { defineConfig, defineRule } from 'ostrivel'\n" +
                                         std::string(kCard) + std::string(rules) +
                                         // The run's budget is not what these tests are
                                         // about: a slow build must not meet it.
                                         "\nexport default defineConfig({ timeouts: { global: "
                                         "86400000 }, rules: [" +
                                         std::string(list) + "] })\n");
    paths_.clear();
    for (const auto& [path, text] : files) {
      dir_.write(path, text);
      paths_.push_back(path);
    }
  }
  // The run's violations, or its error.
  std::string run() {
    auto project = load_project(dir_.path(), std::nullopt, /*use_cache=*/false);
    if (!project) return "LOAD " + project.error().message();
    auto outcome = run_check_files_with(*project, paths_, false, RunSettings{1});
    if (outcome) return render(outcome->violations);
    // A stack names the config by its full path.
    std::string error = "ERROR " + outcome.error().message();
    const std::string folder = dir_.path().string() + "/";
    for (size_t at; (at = error.find(folder)) != std::string::npos;) error.erase(at, folder.size());
    return error;
  }
  TempDir dir_;
  std::vector<core::ProjectPath> paths_;
};

// A handler runs synchronously: what it returns is never awaited and the jobs it queued never
// run, so a result that stands for lost work fails the rule on the file as a throw does.
TEST_F(HandlerLifetime, AHandlerWhoseWorkWouldBeLostFailsLikeAThrow) {
  struct Case {
    const char* name;
    const char* check;   // the member `check` of the rule
    const char* reduce;  // the member `reduce`, or empty
    const char* seen;    // the run's violations or error
  };
  const std::string pending =
      "ERROR rule `local/r` failed on `src/a.ts`\n`check` returned a promise still pending when "
      "the call ended: what an async handler does after its first `await` never runs\n  "
      "handlers are synchronous: remove `async` and `await` from `check`";
  const Case cases[] = {
      {"async, nothing awaited: already fulfilled",
       "async check(ctx, m) { ctx.report(m.p, 'ran') }", "", "local/r src/a.ts:1:1 ran\n"},
      {"a fulfilled promise returned",
       "check(ctx, m) { ctx.report(m.p, 'ran'); return "
       "Promise.resolve(1) }",
       "", "local/r src/a.ts:1:1 ran\n"},
      {"a thenable is no promise", "check(ctx, m) { ctx.report(m.p, 'ran'); return { then() {} } }",
       "", "local/r src/a.ts:1:1 ran\n"},
      {"a report after an await",
       "async check(ctx, m) { ctx.report(m.p, 'before'); await null; ctx.report(m.p, 'after') }",
       "", pending.c_str()},
      {"a promise that never settles", "check(ctx, m) { return new Promise(() => {}) }", "",
       pending.c_str()},
      {"a throw after an await",
       "async check(ctx, m) { await null; throw new Error('late failure') }", "", pending.c_str()},
      {"a rejected promise returned",
       "check(ctx, m) { return Promise.reject(new RangeError('rejected')) }", "",
       "ERROR rule `local/r` failed on `src/a.ts`\n`check` returned a rejected promise: "
       "rejected\n      at check (ostrivel.config.ts:4:45)\n      at <eval> (eval_script:1:43)\n  "
       "handlers are synchronous: remove `async` from `check` and throw instead"},
      {"an async handler that throws before any await", "async check(ctx, m) { throw 'no Error' }",
       "",
       "ERROR rule `local/r` failed on `src/a.ts`\n`check` returned a rejected promise: a value "
       "that is not an Error\n  handlers are synchronous: remove `async` from `check` and throw "
       "instead"},
      {"a generator", "*check(ctx, m) { ctx.report(m.p, 'body ran') }", "",
       "ERROR rule `local/r` failed on `src/a.ts`\n`check` returned a generator object: the "
       "generator's body never runs\n  handlers are synchronous: remove the `*` from `check`"},
      {"an async generator", "async *check(ctx, m) { ctx.report(m.p, 'body ran') }", "",
       "ERROR rule `local/r` failed on `src/a.ts`\n`check` returned a generator object: the "
       "generator's body never runs\n  handlers are synchronous: remove the `*` from `check`"},
      {"reduce: a report after an await",
       "check(ctx, m) { ctx.emitFact({ kind: 'k', ...ctx.loc(m.p) }) }",
       "async reduce(ctx) { const f = ctx.facts('k')[0]; await null; ctx.report(f, 'late') }",
       "ERROR rule `local/r` failed on `<reduce>`\n`reduce` returned a promise still pending "
       "when the call ended: what an async handler does after its first `await` never runs\n  "
       "handlers are synchronous: remove `async` and `await` from `reduce`"},
      {"reduce: async, nothing awaited",
       "check(ctx, m) { ctx.emitFact({ kind: 'k', ...ctx.loc(m.p) }) }",
       "async reduce(ctx) { ctx.report(ctx.facts('k')[0], 'reduced') }",
       "local/r src/a.ts:1:1 reduced\n"},
      {"reduce: a generator", "check(ctx, m) { ctx.emitFact({ kind: 'k' }) }",
       "*reduce(ctx) { ctx.report({ file: 'a', line: 1, column: 1 }) }",
       "ERROR rule `local/r` failed on `<reduce>`\n`reduce` returned a generator object: the "
       "generator's body never runs\n  handlers are synchronous: remove the `*` from `reduce`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rule = "const r = defineRule({ id: 'local/r', query: '(program) @p', card,\n  " +
                       std::string(c.check) + ",\n";
    if (*c.reduce != '\0') rule += "  " + std::string(c.reduce) + ",\n";
    rule += "})";
    write(rule, "r", {{"src/a.ts", "x\n"}});
    EXPECT_EQ(run(), c.seen);
  }
}

// The jobs a call queued go when it returns, with all they hold: here 12 MiB a file, which
// kept would pass the 64 MiB ceiling by the sixth file.
TEST_F(HandlerLifetime, TheJobsOfACallAreDroppedUnrun) {
  std::vector<std::pair<std::string, std::string>> files;
  std::string expected;
  for (char name = 'a'; name <= 'h'; ++name) {
    const std::string path = std::string("src/") + name + ".ts";
    files.emplace_back(path, "x\n");
    expected += "local/r " + path + ":1:1 undefined\n";
  }
  write(R"(const r = defineRule({ id: 'local/r', query: '(program) @p', card, timeout: 30000,
  check(ctx, m) {
    const big = 'x'.repeat(12 << 20)
    Promise.resolve().then(() => { globalThis.ran = big.length })
    ctx.report(m.p, String(globalThis.ran))
  } }))",
        "r", files);
  EXPECT_EQ(run(), expected);
}

// Every rule's handler is read afresh for each call, but no rule can replace what another
// rule's calls read; its own other members stay its own.
TEST_F(HandlerLifetime, NoRuleReplacesAnotherRulesHandler) {
  struct Case {
    const char* attempt;  // run by local/a with `c` the config
    const char* seen;     // what it reports
  };
  const Case cases[] = {
      {"c.rules[1].check = () => {}", "TypeError"},
      {"c.rules[1].reduce = () => {}", "TypeError"},
      {"delete c.rules[1].check", "TypeError"},
      {"Object.defineProperty(c.rules[1], 'check', { value: () => {} })", "TypeError"},
      {"c.rules[1] = { check() {} }", "TypeError"},
      {"c.rules = []", "TypeError"},
      {"delete c.rules", "TypeError"},
      {"globalThis.__ostrivelConfig = { rules: [] }", "TypeError"},
      {"delete globalThis.__ostrivelConfig", "TypeError"},
      {"c.rules[1].seen = (c.rules[1].seen ?? 0) + 1; c.rules[1].id = 'changed'", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    write(std::string(R"(const a = defineRule({ id: 'local/a', query: '(program) @p', card,
  check(ctx, m) {
    const c = globalThis.__ostrivelConfig
    let seen = 'ok'
    try { )") +
              c.attempt + R"( } catch (e) { seen = e.name }
    ctx.report(m.p, seen)
  } })
const b = defineRule({ id: 'local/b', query: '(program) @p', card,
  check(ctx, m) { ctx.report(m.p, 'b ran') },
  reduce(ctx) { ctx.report({ file: 'src/a.ts', line: 9, column: 9 }, 'b reduced') } }))",
          "a, b", {{"src/a.ts", "a\n"}, {"src/b.ts", "b\n"}});
    const std::string seen(c.seen);
    EXPECT_EQ(run(), "local/a src/a.ts:1:1 " + seen + "\nlocal/a src/b.ts:1:1 " + seen +
                         "\nlocal/b src/a.ts:1:1 b ran\nlocal/b src/a.ts:9:9 b reduced\n"
                         "local/b src/b.ts:1:1 b ran\n");
  }
}

// A `ctx` serves one call. Rules that keep theirs (in a module array, in a closure, with the
// functions taken off it) report what rules that keep nothing report, and no file's node table
// outlives its rule's run on it, whatever the sandbox still holds: every file is checked in one
// job's sandbox, as the parallel pass does.
TEST_F(HandlerLifetime, AKeptCtxKeepsNoHostAndChangesNoReport) {
  // Each rule set keeps nothing when `KEEP` is false.
  struct RuleSet {
    const char* name;
    const char* rules;
    const char* list;
  };
  const RuleSet sets[] = {
      {"one rule on the root", R"(const r = defineRule({ id: 'local/r', query: '(program) @p', card,
  check(ctx, m) {
    const kept = globalThis.kept ??= []
    ctx.report(m.p, ctx.kind(m.p) + ' ' + ctx.text(m.p).length + ' ' + ctx.children(m.p).length)
    if (!KEEP) return
    for (const old of kept) {
      try { old.kind(0); throw new Error('a kept ctx answered') } catch (e) {
        if (!(e instanceof TypeError)) throw e }
    }
    kept.push(ctx)
  } }))",
       "r"},
      {"two rules on one tree, members taken off",
       R"(const calls = (id) => defineRule({ id, query: '(identifier) @i', card,
  check(ctx, m) {
    const { text, parent, querySubtree, loc } = ctx
    const up = parent(m.i)
    ctx.report(m.i, text(m.i) + ' ' + ctx.kind(up) + ' ' + querySubtree(up, '(_) @n').length)
    if (KEEP) (globalThis.later ??= []).push(() => [text(m.i), loc(up)], ctx.closestAncestor)
    for (const f of KEEP ? globalThis.later.slice(-6, -2) : []) {
      try { f(0, '(program) @p'); throw new Error('kept code answered') } catch (e) {
        if (!(e instanceof TypeError)) throw e }
    }
  } })
const a = calls('local/a'), b = calls('local/b'))",
       "a, b"},
      {"facts from a kept ctx",
       R"(const r = defineRule({ id: 'local/r', query: '(program) @p', card,
  check(ctx, m) {
    if (KEEP && globalThis.last) {
      try { globalThis.last.emitFact({ kind: 'stale' }) } catch (e) { if (!(e instanceof TypeError)) throw e }
      try { globalThis.last.report(0, 'stale') } catch (e) { if (!(e instanceof TypeError)) throw e }
    }
    ctx.emitFact({ kind: 'k', ...ctx.loc(m.p), n: ctx.fileText.length })
    if (KEEP) globalThis.last = ctx
  },
  reduce(ctx) { for (const f of ctx.facts()) ctx.report(f, f.kind + ' ' + f.n) } }))",
       "r"},
  };
  const std::vector<std::pair<std::string, std::string>> shapes[] = {
      {{"src/a.ts", "let a = 1\n"}, {"src/b.ts", ""}, {"src/c.js", "f(g(h(x)))\n"}},
      {{"src/deep.ts", std::string(60, '(') + "x" + std::string(60, ')') + "\n"},
       {"src/wide.ts",
        [] {
          std::string text = "export const v = [";
          for (int i = 0; i < 400; ++i) text += "a" + std::to_string(i) + ",";
          return text + "]\n";
        }()}},
  };
  for (const RuleSet& set : sets) {
    for (const auto& files : shapes) {
      SCOPED_TRACE(std::string(set.name) + ", " + files.front().first);
      std::string seen[2];
      for (const bool keep : {false, true}) {
        write(std::string("const KEEP = ") + (keep ? "true" : "false") + "\n" + set.rules, set.list,
              files);
        seen[keep] = run();
        // One job's sandbox over every file: after each, no table of it is left.
        auto project = load_project(dir_.path(), std::nullopt, /*use_cache=*/false);
        ASSERT_TRUE(project.has_value()) << project.error().message();
        const size_t before = js::NodeTable::live_count();
        SandboxSlot slot(*project, js::start_run_budget(js::Duration{60, 0}));
        for (const core::ProjectPath& path : paths_) {
          auto checked = check_file(*project, slot, {}, path);
          ASSERT_TRUE(checked.has_value()) << checked.error().message();
          EXPECT_EQ(js::NodeTable::live_count(), before) << path;
        }
      }
      EXPECT_EQ(seen[1], seen[0]);
      EXPECT_EQ(seen[0].rfind("ERROR", 0), std::string::npos) << seen[0];
    }
  }
}

}  // namespace
}  // namespace ostrivel::engine
