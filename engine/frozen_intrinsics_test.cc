// The built-ins of every sandbox that runs rule code are frozen before the config is evaluated:
// no rule changes what another rule's calls do, or what the host builds for them, whatever the
// scheduling, while the ordinary code that assigns over an inherited built-in keeps working.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/project_loading.h"
#include "engine/run.h"
#include "engine/run_settings.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::engine {
namespace {

// Spliced into the rules written inline below; it ends without a comma, so the text that follows
// it brings its own.
constexpr std::string_view kCard =
    "card: { message: 'm', remediation: 'r', examples: { bad: 'b', good: 'g' } }";

// A test writes its rules and config into the temporary folder first, then loads the project and
// runs it: `load()` evaluates what is on disk at that moment.
class FrozenIntrinsics : public ::testing::Test {
 protected:
  // The load is told not to use the cache. One test below rewrites its rule module and loads again
  // for each of its cases.
  Result<Project, LoadError> load() {
    return load_project(dir_.path(), dir_.path() / "ostrivel.config.js", /*use_cache=*/false);
  }

  // The messages of the run's violations, in the run's order.
  std::vector<std::string> messages(const Project& project,
                                    const std::vector<core::ProjectPath>& files, unsigned threads) {
    // The helper returns a value, so it cannot use a fatal `ASSERT`. A failed run is recorded as a
    // test failure and gives an empty list; callers then stop at their own size check before they
    // index into it.
    auto outcome = run_check_files_with(project, files, false, RunSettings{threads});
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
    std::vector<std::string> out;
    if (!outcome) return out;
    for (const auto& violation : outcome->violations) out.push_back(violation.message);
    return out;
  }

  ostrivel::testing::TempDir dir_;
};

// What rule a tries on its file. Each must throw; rule b then sees the built-ins as they were.
constexpr std::string_view kTampering = R"js([
  () => { String.prototype.toUpperCase = function () { return 'PATCHED' } },
  () => { Object.defineProperty(String.prototype, 'trim', { value: () => 'PATCHED' }) },
  () => { delete Array.prototype.map },
  () => { Array.prototype.shout = 1 },
  () => { Object.setPrototypeOf(Array.prototype, null) },
  () => { Math.max = () => 0 },
  () => { JSON.stringify = () => 'PATCHED' },
  () => { globalThis.JSON = { stringify: () => 'PATCHED' } },
  () => { globalThis.Map = class {} },
  () => { Reflect.ownKeys = () => [] },
  () => { Object.prototype.polluted = 'PATCHED' },
  () => { Object.prototype.toString = () => 'PATCHED' },
  () => { Error.prototype.message = 'PATCHED' },
  () => { Function.prototype.call = () => 'PATCHED' },
  () => { Object.getPrototypeOf([][Symbol.iterator]()).next = () => ({ done: true }) },
  () => { Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]()))[Symbol.iterator] = null },
  () => { Object.getPrototypeOf(function* () {}).prototype.next = () => ({ done: true }) },
  () => { Object.getPrototypeOf(Uint8Array).prototype.join = () => 'PATCHED' },
  () => { Object.getPrototypeOf(/a/[Symbol.matchAll]('a')).next = () => ({ done: true }) },
  () => { Promise.prototype.then = null },
  () => { Symbol.iterator.constructor.for = null },
])js";

// What rule b reads of the built-ins that rule a went for.
constexpr std::string_view kProbe =
    "['x'.toUpperCase(), ' y '.trim(), [1].map((v) => v + 1).join(), 'shout' in [], "
    "Math.max(1, 2), JSON.stringify([1]), typeof new Map().get, Reflect.ownKeys({ k: 1 }).join(), "
    "String(({}).polluted), String({}), new Error().message, Math.abs.call(null, -3), [...[4, "
    "5]].join(), "
    "[...(function* () { yield 6 })()].join(), new Uint8Array([7, 8]).join(), "
    "[...'a1a2'.matchAll(/a(\\d)/g)].map((m) => m[1]).join(), typeof "
    "Promise.prototype.then].join('|')";

