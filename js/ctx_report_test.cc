/*
 * Runs JavaScript handler bodies against a harness and checks what `ctx.report` and `ctx.emitFact`
 * leave with the host, together with the error text the body sees. A body goes in through `eval`,
 * `run` or `run_matches`; the records then come out of the same harness's host through
 * `take_reports` and `take_facts`. The table-driven tests build a new harness for each row, so
 * nothing recorded by one row reaches the next. Reports are flattened to one line by `show` so
 * that rows can state them as literals, while facts are compared by their JSON text.
 */
#include "js/ctx_report.h"

#include <gtest/gtest.h>

#include "js/testing_harness.h"

namespace ostrivel::js {
namespace {

using testing::Harness;

// Writes a report as, for example, `'m' fix[0,1)='z' safe @2:11`. The `node` handle is left out,
// so comparisons made through this text check positions but not the handle.
std::string show(const RuleReport& r) {
  // The quotes keep an empty message (`''`) apart from an absent one (`-`), since only the absent
  // one falls back to the rule card's message.
  std::string out = r.message ? "'" + *r.message + "'" : "-";
  if (r.fix) {
    out += " fix[" + std::to_string(r.fix->start) + "," + std::to_string(r.fix->end) + ")='" +
           r.fix->replacement + "'" + (r.fix->safe ? " safe" : "");
  }
  return out + " @" + std::to_string(r.line) + ":" + std::to_string(r.column);
}

// "é" is two bytes: `b` starts at byte column 11 of line 2, character column 10.
constexpr const char* kSource = "a;\nx = \"é\"; b;\n";

// An object or function as second argument is read leniently: a `message` of the wrong type or a
// null `fix` counts as absent. Other values that are not strings throw, as does a malformed `fix`,
// and nothing is recorded. Leaving the argument out differs from passing `undefined`, which
// throws. An unknown reported node makes the call do nothing, even with a bad second argument
// (`ctx.report(999, 42)`), while an unknown `fix` node loses only the fix.
TEST(CtxReport, FormsOfTheSecondArgument) {
  struct Case {
    const char* call;
    const char* recorded;  // empty: nothing recorded
    // What `__err` returns for the call: "no error", or the exception as its name and message.
    const char* error;
  };
  const char* kArgument =
      "TypeError: ctx.report expects a message string or an options object — { message?, fix? }";
  const char* kFixType = "TypeError: ctx.report's `fix` expects { node, text, safe? }";
  const char* kFixParts =
      "TypeError: ctx.report's `fix` needs a `node` to replace and the `text` to put there";
  // Fix rows report on `B` but edit `A`, so `fix[0,1)` beside `@2:11` shows that the range comes
  // from the fix's own node and the position from the reported one.
  const Case cases[] = {
      {"ctx.report(B)", "- @2:11", "no error"},
      {"ctx.report(A, 'msg')", "'msg' @1:1", "no error"},
      {"ctx.report(B, '')", "'' @2:11", "no error"},
      {"ctx.report(B, [])", "- @2:11", "no error"},
      {"ctx.report(B, { message: 5 })", "- @2:11", "no error"},
      {"ctx.report(B, { message: 'm', fix: null })", "'m' @2:11", "no error"},
      {"ctx.report(B, { fix: { node: A, text: 'z' } })", "- fix[0,1)='z' @2:11", "no error"},
      {"ctx.report(B, { fix: { node: A, text: '', safe: true } })", "- fix[0,1)='' safe @2:11",
       "no error"},
      {"ctx.report(B, { fix: { node: A, text: 'z', safe: 'yes' } })", "- fix[0,1)='z' @2:11",
       "no error"},
      {"ctx.report(B, { fix: { node: 999, text: 'z' } })", "- @2:11", "no error"},
      {"ctx.report(B, () => 1)", "- @2:11", "no error"},
      {"ctx.report(999, 42)", "", "no error"},
      {"ctx.report()", "",
       "TypeError: Error calling function with 0 argument(s) while 1 where expected"},
      {"ctx.report('x')", "",
       "TypeError: cannot convert string to a number: a node handle is a number"},
      {"ctx.report(B, undefined)", "", kArgument},
      {"ctx.report(B, null)", "", kArgument},
      {"ctx.report(B, 42)", "", kArgument},
      {"ctx.report(B, { fix: 3 })", "", kFixType},
      {"ctx.report(B, { fix: { node: A } })", "", kFixParts},
      {"ctx.report(B, { fix: { node: A, text: 4 } })", "", kFixParts},
      {"ctx.report(B, { fix: { node: 'A', text: 'z' } })", "", kFixParts},
      // A throwing getter is no absent message: its exception reaches the handler.
      {"ctx.report(B, { get message() { throw new RangeError('m'); } })", "", "RangeError: m"},
      {"ctx.report(B, { fix: { get node() { throw new RangeError('n'); }, text: 'z' } })", "",
       "RangeError: n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Harness h(kSource);
    // The query finds `a`, `x` and `b` in source order; dropping `x` leaves `A` as the node at
    // byte 0 and `B` as the one at 2:11.
    const std::string body = std::string(
                                 "const [A, B] = ctx.querySubtree(0, '(identifier) @i')"
                                 ".map(m => m.i).filter(i => ctx.text(i) !== 'x');"
                                 "return __err(() => ") +
                             c.call + ")";
    // `eval` gives the returned value as JSON text, so the expected string has to be quoted the
    // same way.
    EXPECT_EQ(h.eval(body), core::json_quote(c.error));
    const auto reports = take_reports(h.host());
    EXPECT_EQ(reports.empty() ? "" : show(reports[0]), c.recorded);
    // Only the first report is compared above; this bound catches a call that records twice.
    EXPECT_LE(reports.size(), 1u);
  }
}

// A report takes its place in the list after its getters have run, so a report made inside a
// getter comes before the one being built. The list must therefore tolerate growing while an outer
// call is still reading its options.
TEST(CtxReport, ReportsKeepCallOrderAcrossMatchesAndReentrantGetters) {
  Harness h("a; b;");
  const auto results = h.run_matches(
      "(identifier) @id",
      "ctx.report(m.id, { get message() { ctx.report(m.id, 'inner'); return 'outer'; },"
      " fix: { get node() { ctx.emitFact({ kind: 'k' }); return m.id; }, text: 'y' } });"
      "ctx.report(m.id, 'second');");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].text(), "undefined");
  std::vector<std::string> shown;
  for (const RuleReport& r : take_reports(h.host())) shown.push_back(show(r));
  // `b` starts at byte 3 of `a; b;`, hence the range `[3,4)` and column 4 for the second match.
  EXPECT_EQ(shown, (std::vector<std::string>{"'inner' @1:1", "'outer' fix[0,1)='y' @1:1",
                                             "'second' @1:1", "'inner' @1:4",
                                             "'outer' fix[3,4)='y' @1:4", "'second' @1:4"}));
  // The `node` getter emits one fact per match, and there are two matches.
  EXPECT_EQ(take_facts(h.host()).size(), 2u);
}

// The script holds one copy of its long string, so what grows is the host's records. Were they not
// counted, 100 reports of 20 MiB could pile up about 2000 MiB under a 64 MiB ceiling.
TEST(CtxReport, WhatReportsAndFactsHoldCountsTowardTheCeiling) {
  const std::string memory = JsError{JsError::MemoryLimit{64ull << 20}}.message();
  const std::string cases[] = {
      "const s = 'x'.repeat(20 << 20); for (let i = 0; i < 100; i++) ctx.report(0, s);",
      std::string("const s = 'x'.repeat(20 << 20);") +
          " for (let i = 0; i < 100; i++) ctx.report(0, { fix: { node: 0, text: s } });",
      "const s = 'x'.repeat(1 << 20); for (let i = 0; i < 200; i++) ctx.emitFact({ kind: s });",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    // However slow the machine, the ceiling is what stops the handler.
    Harness h("a;", {}, Harness::kUnreachableTimeout);
    EXPECT_EQ(h.run(body).error, memory);
    // Each body records either reports or facts, so the sum is the count of the kind it made.
    const size_t held = take_reports(h.host()).size() + take_facts(h.host()).size();
    // At least one record shows that the limit struck during the loop, not while the string was
    // being built.
    EXPECT_GT(held, 0u);
    // Each record holds at least 1 MiB of text, so 64 of them would already fill the ceiling.
    EXPECT_LT(held, 64u);
  }
}

// `kind` is checked on the object passed in, not on what `toJSON` returns, which is why the text
// `{"to":"b"}` is accepted. A single space passes as non-empty because nothing is trimmed. The
// serialized form must itself be a JSON object: arrays, primitives and null are refused.
TEST(CtxReport, Facts) {
  const char* kNotJson =
      "TypeError: ctx.emitFact could not serialize this fact — facts are cached, so they have to "
      "survive JSON";
  const char* kKind =
      "TypeError: ctx.emitFact requires a non-empty string `kind` — it is what ctx.facts(kind) "
      "selects on, so a fact without one can never be read back";
  struct Case {
    const char* call;
    const char* json;  // empty: nothing recorded
    const char* error;
  };
  const Case cases[] = {
      {"ctx.emitFact({ kind: 'edge', to: 'b' })", "{\"kind\":\"edge\",\"to\":\"b\"}", "no error"},
      {"ctx.emitFact({ kind: ' ', f() {}, u: undefined, m: new Map([[1, 2]]) })",
       "{\"kind\":\" \",\"m\":{}}", "no error"},
      // The inner call's fact is kept; the outer one is no JSON object.
      {"ctx.emitFact({ kind: 'k', toJSON() { ctx.emitFact({ kind: 'in' }); return 1; } })",
       "{\"kind\":\"in\"}", kNotJson},
      {"ctx.emitFact({ kind: 'k', toJSON() { return { to: 'b' }; } })", "{\"to\":\"b\"}",
       "no error"},
      {"ctx.emitFact()", "",
       "TypeError: Error calling function with 0 argument(s) while 1 where expected"},
      {"ctx.emitFact('edge')", "", "TypeError: ctx.emitFact expects an object"},
      {"ctx.emitFact({})", "", kKind},
      {"ctx.emitFact({ kind: '' })", "", kKind},
      {"ctx.emitFact({ kind: 7 })", "", kKind},
      {"const o = { kind: 'k' }; o.self = o; ctx.emitFact(o)", "", "TypeError: circular reference"},
      {"let o = { kind: 'k' }; for (let i = 0; i < 100000; i++) o = { kind: 'k', o };"
       " ctx.emitFact(o)",
       "", "RangeError: Maximum call stack size exceeded"},
      {"ctx.emitFact({ kind: 'k', toJSON() { return undefined; } })", "", kNotJson},
      {"ctx.emitFact(Object.assign(() => 1, { kind: 'k' }))", "", kNotJson},
      // Objects that JSON writes as something other than an object.
      {"ctx.emitFact(Object.assign(['x', 'y'], { kind: 'k' }))", "", kNotJson},
      {"ctx.emitFact(Object.assign(new Number(5), { kind: 'k' }))", "", kNotJson},
      {"ctx.emitFact(Object.assign(new String('s'), { kind: 'k' }))", "", kNotJson},
      {"ctx.emitFact(Object.assign(new Boolean(false), { kind: 'k' }))", "", kNotJson},
      {"ctx.emitFact({ kind: 'k', toJSON() { return ['x']; } })", "", kNotJson},
      {"ctx.emitFact({ kind: 'k', toJSON() { return 'text'; } })", "", kNotJson},
      {"ctx.emitFact({ kind: 'k', toJSON() { return null; } })", "", kNotJson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Harness h("a;");
    // The braces let a row hold several statements, such as building a cycle before emitting it.
    EXPECT_EQ(h.eval(std::string("return __err(() => { ") + c.call + " })"),
              core::json_quote(c.error));
    const auto facts = take_facts(h.host());
    // The last fact is compared, so an outer fact wrongly kept after the inner one would show up
    // here.
    EXPECT_EQ(facts.empty() ? "" : facts.back().json, c.json);
  }
}

// A fact's stored text is what JSON.stringify writes of it, whichever way it is written: the
// flat facts rule code usually emits, and each thing that takes a fact out of that shape.
TEST(CtxReport, FactTextIsWhatJsonWrites) {
  // The rows cover escapes and lone surrogates, integer keys (which move ahead of `kind` in
  // ascending order), number forms, and objects with accessors, hidden properties, deleted keys or
  // unusual prototypes. In the number row `-0` is written as `0` and `NaN` as `null`, while `2 **
  // 31` lies just past the signed 32-bit range and `-2147483648` is its lowest value.
  const char* const cases[] = {
      "{ kind: 'edge', to: './a', line: 3, column: 14 }",
      "{ kind: 'k', s: 'q\"b\\\\ \\b\\f\\n\\r\\t \\u0001 \\u001f \\u007f é 😀 \\u2028' }",
      "{ kind: 'k', s: 'x\\ud800' }",
      "{ kind: 'k', '\\udc00': 1 }",
      "{ kind: 'k', 'a\"\\n': 1, é: 2 }",
      "{ kind: 'k', 2: 'b', 1: 'a', z: true, n: null, f: false }",
      "{ kind: 'k', a: -0, b: 1.5, c: NaN, d: 2 ** 31, e: -2147483648, f: 1e21, g: -7 }",
      "{ kind: 'k', n: new Number(3), s: new String('x'), b: Object(false) }",
      "{ kind: 'k', o: { a: 1 }, l: [1, 'x'], u: undefined, fn() {} }",
      "{ kind: 'k', [Symbol('s')]: 1, get g() { return 'got' } }",
      "Object.defineProperty({ kind: 'k' }, 'hidden', { value: 1, enumerable: false })",
      "Object.defineProperty({ kind: 'k' }, 'toJSON', { value: () => ({ kind: 'own' }) })",
      "(() => { const f = { kind: 'k', a: 1, b: 2 }; delete f.a; f.a = 3; return f })()",
      "Object.assign(Object.create(null), { kind: 'k', a: 'b' })",
      "Object.assign(Object.create({ inherited: 1 }), { kind: 'k' })",
      "Object.assign(Object.create({ toJSON() { return { kind: 'proto' } } }), { kind: 'k' })",
      "(() => { Object.prototype.toJSON = function () { return { kind: 'everywhere' } };"
      " return { kind: 'k' } })()",
      "(() => { Object.defineProperty(Object.prototype, 'toJSON', { get() { return undefined } });"
      " return { kind: 'k', a: 1 } })()",
      "new (class { constructor() { this.kind = 'k'; this.line = 2 } })()",
      "new Proxy({ kind: 'k', a: 1 }, {})",
      "Object.assign(new Error('e'), { kind: 'k' })",
  };
  for (const char* fact : cases) {
    SCOPED_TRACE(fact);
    Harness h("a;");
    // Emitting and stringifying the same object in one body gives both the same prototypes and
    // `toJSON`. The result is a JSON text quoted as JSON again, so it cannot be compared with the
    // stored text directly.
    const std::string written =
        h.eval(std::string("const f = ") + fact + "; ctx.emitFact(f); return JSON.stringify(f)");
    const auto facts = take_facts(h.host());
    // This has to stop the row on failure, because `back()` on an empty list is undefined.
    ASSERT_EQ(facts.size(), 1u);
    // The stored text back in JavaScript, written out the same way.
    EXPECT_EQ(h.eval("return " + core::json_quote(facts.back().json)), written);
  }
}

}  // namespace
}  // namespace ostrivel::js
