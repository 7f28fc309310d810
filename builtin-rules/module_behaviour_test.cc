// The module texts run in the pinned JavaScript engine with a stand-in for the runtime's `ctx`:
// path resolution, the restriction matcher and the two cross-file reduce steps, without a parse.
#include <gtest/gtest.h>
#include <quickjs.h>

#include <string>
#include <string_view>

#include "builtin-rules/builtin_source.h"

namespace ostrivel::builtin_rules {
namespace {

// Served for the bare specifier `ostrivel`. Both functions return their argument unchanged, so a
// rule passed through defineRule stays the plain object it was, and the helpers below can read its
// `id`, `check` and `reduce` directly.
constexpr std::string_view kProductModule =
    "\n    export function defineRule(rule) { return rule; }\n"
    "    export function defineConfig(config) { return config; }\n";

// Imports every module and installs small helpers that stand in for the engine's `ctx`.
constexpr std::string_view kSetup = R"js(
import * as paths from 'ostrivel/paths'
import noBroadExcept from 'ostrivel/no-broad-except'
import noCircularImports from 'ostrivel/no-circular-imports'
import noDefaultExport from 'ostrivel/no-default-export'
import noMutableDefaultArgument from 'ostrivel/no-mutable-default-argument'
import noRestrictedImports from 'ostrivel/no-restricted-imports'
import noUnusedExports from 'ostrivel/no-unused-exports'
Object.assign(globalThis, { paths, noCircularImports, noRestrictedImports, noUnusedExports })
globalThis.ruleIds = [noBroadExcept, noCircularImports(), noDefaultExport, noMutableDefaultArgument,
  noRestrictedImports(), noUnusedExports()].map((rule) => rule.id).join(',')

// Runs a reduce step over facts given as [kind-specific members..., file] objects.
globalThis.reduceWith = (rule, files, facts) => {
  const reports = []
  rule.reduce({
    files,
    facts: (kind) => facts.filter((fact) => fact.kind === kind).map((fact) => Object.assign({}, fact)),
    report: (at, message) => reports.push(at.file + ':' + at.line + ':' + at.column + ' ' + message),
  })
  return reports
}
globalThis.filesOf = (facts) => Array.from(new Set(facts.map((fact) => fact.file))).sort()
globalThis.edges = (list) => list.map(([file, to, line]) => ({ kind: 'edge', to, line, column: 1, file }))

// Runs no-restricted-imports' check on one import of `specifier` in `file`.
globalThis.restrictedMessage = (options, file, specifier) => {
  const reports = []
  noRestrictedImports(options).check({
    filePath: file,
    text: (node) => (node === 1 ? "'" + specifier + "'" : undefined),
    report: (node, message) => reports.push(message),
  }, { source: 1, stmt: 2 })
  return reports.join('|')
}
)js";

// The cycle search exactly as its contract states it, without any shortcut, to compare against.
constexpr std::string_view kReferenceSearch = R"js(
globalThis.referenceCycles = (files, facts, maxDepth) => {
  const corpus = new Set(files)
  const graph = new Map()
  for (const fact of facts) {
    const to = paths.resolveImport(fact.file, fact.to, corpus)
    if (to === undefined || to === fact.file) continue
    if (!graph.has(fact.file)) graph.set(fact.file, [])
    graph.get(fact.file).push({ to, line: fact.line, column: fact.column })
  }
  const canonical = (list) => {
    let best = ''
    for (let i = 0; i < list.length; i++) {
      const rotation = list.slice(i).concat(list.slice(0, i)).join('\u0000')
      if (i === 0 || rotation < best) best = rotation
    }
    return best
  }
  const found = []
  const seen = new Set()
  for (const root of Array.from(graph.keys()).sort()) {
    const stack = [{ file: root, next: 0 }]
    const onPath = new Map([[root, 0]])
    while (stack.length > 0) {
      const top = stack[stack.length - 1]
      const list = graph.get(top.file) || []
      if (top.next >= list.length) {
        stack.pop()
        onPath.delete(top.file)
        continue
      }
      const edge = list[top.next++]
      if (onPath.has(edge.to)) {
        const cycle = stack.slice(onPath.get(edge.to)).map((frame) => frame.file)
        const identity = canonical(cycle)
        if (!seen.has(identity)) {
          seen.add(identity)
          found.push({ file: top.file, line: edge.line, column: edge.column, path: cycle.concat([edge.to]) })
        }
        continue
      }
      if (stack.length >= maxDepth) continue
      stack.push({ file: edge.to, next: 0 })
      onPath.set(edge.to, stack.length - 1)
    }
  }
  found.sort((a, b) => (a.file < b.file ? -1 : a.file > b.file ? 1 : a.line - b.line || a.column - b.column))
  return found.map((c) => c.file + ':' + c.line + ':' + c.column + ' circular import: ' + c.path.join(' → '))
}

// The unused-export steps exactly as their contract states them: every fact resolved on its own.
globalThis.referenceUnused = (files, facts, entryPoints) => {
  const corpus = new Set(files)
  const resolved = (fact) => paths.resolveImport(fact.file, fact.from, corpus)
  const whole = new Set()
  for (const fact of facts) if (fact.kind === 'wildcard' && resolved(fact)) whole.add(resolved(fact))
  const used = new Set()
  for (const fact of facts) {
    if (fact.kind === 'import' && resolved(fact)) used.add(resolved(fact) + '\u0000' + fact.symbol)
  }
  return facts
    .filter((fact) => fact.kind === 'export' && !entryPoints.includes(fact.file) &&
      !whole.has(fact.file) && !used.has(fact.file + '\u0000' + fact.symbol))
    .map((fact) => fact.file + ':' + fact.line + ':' + fact.column + " '" + fact.symbol +
      "' is exported but nothing imports it")
}
undefined
)js";