// The probe's seventeen values in order, joined by bars. The empty place between two bars is `new
// Error().message`; a patched `Error.prototype.message` would show there. `Math.abs.call(null,
// -3)` gives the 3 after it, and the digits matched in `a1a2` give `1,2`.
constexpr std::string_view kProbed =
    "X|y|2|false|2|[1]|function|k|undefined|[object Object]||3|"
    "4,5|6|7,8|1,2|function";

// Rule a swallows the errors of its attempts so that the run goes on, and rule b's reports then
// show whether one of them took effect.
TEST_F(FrozenIntrinsics, OneRulesPatchNeverReachesAnother) {
  // Rule a runs on the first file of the list, then rule b on every file; with one worker the
  // same sandbox serves them all, with more the scheduling decides which of b's calls follow a's.
  std::vector<core::ProjectPath> files;
  // Forty files give the workers enough calls to spread out, so that b's calls can land both in
  // the sandbox where a ran and in others.
  for (int i = 1; i <= 40; ++i) {
    files.emplace_back("src/f" + std::to_string(i) + ".js");
    dir_.write(files.back(), "x" + std::to_string(i) + "\n");
  }
  // Rule a's gate limits it to `src/f1.js`. It keeps the index of an attempt that did not throw,
  // and the index with the error's text when what was thrown is not a `TypeError`. An empty list
  // therefore means that each attempt was refused, and refused in the expected way.
  dir_.write(
      "rules/r.js",
      "import { defineRule } from 'ostrivel'\n"
      "const card = { message: 'm', remediation: 'r', examples: { bad: 'b', good: 'g' } }\n"
      "const tampering = " +
          std::string(kTampering) +
          "\n"
          "export const a = defineRule({ id: 'local/a', language: 'javascript', card, query: "
          "'(program) @p', gates: { pathMatches: ['src/f1.js'] },\n"
          "  check(ctx, m) {\n"
          "    const kept = []\n"
          "    tampering.forEach((tamper, i) => { try { tamper(); kept.push(i) } catch (e) "
          "{ if (!(e instanceof TypeError)) kept.push(i + ': ' + e) } })\n"
          "    ctx.report(m.p, 'a kept ' + JSON.stringify(kept))\n"
          "  } })\n"
          "export const b = defineRule({ id: 'local/b', language: 'javascript', card, query: "
          "'(program) @p',\n"
          "  check(ctx, m) { ctx.report(m.p, 'b read ' + " +
          std::string(kProbe) + ") } })\n");
  dir_.write("ostrivel.config.js",
             "import { a, b } from './rules/r.js'\n"
             "export default { include: ['src/**'], rules: [a, b] }\n");
  auto project = load();
  ASSERT_TRUE(project.has_value()) << project.error().message();
  // The project is loaded once and run three times, so a change that leaked into the loaded
  // project would also show in the later runs.
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    const std::vector<std::string> seen = messages(*project, files, threads);
    // One report from rule a on the first file and one from rule b on each of the 40 files.
    ASSERT_EQ(seen.size(), 41u);
    // Rule a's report comes first with four workers as with one: the order of the violations does
    // not follow the scheduling.
    EXPECT_EQ(seen[0], "a kept []");
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], "b read " + std::string(kProbed)) << i;
    }
  }
}

