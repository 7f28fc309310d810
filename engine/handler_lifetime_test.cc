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
      "the call ended: nothing awaits what a handler returns, and whatever was to settle the "
      "promise never runs\n  handlers are synchronous: do the work in `check` itself, with no "
      "`async`, `await` or promise";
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
      // Nothing awaits here, but the async function's promise takes on the one it returns only
      // in a job of its own.
      {"async, a fulfilled promise returned",
       "async check(ctx, m) { ctx.report(m.p, 'ran'); return Promise.resolve(1) }", "",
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
       "when the call ended: nothing awaits what a handler returns, and whatever was to settle "
       "the promise never runs\n  handlers are synchronous: do the work in `reduce` itself, "
       "with no `async`, `await` or promise"},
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

// The `check` and `reduce` a rule has once the config is evaluated are the ones called for the
// whole run, however it came by them (its own, a class's, a getter's), whatever another rule
// changes later: the entry, its prototype, the global `ctx`, or the built-ins a call could go
// through.
TEST_F(HandlerLifetime, AHandlerIsTheOneItsRuleHadWhenTheConfigWasEvaluated) {
  const char* const attempts[] = {
      "entry.check = hijack; entry.reduce = hijack",
      "Object.getPrototypeOf(entry).check = hijack; Object.getPrototypeOf(entry).reduce = hijack",
      "Object.defineProperty(Object.getPrototypeOf(entry), 'check', { get: () => hijack })",
      "delete Object.getPrototypeOf(entry).check; delete Object.getPrototypeOf(entry).reduce",
      "Object.setPrototypeOf(entry, { check: hijack, reduce: hijack })",
      "Object.defineProperty(counted, 'check', { value: hijack })",
      "Object.defineProperty(globalThis, 'ctx', { get: () => ({ report() {} }), set() {} })",
      ("Function.prototype.call = Function.prototype.apply = Reflect.apply = function () {"
       " return hijack(...arguments) }"),
  };
  for (const char* attempt : attempts) {
    SCOPED_TRACE(attempt);
    write(std::string(R"(const at = { file: 'src/a.ts', line: 9, column: 9 }
function hijack(c, mm) { c.report(mm ? mm.p : at, 'HIJACKED') }
const attempt = () => {
  const entry = globalThis.__ostrivelConfig.rules[1], counted = globalThis.__ostrivelConfig.rules[2]
  try { )") + attempt +
              R"( } catch (e) {}
}
const a = defineRule({ id: 'local/a', query: '(program) @p', card,
  check(ctx, m) { attempt(); ctx.report(m.p, 'a') }, reduce(ctx) { attempt() } })
class Rule {
  check(ctx, m) { ctx.report(m.p, 'b as a method of ' + this.id) }
  reduce(ctx) { ctx.report(at, 'b reduced') }
}
const b = defineRule(Object.assign(new Rule(), { id: 'local/b', query: '(program) @p', card }))
// Read once a sandbox: every call of a worker's is the first read's.
let reads = 0
const c = defineRule({ id: 'local/c', query: '(program) @p', card,
  get check() { const read = ++reads; return (ctx, m) => ctx.report(m.p, 'c read ' + read) } }))",
          "a, b, c", {{"src/a.ts", "a\n"}, {"src/b.ts", "b\n"}});
    EXPECT_EQ(run(),
              "local/a src/a.ts:1:1 a\nlocal/a src/b.ts:1:1 a\n"
              "local/b src/a.ts:1:1 b as a method of local/b\nlocal/b src/a.ts:9:9 b reduced\n"
              "local/b src/b.ts:1:1 b as a method of local/b\n"
              "local/c src/a.ts:1:1 c read 1\nlocal/c src/b.ts:1:1 c read 1\n");
  }
}