// Uses the specifier itself as the module name, whoever imports it. A relative specifier inside a
// module would therefore reach `load` unresolved and be refused there. QuickJS takes ownership of
// the returned name and frees it with its own allocator, which is why the copy comes from
// js_strdup.
char* normalize(JSContext* ctx, const char* /*base*/, const char* name, void* /*opaque*/) {
  return js_strdup(ctx, name);
}

// QuickJS calls this for a module name that the context has not loaded yet. `ostrivel` gives the
// two-function module above; `ostrivel/paths` loses its first 9 characters, the length of
// `ostrivel/`, and is looked up as `paths`. Any other name, or one the table lacks, leaves
// `source` empty and makes the import fail with a ReferenceError.
JSModuleDef* load(JSContext* ctx, const char* name, void* /*opaque*/) {
  std::string_view specifier(name);
  std::optional<std::string_view> source;
  if (specifier == "ostrivel") source = kProductModule;
  if (specifier.starts_with("ostrivel/")) source = builtin_source(specifier.substr(9));
  if (!source) {
    JS_ThrowReferenceError(ctx, "no module %s", name);
    return nullptr;
  }
  // JS_Eval needs a zero byte after the last character. A string_view does not promise one, so the
  // text is copied into a string.
  const std::string text(*source);
  // Compiling only builds the module; QuickJS links and runs it later, together with its importer.
  // If the text does not compile, the exception stays pending in the context and the null return
  // lets the import fail with it.
  JSValue compiled = JS_Eval(ctx, text.c_str(), text.size(), name,
                             JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
  if (JS_IsException(compiled)) return nullptr;
  auto* module = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(compiled));
  // The context's own module list keeps the module alive, so the pointer stays valid after this
  // release. Holding on to the reference would leak it.
  JS_FreeValue(ctx, compiled);
  return module;
}