// Unlike the tampering above, nothing catches the error here, so it leaves the handler and the
// whole run ends in an error instead of a list of violations.
TEST_F(FrozenIntrinsics, AnAssignmentToABuiltInFailsTheRule) {
  dir_.write("a.js", "1\n");
  dir_.write("ostrivel.config.js",
             "export default { rules: [{ id: 'local/a', language: 'javascript', " +
                 std::string(kCard) +
                 ", query: '(program) @p',\n"
                 "  check(ctx, m) {\n"
                 "    String.prototype.toUpperCase = function () { return 'PATCHED' }\n"
                 "  } }] }\n");
  auto project = load();
  ASSERT_TRUE(project.has_value()) << project.error().message();
  // Called directly, since the `messages` helper would record the expected failure as a failure of
  // the test.
  auto outcome = run_check_files(*project, std::vector<core::ProjectPath>{"a.js"}, false);
  ASSERT_FALSE(outcome.has_value());
  const std::string message = outcome.error().message();
  // Just the start is compared: the text goes on with the location of the handler in the config
  // file.
  EXPECT_TRUE(
      message.starts_with("rule `local/a` failed on `a.js`\n"
                          "rule threw: 'toUpperCase' is read-only\n"
                          "      at check ("))
      << message;
  // The assignment stands on the third line of the config text: the rule's head is the first and
  // `check(ctx, m) {` the second. The column is left open.
  EXPECT_NE(message.find("ostrivel.config.js:3:"), std::string::npos) << message;
}

// The change must be refused while the module is evaluated, so `load_project` itself fails and no
// file is checked.
TEST_F(FrozenIntrinsics, AModulesTopLevelChangeToABuiltInFailsTheLoad) {
  // A module's top level runs after the freeze too: a helper added to a prototype, a member
  // replaced, or an accessor that would meet what the host fills in (`ctx.files[0]`, a `ctx`
  // member) for every rule of the config.
  struct TopLevel {
    // One line of module code. A line break in it would shift the line number expected below.
    std::string_view code;
    std::string_view thrown;
  };
  // The two messages tell the cases apart. Defining a name that the frozen prototype lacks, such
  // as `twice` or the index `0`, would add a property, and the object is not extensible. Assigning
  // to one it has, such as `map`, meets a read-only property.
  const TopLevel cases[] = {
      {"Object.defineProperty(String.prototype, 'twice', { value() { return this + this } })",
       "object is not extensible"},
      {"Array.prototype.map = () => []", "'map' is read-only"},
      {"Object.defineProperty(Array.prototype, '0', { get() { return 'x' }, set(v) {} })",
       "object is not extensible"},
      {"Object.defineProperty(Object.prototype, 'files', { set(v) {} })",
       "object is not extensible"},
  };
  dir_.write("a.js", "1\n");
  dir_.write("ostrivel.config.js",
             "import { a } from './rules/r.js'\nexport default { rules: [a] }\n");
  // The config stays the same; each round overwrites the rule module it imports and loads the
  // project anew.
  for (const TopLevel& c : cases) {
    SCOPED_TRACE(c.code);
    dir_.write("rules/r.js", "import { defineRule } from 'ostrivel'\n" + std::string(c.code) +
                                 "\nexport const a = defineRule({ id: 'local/a', language: "
                                 "'javascript', " +
                                 std::string(kCard) + ", query: '(program) @p', check() {} })\n");
    auto project = load();
    ASSERT_FALSE(project.has_value());
    const std::string message = project.error().message();
    // The thrown text is matched up to its line end, so a longer message that merely begins the
    // same way does not pass.
    EXPECT_NE(message.find("failed to evaluate\nrule threw: " + std::string(c.thrown) + "\n"),
              std::string::npos)
        << message;
    // The import is the module's first line and the case's code its second, so the error must
    // point at the change itself and not at the config that imports the module.
    EXPECT_NE(message.find("rules/r.js:2:"), std::string::npos) << message;
  }
}

// Ordinary code under frozen built-ins: each case's statements return a value, which the rule
// reports as text (or the error it threw). The prototypes themselves still refuse assignments.
struct Case {
  std::string_view name;
  // The body of an arrow function. Without a `return` it gives `undefined`, so a case that expects
  // a throw would fail on that text if nothing were thrown.
  std::string_view code;
  // The returned value after `String()`, or "threw " with the error as the config's `run` words
  // it.
  std::string_view expected;
};