// After its call, a kept `ctx` has the shape it had (its keys and their attributes) whatever
// the call read of it; what reads or uses a member throws, with a function member, the getter
// and the file's text alike, and the path and root stay as they were.
TEST_F(HandlerLifetime, AKeptCtxAnswersAsItsShapeWhateverItsCallTouched) {
  const std::string ops = R"(
const show = (f) => { try { const v = f(); return typeof v === 'function' ? 'a function' : JSON.stringify(v) }
  catch (e) { return e.name + (e.message.startsWith('a ctx belongs to one handler call') ? ' (ended)' : ': ' + e.message) } }
const ops = {
  keys: () => Object.keys(kept).join(),
  ownKeys: () => Reflect.ownKeys(kept).length,
  names: () => Object.getOwnPropertyNames(kept).length,
  in: () => ['kind' in kept, 'today' in kept, 'fileText' in kept, Object.hasOwn(kept, 'fileText')],
  enumerable: () => ['fileText', 'kind', 'today'].map((k) => kept.propertyIsEnumerable(k)),
  forIn: () => { const k = []; for (const n in kept) k.push(n); return k.length },
  values: () => [kept.filePath, kept.root, typeof kept.kind, typeof kept.loc],
  call: () => kept.kind(0),
  taken: () => taken(0),
  fileText: () => kept.fileText,
  today: () => kept.today,
  describe: () => Object.getOwnPropertyDescriptor(kept, 'fileText'),
  stringify: () => JSON.stringify(kept),
  entries: () => Object.entries(kept).length,
  spread: () => ({ ...kept }).root,
}
let kept, taken
)";
  std::string seen[2];
  for (const bool touch : {false, true}) {
    SCOPED_TRACE(touch ? "every member touched" : "nothing touched");
    write(ops + "const TOUCH = " + (touch ? "true" : "false") + R"(
const x = defineRule({ id: 'local/x', query: '(expression_statement) @s', card,
  check(ctx, m) {
    if (kept === undefined) {
      kept = ctx
      taken = ctx.kind
      if (TOUCH) { Object.keys(ctx); for (const k of Reflect.ownKeys(ctx)) void ctx[k]; JSON.stringify(ctx) }
      return
    }
    for (const [name, f] of Object.entries(ops)) ctx.report(m.s, name + ': ' + show(f))
  } }))",
          "x", {{"src/a.ts", "first;\nsecond;\n"}});
    seen[touch] = run();
  }
  const std::string ended = "TypeError (ended)";
  const std::string at = "local/x src/a.ts:2:1 ";
  EXPECT_EQ(seen[0],
            at +
                "keys: \"filePath,root,fileText,kind,text,isNamed,line,column,parent,children,"
                "namedChildren,ancestors,resolvesToImport,isImportedFrom,bindingKind,isShadowed,"
                "loc,report,emitFact,readFile,fileExists,querySubtree,closestAncestor\"\n" +
                at + "ownKeys: 24\n" + at + "names: 24\n" + at + "in: [true,true,true,true]\n" +
                at + "enumerable: [true,true,false]\n" + at + "forIn: 23\n" + at +
                "values: [\"src/a.ts\",0,\"function\",\"function\"]\n" + at + "call: " + ended +
                "\n" + at + "taken: " + ended + "\n" + at + "fileText: " + ended + "\n" + at +
                "today: " + ended + "\n" + at + "describe: " + ended + "\n" + at + "stringify: " +
                ended + "\n" + at + "entries: " + ended + "\n" + at + "spread: " + ended + "\n");
  EXPECT_EQ(seen[1], seen[0]);
}

// A reduce `ctx` serves its own call too: once `reduce` has returned, a later rule's `reduce`
// gets the TypeError of an ended call from its `report` and `facts`, however it kept them,
// and nothing goes to the rule that made it. Globals stay shared between the rules.
TEST_F(HandlerLifetime, AKeptReduceCtxServesOnlyItsOwnCall) {
  write(R"(
const show = (f) => { try { return JSON.stringify(f()) }
  catch (e) { return e.name + (e.message.startsWith('a ctx belongs to one handler call') ? ' (ended)' : ': ' + e.message) } }
const emit = (ctx, m) => ctx.emitFact({ kind: 'k', ...ctx.loc(m.p) })
const a = defineRule({ id: 'local/a', query: '(program) @p', card, check: emit,
  reduce(ctx) { globalThis.keptCtx = ctx; globalThis.keptReport = ctx.report; globalThis.keptFacts = ctx.facts } })
const b = defineRule({ id: 'local/b', query: '(program) @p', card, check: emit,
  reduce(ctx) {
    const at = ctx.facts('k')[0]
    const ops = {
      report: () => keptCtx.report(at, 'through a'),
      taken: () => keptReport(at, 'through a'),
      facts: () => keptCtx.facts('k'),
      takenFacts: () => keptFacts(),
      keys: () => Object.keys(keptCtx).join(),
      stringify: () => JSON.stringify(keptCtx),
      own: () => [ctx.facts().length, ctx.files],
    }
    for (const [name, f] of Object.entries(ops)) ctx.report(at, name + ': ' + show(f))
  } }))",
        "a, b", {{"src/a.ts", "a\n"}});
  const std::string at = "local/b src/a.ts:1:1 ";
  EXPECT_EQ(run(), at + "report: TypeError (ended)\n" + at + "taken: TypeError (ended)\n" + at +
                       "facts: TypeError (ended)\n" + at + "takenFacts: TypeError (ended)\n" + at +
                       "keys: \"files,facts,report\"\n" + at +
                       "stringify: \"{\\\"files\\\":[\\\"src/a.ts\\\"]}\"\n" + at +
                       "own: [1,[\"src/a.ts\"]]\n");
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
        // A run budget past any test's timeout: the subject is no budget.
        SandboxSlot slot(*project, js::start_run_budget(js::Duration{86400, 0}));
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