// Gives each test its own runtime and context, so globals changed by one test cannot reach
// another. Within a test the context persists: the helpers that SetUp puts on globalThis are what
// the later `run` calls use, and anything one call leaves there is visible to the next.
class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = JS_NewRuntime();
    context_ = JS_NewContext(runtime_);
    // Must come before the setup script, whose first statements import all seven modules through
    // this loader.
    JS_SetModuleLoaderFunc(runtime_, normalize, load, nullptr);
    // The setup script has to be a module because it uses import statements. Its promise settles
    // to undefined when all the imports load and the body finishes; an error text here stops the
    // test before its body runs.
    ASSERT_EQ(run(kSetup, JS_EVAL_TYPE_MODULE), "undefined");
    // A plain script gives the value of its last statement. The text ends in a bare `undefined` so
    // that this comparison sees that value and not the source of the last function assigned.
    ASSERT_EQ(run(kReferenceSearch, JS_EVAL_TYPE_GLOBAL), "undefined");
  }
  void TearDown() override {
    // The context lives inside the runtime and has to go first. Any value that `run` failed to
    // release would still be held when the runtime is freed, which QuickJS may answer with an
    // assertion.
    JS_FreeContext(context_);
    JS_FreeRuntime(runtime_);
  }

  /// The completion value as text, or "error: " and the thrown value.
  std::string run(std::string_view code, int type = JS_EVAL_TYPE_GLOBAL) {
    // Copied for the terminating zero byte that JS_Eval expects, as in `load`.
    const std::string text(code);
    JSValue value = JS_Eval(context_, text.c_str(), text.size(), "<test>", type);
    std::string result = JS_IsException(value) ? "error: " : "";
    // The exception value is only a marker. JS_GetException hands over what was thrown and clears
    // it from the context, so a later `run` does not meet a leftover error. A thrown TypeError
    // thus reads as "error: TypeError: " and its message.
    if (JS_IsException(value)) {
      JS_FreeValue(context_, value);
      value = JS_GetException(context_);
    }
    // A module's evaluation gives a promise, settled already where nothing is awaited.
    if (JS_IsPromise(value) && JS_PromiseState(context_, value) != JS_PROMISE_PENDING) {
      // A module that throws while it runs does not make JS_Eval return an exception value: the
      // error arrives as a rejected promise, so the prefix has to be set here too. A promise still
      // pending skips this block and is turned into text as it is.
      if (JS_PromiseState(context_, value) == JS_PROMISE_REJECTED) result = "error: ";
      // The result is a new reference of its own, so the promise can be released before `value` is
      // replaced.
      JSValue settled = JS_PromiseResult(context_, value);
      JS_FreeValue(context_, value);
      value = settled;
    }
    // Conversion follows JavaScript's String rules: an array comes out joined by commas and a
    // missing result as "undefined", which the expectations below rely on. The pointer is null
    // when the conversion itself throws, and the result then shows "?".
    const char* chars = JS_ToCString(context_, value);
    result += chars != nullptr ? chars : "?";
    JS_FreeCString(context_, chars);
    JS_FreeValue(context_, value);
    return result;
  }

  JSRuntime* runtime_ = nullptr;
  JSContext* context_ = nullptr;
};

// `ruleIds` was built by the setup script, which uses three default exports as rule objects and
// calls the other three without options. The test therefore also shows that those factories accept
// a missing options argument.
TEST_F(Modules, AllModulesLoadAndRulesCarryTheirIds) {
  EXPECT_EQ(run("ruleIds"),
            "ostrivel/no-broad-except,ostrivel/no-circular-imports,ostrivel/no-default-export,"
            "ostrivel/no-mutable-default-argument,ostrivel/no-restricted-imports,"
            "ostrivel/no-unused-exports");
}

// The join cases fix what happens at the root. In join('a', '../../x') the first '..' removes 'a'
// and the second has nothing left to remove, so it is kept and gives '../x'. In join('a/b',
// '../..') both steps remove a segment and the result is the empty string, the form the root takes
// here.
TEST_F(Modules, DirnameAndJoin) {
  struct Case {
    std::string_view expression;
    std::string_view expected;
  };
  for (const Case& c : {
           Case{"paths.dirname('a.ts')", ""},
           {"paths.dirname('src/lib/a.ts')", "src/lib"},
           {"paths.join('src/a', '../b/./c')", "src/b/c"},
           {"paths.join('', './x')", "x"},
           {"paths.join('src', 'x//y/')", "src/x/y"},
           {"paths.join('', '../x')", "../x"},
           {"paths.join('a', '../../x')", "../x"},
           {"paths.join('a/b', '../..')", ""},
       }) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(run(c.expression), c.expected);
  }
}