// In strict code, assigning to an object throws when its prototype holds that name as a read-only
// value, even if the object itself can change. Ordinary code does this with names such as
// `toString`, `constructor` and `message`, so those must still be assignable on a rule's own
// objects after the freeze. `[].map = 1` shows a name for which the language's rule stands.
// Several results are joined without a separator: in "class fields", `field51` is the text
// `field`, then 5 * 1 from `valueOf`, then the static 1.
const Case kOrdinary[] = {
    {"own toString", "const o = {}; o.toString = () => 'own'; return `${o}`", "own"},
    {"a table keyed by any name",
     "const seen = {}; for (const k of ['constructor', 'toString', 'valueOf', 'hasOwnProperty', "
     "'__defineGetter__', 'isPrototypeOf']) seen[k] = k.length; return JSON.stringify(seen)",
     R"({"constructor":11,"toString":8,"valueOf":7,"hasOwnProperty":14,"__defineGetter__":16,)"
     R"("isPrototypeOf":13})"},
    {"assigned twice", "const o = {}; o.valueOf = () => 1; o.valueOf = () => 2; return +o", "2"},
    {"an error's message",
     "const e = new Error(); e.message = 'm'; return e.message + Object.hasOwn(e, 'message')",
     "mtrue"},
    {"a native error's name and message",
     "const e = new RangeError(); e.name = 'Bad'; e.message = 'n'; return String(e)", "Bad: n"},
    {"an error's stack and cause",
     "const e = new Error('m'); e.stack = 's'; e.cause = 1; "
     "return e.stack + e.cause",
     "s1"},
    {"an error subclass naming itself",
     "class NotFound extends TypeError { constructor(m) { super(m); this.name = 'NotFound' } }\n"
     "const e = new NotFound('x'); return [String(e), e instanceof TypeError, "
     "Object.getPrototypeOf(e) === NotFound.prototype].join()",
     "NotFound: x,true,true"},
    {"a prototype's members",
     "function Point(x) { this.x = x }\nPoint.prototype.toString = function () { return 'P' + "
     "this.x }\nPoint.prototype.constructor = Point\nreturn String(new Point(3))",
     "P3"},
    {"an error prototype's name",
     "function Legacy() {}\nLegacy.prototype = Object.create(Error.prototype)\n"
     "Legacy.prototype.name = 'Legacy'\nLegacy.prototype.message = 'old'\n"
     "return String(new Legacy())",
     "Legacy: old"},
    {"class fields",
     "class A { toString = () => 'field'; constructor() { this.valueOf = () => 5 } static create "
     "= 1 }\nreturn `${new A()}` + (new A() * 1) + A.create",
     "field51"},
    {"Object.assign onto plain objects",
     "const o = Object.assign({}, { toString: () => 't', constructor: 'c', hasOwnProperty: 1 }, "
     "{ x: 1 }); return `${o}` + o.constructor + o.hasOwnProperty + o.x",
     "tc11"},
    {"spread and JSON",
     "return String(Object.keys({ ...JSON.parse('{\"toString\":1}'), valueOf: "
     "2 }))",
     "toString,valueOf"},
    {"subclassing built-ins",
     "class Bag extends Array { sum() { return this.reduce((a, b) => a + b, 0) } }\n"
     "class Counts extends Map { bump(k) { this.set(k, (this.get(k) ?? 0) + 1); return this } }\n"
     "class Names extends Set {}\n"
     "return [Bag.from([1, 2, 3]).sum(), Bag.of(4).map((v) => v * 2) instanceof Bag, "
     "new Counts().bump('a').bump('a').get('a'), new Names(['x', 'x']).size].join()",
     "6,true,2,1"},
    {"members of functions",
     "function f() {}\nf.toString = () => 'f!'; f.call = 5; f.bind = 6; f.apply = 7; "
     "f.displayName = 'd'; f.prototype = null\nreturn `${f}` + f.call + f.bind + f.apply + "
     "f.displayName + f.prototype",
     "f!567dnull"},
    {"an array's toString", "const a = [1]; a.toString = () => 'arr'; return `${a}`", "arr"},
    {"the built-in behind the accessor",
     "return [Object.prototype.toString.call([]), ({ a: 1 }).hasOwnProperty('a'), "
     "typeof Object.prototype.valueOf, new Error('e').toString(), Function.prototype.toString "
     "=== (() => 1).toString, String([1, 2])].join()",
     "[object Array],true,function,Error: e,true,1,2"},
    {"defineProperty and own freezing",
     "const o = Object.freeze(Object.defineProperty({}, 'toString', { value: () => 'd', "
     "enumerable: false })); return `${o}` + Object.isFrozen(o)",
     "dtrue"},
    {"a frozen object of the rule's own", "const o = Object.freeze({}); o.toString = 1",
     "threw TypeError"},
    {"a prototype itself", "Object.prototype.toString = () => 'p'",
     "threw TypeError: 'toString' "
     "is read-only"},
    {"an error prototype itself", "TypeError.prototype.message = 'p'",
     "threw TypeError: 'message' is read-only"},
    {"a primitive", "'s'.toString = () => 'p'", "threw TypeError: 'toString' is read-only"},
    {"a member not made an accessor", "[].map = 1", "threw TypeError: 'map' is read-only"},
    {"globals of the rule's own",
     "globalThis.counter = 1; globalThis.counter += 1; var fromEval = eval('counter'); return "
     "fromEval",
     "2"},
};