// Joining takes a shortcut for plain shapes; every shape must come out as the segment walk
// gives it, whatever directory came before.
TEST_F(Modules, JoinAgreesWithTheSegmentWalkOnEveryShape) {
  // The list starts with one empty specifier, and each of the four rounds adds seven longer ones
  // per entry, so it grows eightfold to 8 * 8 * 8 * 8 = 4096 entries, some of them repeated. The
  // expected text is that count, a space and no mismatches; checking the count proves that the
  // loops really ran. The walk normalises only the specifier and leaves odd directories alone:
  // from 'a/', a '..' removes just the empty last segment and gives 'a'. The repeated calls would
  // expose an answer remembered for the wrong directory.
  EXPECT_EQ(run(R"((() => {
    const walk = (directory, specifier) => {
      const segments = directory === '' ? [] : directory.split('/')
      for (const segment of specifier.split('/')) {
        if (segment === '' || segment === '.') continue
        if (segment === '..' && segments.length > 0 && segments[segments.length - 1] !== '..') {
          segments.pop()
          continue
        }
        segments.push(segment)
      }
      return segments.join('/')
    }
    const directories = ['', 'a', 'a/b', 'a/b/c', 'a//b', 'a/./b', 'a/..', '..', '../a', '.', 'a/', '/a', '/', './a']
    const parts = ['.', '..', '', 'x', '.x', '...', 'y.ts']
    const specifiers = ['']
    for (let length = 0; length < 4; length++) {
      for (const s of specifiers.slice()) for (const p of parts) specifiers.push(s === '' ? p : s + '/' + p)
    }
    const wrong = []
    for (const d of directories) {
      for (const s of specifiers) {
        // Twice in a row, and once more after the same specifier from another directory.
        const other = d === 'a' ? '' : 'a'
        if (paths.join(d, s) !== walk(d, s) || paths.join(d, s) !== walk(d, s) ||
            paths.join(other, s) !== walk(other, s) || paths.join(d, s) !== walk(d, s)) {
          wrong.push(JSON.stringify([d, s]))
        }
      }
    }
    return specifiers.length + ' ' + wrong.slice(0, 5).join(' ')
  })())"),
            "4096 ");
}

TEST_F(Modules, ResolveImportGivesTheSameAnswerForASetAndAList) {
  struct Case {
    std::string_view from, specifier, files, expected;
  };
  for (const Case& c : {
           Case{"src/a.ts", "./b", "['src/b.ts', 'src/b/index.ts']", "src/b.ts"},
           {"src/a.ts", "./b", "['src/b.js', 'src/b.tsx']", "src/b.tsx"},
           {"src/a.ts", "./b", "['src/b/index.tsx', 'src/b/index.js']", "src/b/index.tsx"},
           {"src/a.ts", "./b.js", "['src/b.js', 'src/b.js.ts', 'src/b.ts']", "src/b.js"},
           {"src/lib/a.ts", ".", "['src/lib/index.ts']", "src/lib/index.ts"},
           {"src/lib/a.ts", "..", "['src/index.ts']", "src/index.ts"},
           {"src/lib/a.ts", "..", "['src.ts', 'src/index.ts']", "src.ts"},
           {"a.ts", "../b", "['b.ts']", "undefined"},
           {"a.ts", "lodash", "['lodash.ts']", "undefined"},
           {"a.ts", "lodash/merge", "['lodash/merge.ts']", "undefined"},
           {"a.ts", "/abs/x", "['abs/x.ts']", "undefined"},
           {"src/a.ts", "./b.mts", "['src/b.mts']", "src/b.mts"},
           {"src/a.ts", "./b", "['src/b.mts', 'src/b.cts']", "undefined"},
           // The root itself names its index module.
           {"src/a.ts", "..", "['index.ts', '.ts']", "index.ts"},
           {"a.ts", ".", "['index.tsx']", "index.tsx"},
           // JavaScript extensions stand for their TypeScript sources before appended extensions.
           {"src/a.ts", "./b.js", "['src/b.ts', 'src/b.js.ts']", "src/b.ts"},
           {"src/a.ts", "./b.js", "['src/b.tsx']", "src/b.tsx"},
           {"src/a.ts", "./b.js", "['src/b.ts', 'src/b.tsx']", "src/b.ts"},
           {"src/a.ts", "./b.jsx", "['src/b.tsx', 'src/b.ts']", "src/b.tsx"},
           {"src/a.ts", "./b.mjs", "['src/b.mts', 'src/b.ts']", "src/b.mts"},
           {"src/a.ts", "./b.cjs", "['src/b.cts']", "src/b.cts"},
           {"src/a.ts", "./b.mjs", "['src/b.mjs.ts']", "src/b.mjs.ts"},
           {"src/a.ts", "./b.js", "['src/b.js/index.ts']", "src/b.js/index.ts"},
       }) {
    SCOPED_TRACE(std::string(c.from) + " " + std::string(c.specifier) + " " + std::string(c.files));
    const std::string call =
        "paths.resolveImport('" + std::string(c.from) + "', '" + std::string(c.specifier) + "', ";
    const std::string expected(c.expected);
    // The same files are passed once as a Set and once as an array, since callers may hold either.
    // An unresolved import is expected as the text "undefined", which is how `run` prints that
    // value.
    EXPECT_EQ(run(call + "new Set(" + std::string(c.files) + "))"), expected);
    EXPECT_EQ(run(call + std::string(c.files) + ")"), expected);
  }
}

TEST_F(Modules, RestrictionsMatchSpecifiersAndPaths) {
  struct Case {
    std::string_view options, file, specifier, expected;
  };
  constexpr std::string_view kDefault = "this import is not allowed here";
  for (const Case& c : {
           Case{"{ restrictions: [{ module: 'lodash/*' }] }", "a.ts", "lodash/merge",
                "lodash/merge"},
           {"{ restrictions: [{ module: 'lodash/*' }] }", "a.ts", "lodash/", "lodash/"},
           {"{ restrictions: [{ module: 'lodash/*' }] }", "a.ts", "lodash", ""},
           {"{ restrictions: [{ module: 'lodash/*' }] }", "a.ts", "lodash-es", ""},
           {"{ restrictions: [{ module: '*' }] }", "a.ts", "./x", "./x"},
           {"{ restrictions: [{ module: 'stripe' }] }", "a.ts", "stripe-js", ""},
           {"{ restrictions: [{ module: 'a*b*c' }] }", "a.ts", "abcbc", "abcbc"},
           {"{ restrictions: [{ module: 'a*b*c' }] }", "a.ts", "abc", "abc"},
           {"{ restrictions: [{ module: 'a*b*c' }] }", "a.ts", "acb", ""},
           {"{ restrictions: [{ module: 'a*a' }] }", "a.ts", "a", ""},
           {"{ restrictions: [{ module: 'x', from: ['!packages/payments/**'] }] }",
            "packages/payments/a.ts", "x", ""},
           {"{ restrictions: [{ module: 'x', from: ['!packages/payments/**'] }] }", "src/a.ts", "x",
            "x"},
           {"{ restrictions: [{ module: 'x', from: ['src/**', '!src/legacy/**'] }] }", "src/a.ts",
            "x", "x"},
           {"{ restrictions: [{ module: 'x', from: ['src/**', '!src/legacy/**'] }] }",
            "src/legacy/a.ts", "x", ""},
           {"{ restrictions: [{ module: 'x', from: ['src/**', '!src/legacy/**'] }] }", "lib/a.ts",
            "x", ""},
           {"{ restrictions: [{ module: 'x', from: [] }] }", "lib/a.ts", "x", "x"},
           {"undefined", "a.ts", "x", ""},
       }) {
    SCOPED_TRACE(std::string(c.options) + " " + std::string(c.file) + " " +
                 std::string(c.specifier));
    // The table names only the specifier; the fixed wording is added here. An empty expectation
    // means no report at all. The helper joins reports with '|', so a second report for the same
    // import would show up as a mismatch.
    const std::string expected = c.expected.empty()
                                     ? ""
                                     : "importing '" + std::string(c.expected) +
                                           "' is restricted — " + std::string(kDefault);
    EXPECT_EQ(run("restrictedMessage(" + std::string(c.options) + ", '" + std::string(c.file) +
                  "', '" + std::string(c.specifier) + "')"),
              expected);
  }
  // Both restrictions match 'stripe', yet only the first in the list may report. Order therefore
  // decides which reason the user sees.
  EXPECT_EQ(run("restrictedMessage({ restrictions: [{ module: 'stripe', reason: 'first' }, "
                "{ module: '*', reason: 'second' }] }, 'a.ts', 'stripe')"),
            "importing 'stripe' is restricted — first");
  // A reason of 0 is not usable text, so the default wording takes its place and no error is
  // raised.
  EXPECT_EQ(run("restrictedMessage({ restrictions: [{ module: 'stripe', reason: 0 }] }, 'a.ts', "
                "'stripe')"),
            "importing 'stripe' is restricted — this import is not allowed here");
  // Malformed options must fail loudly and not silently match nothing: a string where a list
  // belongs, a module that is no string, a `from` that is a bare string, and a `from` entry that
  // is a number. Creating the rule and checking the import happen in one expression, so the test
  // accepts the TypeError from either step.
  for (std::string_view options :
       {"{ restrictions: 'stripe' }", "{ restrictions: [{ module: 3 }] }",
        "{ restrictions: [{ module: 'stripe', from: 'src/**' }] }",
        "{ restrictions: [{ module: 'stripe', from: [3] }] }"}) {
    SCOPED_TRACE(options);
    EXPECT_TRUE(run("restrictedMessage(" + std::string(options) + ", 'a.ts', 'stripe')")
                    .starts_with("error: TypeError"));
  }
}