TEST_F(FrozenIntrinsics, OrdinaryCodeKeepsWorking) {
  // Each case becomes an arrow function of its own in one JavaScript array, so names such as `o`
  // and `e`, declared by many of them, do not clash.
  std::string cases = "[\n";
  for (const Case& c : kOrdinary) cases += "  () => { " + std::string(c.code) + " },\n";
  cases += "]";
  dir_.write("a.js", "1\n");
  // The config is a module and so runs in strict mode, where a refused assignment throws instead
  // of being ignored. `run` reports a `TypeError` with its message, unless the message speaks of
  // an extensible or frozen object; then, as for other errors, just the name is kept. That is why
  // the rule's own frozen object expects a bare `threw TypeError`, while `[].map = 1` expects the
  // full text.
  dir_.write("ostrivel.config.js",
             "const cases = " + cases +
                 "\n"
                 "const run = (c) => { try { return String(c()) } catch (e) { return 'threw ' + "
                 "(e instanceof TypeError && !/extensible|frozen/.test(e.message) ? String(e) : "
                 "e.name) } }\n"
                 "export default { rules: [{ id: 'local/a', language: 'javascript', " +
                 std::string(kCard) +
                 ", query: '(program) @p',\n"
                 "  check(ctx, m) { for (const c of cases) ctx.report(m.p, run(c)) } }] }\n");
  auto project = load();
  ASSERT_TRUE(project.has_value()) << project.error().message();
  // One file and one handler call run all the cases in order, in one sandbox. A new case that
  // leaves something on `globalThis` is visible to those after it.
  const std::vector<std::string> seen = messages(*project, {"a.js"}, 1);
  // Reports are matched to cases by position, so a missing one must stop the test here, before it
  // shifts the others or the loop reads past the end.
  ASSERT_EQ(seen.size(), std::size(kOrdinary));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(kOrdinary[i].name);
    EXPECT_EQ(seen[i], kOrdinary[i].expected);
  }
}