TEST_F(Modules, CircularImportCases) {
  struct Case {
    std::string_view edges;
    std::string_view options;
    std::string_view expected;
  };
  for (const Case& c : {
           Case{"[['a.ts', './b', 1], ['b.ts', './a', 2]]", "undefined",
                "b.ts:2:1 circular import: a.ts → b.ts → a.ts"},
           {"[['a.ts', './a', 1]]", "undefined", ""},
           {"[['a.ts', './b', 1], ['b.ts', './c', 1], ['c.ts', './a', 3]]", "undefined",
            "c.ts:3:1 circular import: a.ts → b.ts → c.ts → a.ts"},
           {"[['a.ts', './b', 1], ['a.ts', './b', 2], ['b.ts', './a', 1]]", "undefined",
            "b.ts:1:1 circular import: a.ts → b.ts → a.ts"},
           {"[['a.ts', './b', 1], ['b.ts', './c', 1], ['c.ts', './a', 1], ['x.ts', './y', 1], "
            "['y.ts', './x', 1]]",
            "{ maxDepth: 2 }", "y.ts:1:1 circular import: x.ts → y.ts → x.ts"},
           {"[['a.ts', './b', 1], ['b.ts', './c', 1], ['c.ts', './a', 1], ['x.ts', './y', 1], "
            "['y.ts', './x', 1]]",
            "{ maxDepth: 3 }",
            "c.ts:1:1 circular import: a.ts → b.ts → c.ts → a.ts,"
            "y.ts:1:1 circular import: x.ts → y.ts → x.ts"},
           {"[['a.ts', './b', 1], ['b.ts', './a', 1]]", "{ maxDepth: 1 }", ""},
           {"[['a.ts', 'react', 1], ['a.ts', '../b', 2], ['b.ts', './a', 1]]", "undefined", ""},
           {"[['src/a.ts', './b.js', 1], ['src/b.ts', './a.js', 1]]", "undefined",
            "src/b.ts:1:1 circular import: src/a.ts → src/b.ts → src/a.ts"},
       }) {
    SCOPED_TRACE(c.edges);
    // `filesOf` lists only the importing files. 'b.ts' is appended even when it is already there,
    // so the file list can hold a duplicate or be out of order, and the reports must not depend on
    // that. `edges` puts every import in column 1, hence the ':1' in each expected position.
    EXPECT_EQ(run("(() => { const f = edges(" + std::string(c.edges) +
                  "); return reduceWith(noCircularImports(" + std::string(c.options) +
                  "), filesOf(f).concat(['b.ts']), f).join(',') })()"),
              c.expected);
  }
}

// The search's shortcuts, and resolving each joined path once, must not change a single report:
// random graphs of a few files, with repeated edges, self-imports, unresolved imports, importers
// outside the run, one file named by several specifiers, layered parts and every interesting depth.
TEST_F(Modules, CircularImportSearchAgreesWithThePlainSearch) {
  // The fixed seed makes every run build the same 3000 graphs, and the first difference comes back
  // as JSON with its depth, facts and both results. Each graph uses the first 2 to 12 names. In
  // even rounds about three of four backward edges are turned round: a draw of i = 5, j = 2
  // usually becomes file 2 importing file 5, which keeps cycles rare. When the depth drawn is
  // undefined the rule gets no option while the reference gets 24, so the default is checked as
  // well. The sort keeps the drawn order of facts within one file, which decides the order in
  // which edges are followed.
  EXPECT_EQ(run(R"js(
(() => {
  let seed = 12345
  const next = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0
    return (seed >>> 8) % n
  }
  const names = ['a.ts', 'B.ts', 'b.ts', 'ab.ts', 'a/index.ts', 'lib/c.tsx', 'z.ts', 'é.ts', 'a b.ts',
    'lib/a.ts', 'lib/a/index.ts', 'lib/b.js']
  // Each target written in one of several ways that name it from the importer's folder: with or
  // without its extension, a '.js' for its TypeScript source, by its folder for an index module,
  // and with '.' and '..' detours.
  const specifier = (from, to) => {
    const up = from.includes('/') ? '../' : './'
    const stem = to.replace(/\.[a-z]+$/, '')
    switch (next(6)) {
      case 0: return up + stem
      case 1: return up + stem + '.js'
      case 2: return up + (to.endsWith('/index.ts') ? to.slice(0, -9) : to)
      case 3: return up + 'lib/.././' + to
      case 4: return (from.includes('/') ? '.././' : '././') + to
      default: return up + to
    }
  }
  for (let round = 0; round < 3000; round++) {
    const count = 2 + next(names.length - 1)
    const layered = round % 2 === 0
    const facts = []
    for (let k = next(count * 3 + 1); k > 0; k--) {
      let i = next(count)
      let j = next(count)
      if (layered && j < i && next(4) !== 0) [i, j] = [j, i]
      const to = next(10) === 0 ? 'react' : specifier(names[i], names[j])
      facts.push({ kind: 'edge', to, line: 1 + next(4), column: 1 + next(2), file: names[i] })
    }
    const files = names.slice(0, count).sort()
    facts.sort((x, y) => files.indexOf(x.file) - files.indexOf(y.file))
    // Now and then an importing file is no file of the run: nothing resolves to it.
    if (next(4) === 0) files.splice(next(files.length), 1)
    const depth = [0, 1, 2, 3, 4, 24, undefined][next(7)]
    const rule = noCircularImports(depth === undefined ? {} : { maxDepth: depth })
    const got = reduceWith(rule, files, facts).join('\n')
    const want = referenceCycles(files, facts, depth === undefined ? 24 : depth).join('\n')
    if (got !== want) return JSON.stringify({ depth, facts, got, want })
  }
  return 'same'
})()
)js"),
            "same");
}

// Each case adds at most one fact to the export of `parse` in src/a.ts. An import counts as a use
// only if its specifier resolves to that file: './a' and './a.js' do, './c' and the bare 'a' do
// not. A wildcard import uses every symbol of its target. Entry points are compared as plain text,
// so 'src/a.ts' exempts the file and './src/a.ts' does not.
TEST_F(Modules, UnusedExportCases) {
  struct Case {
    std::string_view facts, options, expected;
  };
  const std::string_view parse =
      "{ kind: 'export', symbol: 'parse', line: 3, column: 1, file: 'src/a.ts' }";
  for (const Case& c : {
           Case{"", "undefined", "src/a.ts:3:1 'parse' is exported but nothing imports it"},
           {"{ kind: 'import', symbol: 'parse', from: './a', file: 'src/b.ts' }", "undefined", ""},
           {"{ kind: 'import', symbol: 'parse', from: './a.js', file: 'src/b.ts' }", "undefined",
            ""},
           {"{ kind: 'import', symbol: 'parse', from: './c', file: 'src/b.ts' }", "undefined",
            "src/a.ts:3:1 'parse' is exported but nothing imports it"},
           {"{ kind: 'import', symbol: 'parse', from: 'a', file: 'src/b.ts' }", "undefined",
            "src/a.ts:3:1 'parse' is exported but nothing imports it"},
           {"{ kind: 'wildcard', from: './a', file: 'src/b.ts' }", "undefined", ""},
           {"", "{ entryPoints: ['src/a.ts'] }", ""},
           {"", "{ entryPoints: ['./src/a.ts'] }",
            "src/a.ts:3:1 'parse' is exported but nothing imports it"},
       }) {
    SCOPED_TRACE(c.facts);
    // The export comes first in the list, and the comma is added only when a case brings a fact of
    // its own.
    std::string facts = "[" + std::string(parse);
    if (!c.facts.empty()) facts += ", " + std::string(c.facts);
    facts += "]";
    EXPECT_EQ(run("reduceWith(noUnusedExports(" + std::string(c.options) +
                  "), ['src/a.ts', 'src/b.ts', 'src/c.js'], " + facts + ").join(',')"),
              c.expected);
  }
}