// Every object that rule code reaches from the standard globals and the engine's hidden
// prototypes, as a `check` and a `reduce` handler see them: the ones not frozen, the standard
// bindings still writable or configurable, and whether the rule's own global and module state
// still change.
constexpr std::string_view kUnfrozen = R"js((() => {
  const hidden = [
    Object.getPrototypeOf(Uint8Array),
    Object.getPrototypeOf([][Symbol.iterator]()),
    Object.getPrototypeOf(''[Symbol.iterator]()),
    Object.getPrototypeOf(new Map().entries()),
    Object.getPrototypeOf(new Set().values()),
    Object.getPrototypeOf(/a/[Symbol.matchAll]('')),
    Object.getPrototypeOf([].values().map((v) => v)),
    Object.getPrototypeOf(Iterator.from({ next() { return { done: true } } })),
    Object.getPrototypeOf(function* () {}),
    Object.getPrototypeOf(async function () {}),
    Object.getPrototypeOf(async function* () {}),
    Object.getOwnPropertyDescriptor(Function.prototype, 'caller').get,
    Object.getPrototypeOf((async function* () {}).prototype),
  ]
  const own = ['__ostrivelConfig', 'ctx', 'counter']
  const out = []
  const queue = [...hidden]
  for (const name of Reflect.ownKeys(globalThis)) {
    if (own.includes(name)) continue
    const d = Object.getOwnPropertyDescriptor(globalThis, name)
    if (d.configurable || d.writable) out.push('binding ' + String(name))
    if (d.value !== globalThis) queue.push(d.value)
  }
  const seen = new Set()
  while (queue.length > 0) {
    const v = queue.pop()
    if (v === null || (typeof v !== 'object' && typeof v !== 'function') || seen.has(v)) continue
    seen.add(v)
    if (!Object.isFrozen(v)) out.push('object ' + (v.name ?? Object.prototype.toString.call(v)))
    for (const key of Reflect.ownKeys(v)) {
      const d = Object.getOwnPropertyDescriptor(v, key)
      queue.push(d.value, d.get, d.set)
    }
    queue.push(Object.getPrototypeOf(v))
  }
  globalThis.counter = (globalThis.counter ?? 0) + 1
  state.calls += 1
  out.push(`reached ${seen.size > 300}`, `counter ${globalThis.counter}`, `state ${state.calls}`)
  return out.join('\n')
})())js";

// The probe walks the graph of objects, following property values, getters, setters and
// prototypes, with a set of those seen to end cycles. A writable binding or an unfrozen object
// adds a line ahead of the closing three, so the exact comparison below fails and names it.
// `reached true` demands more than 300 objects, so a walk that ends early cannot pass as a clean
// result. The names in `own` are skipped, as they are not standard globals.
TEST_F(FrozenIntrinsics, WhatRuleCodeReachesIsFrozenButItsOwnState) {
  for (const char* name : {"a.js", "b.js"}) dir_.write(name, "1\n");
  // `state` lives at the module's top level and `counter` on the global object, so the two lines
  // cover both places where a rule may keep data between calls. The reduce handler gives its
  // location by hand, in `a.js`, as no fact is emitted here.
  dir_.write("ostrivel.config.js",
             "const state = { calls: 0 }\n"
             "const probe = () => " +
                 std::string(kUnfrozen) +
                 "\n"
                 "export default { rules: [{ id: 'local/a', language: 'javascript', " +
                 std::string(kCard) +
                 ", query: '(program) @p',\n"
                 "  check(ctx, m) { ctx.report(m.p, probe()) },\n"
                 "  reduce(ctx) { ctx.report({ file: 'a.js', line: 1, column: 1 }, probe()) "
                 "} }] }\n");
  auto project = load();
  ASSERT_TRUE(project.has_value()) << project.error().message();
  // One worker: both files' calls share its sandbox; the reduce phase has one of its own.
  const std::vector<std::string> seen = messages(*project, {"a.js", "b.js"}, 1);
  // Two check calls and one reduce call, with one report each.
  ASSERT_EQ(seen.size(), 3u);
  // The reduce report is placed in `a.js`, so it stands beside that file's check report and ahead
  // of the one for `b.js`. Both say 1: each is the first call in its sandbox, and what the check
  // calls counted does not reach the reduce phase.
  EXPECT_EQ(seen[0], "reached true\ncounter 1\nstate 1");
  EXPECT_EQ(seen[1], "reached true\ncounter 1\nstate 1");
  // The worker's second call, on `b.js`, finds what its first call left: the freeze covers the
  // built-ins, while the rule's own global and module state keep changing from 1 to 2.
  EXPECT_EQ(seen[2], "reached true\ncounter 2\nstate 2");
}

}  // namespace
}  // namespace ostrivel::engine