// Resolving each folder's specifiers once, and each joined path once across folders, must not
// change a report: random facts over files in nested folders, where one specifier names different
// files from different folders and different specifiers (with '.' and '..' steps) join to one
// path, a folder's files come apart in the fact order, some specifiers resolve to nothing, and
// some facts come from files that are not in the run.
TEST_F(Modules, UnusedExportsAgreeWithThePlainSteps) {
  // Again seeded, so a failing round can be repeated. Of five draws of a fact's kind, two give an
  // export, two an import and one a wildcard. Results are compared without sorting: reports must
  // follow the order of the export facts, and an export that appears twice is reported twice. In
  // every third round each file is left out of the run with a chance of one in eight, yet its
  // facts remain, so its exports can still be reported although no import resolves to it. The
  // entry point, drawn in about a third of the rounds, may be such a file too.
  EXPECT_EQ(run(R"js(
(() => {
  let seed = 4242
  const next = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0
    return (seed >>> 8) % n
  }
  // One base name in many folders, index modules, several extensions of one stem.
  const names = ['a.ts', 'b.ts', 'index.ts', 'x/a.ts', 'x/b.js', 'x/index.ts', 'x/y/a.ts', 'y/a.tsx',
    'y/a.ts', 'y/b.tsx', 'y/b.js', 'x/y/index.tsx', 'z/x/a.ts', 'a.js']
  const specifiers = ['./a', './b', './b.js', '../a', '.', '..', './x', './y/a', '../y/a', 'react',
    './a.js', './y/b', '../y/b.js', './x/../a', '.././x/a', './y/./a', '../x/y', '../../a', './',
    '../.', './/a', './a/', './x/y/../b.js', 'x', './z/x/a', '../z/x/./a.js']
  const symbols = ['p', 'q', 'r']
  for (let round = 0; round < 2000; round++) {
    const facts = []
    for (let k = next(32); k > 0; k--) {
      const file = names[next(names.length)]
      const kind = ['export', 'export', 'import', 'import', 'wildcard'][next(5)]
      if (kind === 'export') {
        facts.push({ kind, symbol: symbols[next(3)], line: 1 + next(9), column: 1, file })
      } else {
        const fact = { kind, from: specifiers[next(specifiers.length)], file }
        if (kind === 'import') fact.symbol = symbols[next(3)]
        facts.push(fact)
      }
    }
    // Half the rounds in file order, as the engine gives facts; the others in any order.
    if (round % 2 === 0) facts.sort((x, y) => names.indexOf(x.file) - names.indexOf(y.file))
    const entryPoints = next(3) === 0 ? [names[next(names.length)]] : []
    // Now and then some files are no files of the run: their facts still come.
    const files = names.filter(() => next(8) !== 0 || round % 3 !== 0)
    const got = reduceWith(noUnusedExports({ entryPoints }), files, facts).join('\n')
    const want = referenceUnused(files, facts, entryPoints).join('\n')
    if (got !== want) return JSON.stringify({ entryPoints, facts, got, want })
  }
  return 'same'
})()
)js"),
            "same");
}

}  // namespace
}  // namespace ostrivel::builtin_rules
