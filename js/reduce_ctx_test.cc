/*
 * Checks what a reduce handler sees through its `ctx`: facts chosen by kind, reports recorded on
 * the shared call, and input that costs neither memory nor time. Facts go in as C++ values,
 * scripts read them in a sandbox, and results come back as text or, for reports, through the
 * `ReduceCall` that the fixture keeps. The fact array is compared with a parse of the same facts'
 * joined text, so `append_fact_text` serves as the reference for `fact_array` and has its own
 * table of exact outputs. The memory tests run each script in a new sandbox with a 4 MiB ceiling
 * and tell success from failure by the returned string.
 */
#include "js/reduce_ctx.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "core/text.h"
#include "js/memory_ceiling.h"
#include "js/sandbox.h"
#include "js/testing_script.h"
#include "tests/testing/same_value.h"

namespace ostrivel::js {
namespace {

using testing::evaluate_script;

// Gives each test a fresh sandbox whose global `ctx` belongs to `call_`, so a script's effects can
// be read from C++ afterwards.
class ReduceCtx : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made =
        create_sandbox({}, start_run_budget(Duration{60, 0}), ModuleSource{"/", {}, {}, {}});
    ASSERT_TRUE(made.has_value());
    sandbox_ = std::make_unique<Sandbox>(std::move(*made));
    JSContext* c = sandbox_->context();
    // The fact list gets its own copy of `*facts_`, while the call is shared: `ctx.report` appends
    // to the same object the tests read through `call_`.
    call_ = std::make_shared<ReduceCall>(std::make_shared<ReduceFactList>(*facts_));
    auto ctx = build_reduce_ctx(c, {"src/a.ts", "src/b.ts"}, call_);
    ASSERT_TRUE(ctx.has_value());
    ASSERT_TRUE(set_global(c, "ctx", std::move(*ctx)));
    // `__err` turns a throw into the text "Name: message" and a normal return into 'no error', so
    // one script can collect several outcomes without ending at the first throw.
    ASSERT_TRUE(evaluate_script(*sandbox_,
                                "globalThis.__err = (f) => { try { f(); return 'no error'; } "
                                "catch (e) { return e.name + ': ' + e.message; } };",
                                Duration{1, 0})
                    .has_value());
  }

  // A script that fails gives "FAILED: " and the error's message instead of stopping the test, so
  // the comparison that follows shows why it failed.
  std::string eval(const std::string& script) {
    auto text = evaluate_script_text(*sandbox_, script, Duration{1, 0});
    return text ? *text : "FAILED: " + text.error().message();
  }

  // The emitting file stands only beside the JSON, never in it, so any `file` member a script sees
  // was added on the way. Two edges around one node show that a selection skips facts and keeps
  // their order.
  std::shared_ptr<std::vector<ReduceFact>> facts_ = std::make_shared<std::vector<ReduceFact>>(
      std::vector<ReduceFact>{{"edge", "src/a.ts", R"({"kind":"edge","to":"b"})"},
                              {"node", "src/a.ts", R"({"kind":"node"})"},
                              {"edge", "src/b.ts", R"({"kind":"edge","to":"a"})"}});
  // Declared before `sandbox_`, so it is destroyed after it: members go in reverse order, and the
  // sandbox's functions are gone before the fixture drops its share of the call.
  std::shared_ptr<ReduceCall> call_;
  std::unique_ptr<Sandbox> sandbox_;
};

TEST_F(ReduceCtx, FactsAreSelectedByKindAndMadeAnew) {
  // 'Edge' gives an empty array, since kinds match by case, and the keys of a fact end with the
  // added `file`.
  EXPECT_EQ(
      eval("JSON.stringify([Object.keys(ctx), ctx.files, ctx.facts.length, "
           "ctx.report.length, ctx.facts('edge').map(f => f.to + '@' + f.file), "
           "ctx.facts().length, ctx.facts('Edge'), Object.keys(ctx.facts('edge')[0])])"),
      R"([["files","facts","report"],["src/a.ts","src/b.ts"],0,1,["b@src/a.ts","a@src/b.ts"],3,[],["kind","to","file"]])");
  // Writing 'z' to a fact of the first result must leave the second at "b". An explicit
  // `undefined` is not the same as no argument: it throws rather than selecting all the facts.
  EXPECT_EQ(
      eval("const a = ctx.facts('edge'); a[0].to = 'z'; const b = ctx.facts('edge');"
           "JSON.stringify([a !== b, b[0].to, __err(() => ctx.facts(undefined)),"
           " __err(() => ctx.facts(1))])"),
      R"([true,"b","TypeError: cannot convert undefined to a string","TypeError: cannot convert number to a string"])");
}

TEST_F(ReduceCtx, Reports) {
  const std::string kLocation =
      "TypeError: ctx.report in a reduce phase expects { file, line, column } — there is no "
      "parse tree here, so there are no nodes to report at";
  const std::string kFields =
      "TypeError: ctx.report in a reduce phase needs `file`, `line` and `column` — emit them on "
      "the fact during the per-file pass, where the node positions are still available";
  const std::string kMessage =
      "TypeError: ctx.report in a reduce phase takes a message: either a string, or { message }";
  // One script call, the text `__err` gives for it and the report it leaves behind; a call that
  // throws must record nothing.
  struct Case {
    const char* call;
    std::string error;
    const char* recorded;  // empty: nothing
  };
  const Case cases[] = {
      {"ctx.report(L, 'cycle')", "no error", "src/a.ts:3:1 'cycle'"},
      {"ctx.report(L)", "no error", "src/a.ts:3:1 -"},
      {"ctx.report(L, null)", "no error", "src/a.ts:3:1 -"},
      {"ctx.report(L, '')", "no error", "src/a.ts:3:1 ''"},
      {"ctx.report(L, { message: 'cycle' })", "no error", "src/a.ts:3:1 'cycle'"},
      {"ctx.report({ file: './x', line: 3.9, column: 0 })", "no error", "./x:3:0 -"},
      {"ctx.report({ file: 'f', line: 4294967295, column: 1 })", "no error", "f:4294967295:1 -"},
      {"ctx.report(L, {})", kMessage, ""},
      {"ctx.report(L, 42)", kMessage, ""},
      {"ctx.report(7, 'x')", kLocation, ""},
      {"ctx.report(7, 42)", kLocation, ""},
      {"ctx.report({ file: 'f', line: '3', column: 1 })", kFields, ""},
      {"ctx.report({ file: 'f', line: 3 })", kFields, ""},
      {"ctx.report({ file: 'f', line: -1, column: 1 })", kFields, ""},
      {"ctx.report({ file: 'f', line: 4294967296, column: 1 })", kFields, ""},
      {"ctx.report({ file: 1, line: 1, column: 1 })", kFields, ""},
      {"ctx.report()",
       "TypeError: Error calling function with 0 argument(s) while 1 where expected", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // All rows share one call, whose reports pile up; only those from this index on belong to the
    // current row.
    const size_t before = call_->reports().size();
    // The enclosing arrow function keeps `L` local to the row, so each evaluation can declare it
    // again.
    EXPECT_EQ(eval(std::string("(() => { const L = { file: 'src/a.ts', line: 3, column: 1 }; "
                               "return __err(() => ") +
                   c.call + "); })()"),
              c.error);
    // Stays empty when nothing was added. A present message is quoted and an absent one is "-",
    // which keeps '' apart from no message: `f:1:1 ''` against `f:1:1 -`.
    std::string recorded;
    for (size_t i = before; i < call_->reports().size(); ++i) {
      const ReduceReport& r = call_->reports()[i];
      recorded += r.file + ":" + std::to_string(r.line) + ":" + std::to_string(r.column) + " " +
                  (r.message ? "'" + *r.message + "'" : "-");
    }
    EXPECT_EQ(recorded, c.recorded);
  }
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
    std::string text;
    append_fact_text(text, c.file, c.json);
    EXPECT_EQ(text, c.text);
  }
}

// The facts' array is made without a text of them all, and it is what parsing that text gives:
// the same members in the same order, with the same values, down to -0 and integer keys.
TEST(FactArray, IsWhatParsingTheFactsTextGives) {
  // Builds a flat object of `count` numbered members: `members(2, "k")` gives `{"k0":0,"k1":1}`.
  const auto members = [](int count, std::string_view prefix) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
      text += fmt::format(R"({}"{}{}":{})", i == 0 ? "" : ",", prefix, i, i);
    }
    return text + "}";
  };
  const std::string many = members(40, "k");
  // Each fact once on its own, and all of them together, emitted by files that change, return
  // and hold characters a JSON string escapes.
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"src/a.ts", R"({"kind":"edge","to":"./a.js","line":3,"column":1})"},
      {"src/a.ts", R"({"kind":"k","file":"own"})"},
      {"src/a.ts", "{}"},
      {"src/b.ts", " { } "},
      {"src/b.ts", "[1]"},
      {"src/b.ts", ""},
      {"src/a.ts", R"({"a":1,"a":"two","b":true,"a":null})"},
      {"src/a.ts", R"({"__proto__":1,"x":false})"},
      {"src/a.ts", R"({"__proto__":{"polluted":1}})"},
      {"q\"b\\c\t\x01.ts", R"({"2":"x","b":2,"0":3,"4294967295":4})"},
      {"src/\u00e9.ts", R"({"n":-0,"z":0,"m":-1,"max":2147483647,"min":-2147483648})"},
      {"src/\u00e9.ts", R"({"big":2147483648,"small":-2147483649,"huge":123456789012})"},
      {"", R"({"f":1.5,"e":1e3,"E":-2E-2,"fz":0.0})"},
      {"src/c.ts", R"({"s":"a\"b","t":"\u00e9\t","u":"\u0000","v":"\ud800","w":"é"})"},
      {"src/c.ts", R"({ "spaced" : 1 , "out" :2})"},
      {"src/c.ts", R"({"list":[1,"2",[3]],"nested":{"a":{"b":null}}})"},
      {"src/c.ts", R"({"":"empty name","empty":""})"},
      {"src/c.ts", many},
      {"src/c.ts", members(70, "k")},
      // Names the prototype holds: made member by member, the second time too.
      {"src/c.ts", R"({"toString":1,"b":2})"},
      {"src/d.ts", R"({"toString":3,"b":"4"})"},
      {"src/d.ts", R"({"b":5,"constructor":null})"},
      // A member's text repeated at its place, at another place, changed, and after a fact of
      // another form: each fact has its own texts.
      {"src/f.ts", R"({"kind":"edge","to":"./a.js"})"},
      {"src/f.ts", R"({"kind":"edge","to":"./a.js"})"},
      {"src/f.ts", R"({"to":"edge","kind":"./a.js"})"},
      {"src/f.ts", R"({"kind":"edge","to":"./a"})"},
      {"src/g.ts", R"({"kind":"edge","to":1})"},
      {"src/g.ts", R"({"kind":"edge","to":"./a","x":[1]})"},
      {"src/g.ts", R"({"kind":"edge","to":"./a"})"},
      {"src/g.ts", R"({"kind":"","to":""})"},
  };
  // More lists of member names than are kept as shapes, and the first ones again.
  std::vector<std::pair<std::string, std::string>> shapes;
  // Each round gives 80 different name lists, told apart by the middle member: i = 7 makes
  // `{"kind":"s","n7":7,"at":1}`. The second round meets each list again after 79 others have
  // passed.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 80; ++i) {
      shapes.emplace_back("src/e.ts", fmt::format(R"({{"kind":"s","n{}":{},"at":1}})", i, i));
    }
  }
  // Texts the parser refuses: the array is refused too.
  const std::vector<std::string> invalid = {
      R"({"a":1,})", R"({"a":01})", R"({"a":truex})", R"({"a":1 "b":2})",
      R"({"a"})",    R"({a:1})",    R"({"a":-})",     R"({"a":1},{"b":2})",
  };

  auto made = create_sandbox({}, start_run_budget(Duration{60, 0}), ModuleSource{"/", {}, {}, {}});
  ASSERT_TRUE(made.has_value());
  Sandbox sandbox = std::move(*made);
  JSContext* ctx = sandbox.context();
  // Has to run before the first `compare`, whose script calls the global `same`.
  ASSERT_TRUE(
      evaluate_script(sandbox, ostrivel::testing::kSameValueScript, Duration{1, 0}).has_value());

  // Makes the array both ways from the same facts and lets a script compare them. An ASSERT
  // failing in here leaves only this lambda, so the test goes on with the next list.
  const auto compare = [&](const std::vector<std::pair<std::string, std::string>>& facts) {
    std::vector<ReduceFact> list;
    std::string text = "[";
    for (const auto& [file, json] : facts) {
      list.push_back({"k", file, json});
      // The text starts as the one character `[`, so a longer text means a fact is already there
      // and needs a comma after it.
      if (text.size() > 1) text += ',';
      append_fact_text(text, file, json);
    }
    text += ']';
    // Every fact was listed under kind "k", so this selection takes them all, just as the joined
    // text holds them all.
    Value native(ctx, fact_array(ctx, ReduceFactList(std::move(list)), "k"));
    // QuickJS's parser wants a zero byte after the given length, which `c_str()` provides.
    Value parsed(ctx, JS_ParseJSON(ctx, text.c_str(), text.size(), "<input>"));
    ASSERT_FALSE(native.is_exception()) << text;
    ASSERT_FALSE(parsed.is_exception()) << text;
    ASSERT_TRUE(set_global(ctx, "native", std::move(native)));
    ASSERT_TRUE(set_global(ctx, "parsed", std::move(parsed)));
    EXPECT_EQ(evaluate_script_text(sandbox, "String(same(native, parsed))", Duration{1, 0})
                  .value_or("failed"),
              "true")
        << text;
  };
  // Alone, a fact has no earlier one to share a path or name list with; together, each is made
  // after others that could leave something behind.
  for (const auto& fact : valid) compare({fact});
  compare(valid);
  compare(shapes);
  // The last text, `{"a":1},{"b":2}`, would be two valid elements if set between brackets, yet it
  // must be refused too: one fact stands for one object.
  for (const std::string& json : invalid) {
    SCOPED_TRACE(json);
    Value native(ctx, fact_array(ctx, ReduceFactList({{"k", "a.ts", json}}), "k"));
    EXPECT_TRUE(native.is_exception());
    // Takes the pending exception off the context and frees it, so that it does not carry over
    // into the next row.
    Value error(ctx, JS_GetException(ctx));
  }
  // A kind without facts gives an empty array, not `undefined` or an error.
  Value none(ctx, fact_array(ctx, ReduceFactList({{"k", "a.ts", "{}"}}), "other"));
  ASSERT_TRUE(set_global(ctx, "none", std::move(none)));
  EXPECT_EQ(evaluate_script_text(sandbox, "JSON.stringify(none)", Duration{1, 0}).value_or(""),
            "[]");
}

// The value of `script` (or "FAILED: " and the error) run with a reduce ctx over `files` and
// `facts` in a sandbox whose ceiling is `limit`. However slow the machine, the ceiling is what
// stops it.
std::string run_under_ceiling(uint64_t limit, const std::vector<std::string>& files,
                              const std::vector<ReduceFact>& facts, const std::string& script) {
  // Each call makes its own sandbox, so no script inherits memory use or earlier selections from
  // another. Setup failures return strings of their own, which keeps them apart from a script that
  // ran into the ceiling.
  SandboxLimits limits;
  limits.memory_limit = limit;
  auto made =
      create_sandbox(limits, start_run_budget(Duration{600, 0}), ModuleSource{"/", {}, {}, {}});
  if (!made) return "no sandbox";
  Sandbox sandbox = std::move(*made);
  auto ctx =
      build_reduce_ctx(sandbox.context(), files,
                       std::make_shared<ReduceCall>(std::make_shared<ReduceFactList>(facts)));
  if (!ctx || !set_global(sandbox.context(), "ctx", std::move(*ctx))) return "no ctx";
  auto text = evaluate_script_text(sandbox, script, Duration{600, 0});
  return text ? *text : "FAILED: " + text.error().message();
}

// The facts handed to `reduce` are the run's input: materialising them takes none of the
// ceiling, however large they are; what the handler keeps beyond them still does.
TEST(ReduceCtxMemory, FactsDoNotCountAgainstTheCeiling) {
  constexpr uint64_t kLimit = 4u << 20;
  std::vector<ReduceFact> facts;
  // About 12 MiB of fact text, three times the ceiling.
  for (int i = 0; i < 60000; ++i) {
    // Selection goes by the first field, "even" or "odd" with 30000 facts each, not by the "k"
    // inside the JSON. A text with a five-digit number is 211 bytes long.
    facts.push_back({i % 2 == 0 ? "even" : "odd", "src/a.ts",
                     R"({"kind":"k","n":)" + std::to_string(i) + R"(,"pad":")" +
                         std::string(180, 'a' + i % 26) + R"("})"});
  }
  // Built from the same limit the sandbox gets, so the expected text follows the error's own
  // wording.
  const std::string memory = JsError{JsError::MemoryLimit{kLimit}}.message();
  struct Case {
    const char* script;
    std::string outcome;
  };
  // All, 'even' and 'odd' are three selections, so each first result is free even when all are
  // kept. Copying with `{ ...f }` leaves under 70 bytes of ceiling for each of 60000 objects. In
  // the last row `a.self = a` makes a cycle that reference counting cannot free; each loop makes
  // about 20 MB of such strings, nearly five times the ceiling.
  const Case cases[] = {
      {"ctx.facts().length", "60000"},
      {"globalThis.kept = [ctx.facts(), ctx.facts('even'), ctx.facts('odd')];"
       "kept.map(k => k.length).join()",
       "60000,30000,30000"},
      // A second copy of the same selection is the handler's own.
      {"globalThis.kept = [ctx.facts(), ctx.facts()]; 'kept'", "FAILED: " + memory},
      {"const all = ctx.facts(); globalThis.copy = all.map(f => ({ ...f })); 'copied'",
       "FAILED: " + memory},
      {"const all = ctx.facts(); const hoard = [];"
       "for (;;) hoard.push(new Array(100000).fill(all.length))",
       "FAILED: " + memory},
      // Garbage that only the collector frees, many times the ceiling, made after the facts
      // (and between two selections): the collector still runs.
      {"let all = ctx.facts('even'); for (let i = 0; i < 100000; i++) {"
       "  const a = { pad: 'x'.repeat(200) + i }; a.self = a }"
       "all = ctx.facts('odd'); for (let i = 0; i < 100000; i++) {"
       "  const a = { pad: 'y'.repeat(200) + i }; a.self = a }"
       "all.length",
       "30000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run_under_ceiling(kLimit, {"src/a.ts"}, facts, c.script), c.outcome);
  }
}

// The facts function keeps a copy of every kind it was asked for, for as long as it lives: those
// count toward the ceiling, once per kind, and a selection of nothing credits nothing.
TEST(ReduceCtxMemory, KindsAskedForCountTowardTheCeiling) {
  constexpr uint64_t kLimit = 4u << 20;
  const std::string memory = "FAILED: " + JsError{JsError::MemoryLimit{kLimit}}.message();
  struct Case {
    const char* script;
    std::string outcome;
  };
  // None of the kinds in the first two rows has a fact, so it is the kept names that fill the
  // ceiling: 200 of over 100000 characters come to 20 million, and a million short ones leave
  // about 4 bytes each. The last row asks 10000 times for one kind, which is kept once and fits.
  const Case cases[] = {
      {"const pad = 'k'.repeat(100000); for (let i = 0; i < 200; i++) ctx.facts(pad + i); 'asked'",
       memory},
      {"for (let i = 0; i < 1000000; i++) ctx.facts('k' + i); 'asked'", memory},
      {"const pad = 'k'.repeat(100000); for (let i = 0; i < 10000; i++) ctx.facts(pad); 'asked'",
       "asked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run_under_ceiling(kLimit, {"src/a.ts"}, {{"k", "src/a.ts", "{}"}}, c.script),
              c.outcome);
  }
}

TEST(ReduceCtxMemory, TheFileListDoesNotCountAgainstTheCeiling) {
  std::vector<std::string> files;
  // About 7.7 MB of paths in all, well over the 4 MiB ceiling. The last one has 4 + 120 + 5 = 129
  // characters, the length the script reports.
  for (int i = 0; i < 60000; ++i)
    files.push_back("src/" + std::string(120, 'f') + std::to_string(i));
  EXPECT_EQ(
      run_under_ceiling(4u << 20, files, {}, "ctx.files.length + ' ' + ctx.files[59999].length"),
      "60000 129");
}

// Nor does the time it takes count against the call: an armed deadline moves on by as much.
TEST(ReduceCtxTime, MaterialisingInputMovesTheCallDeadlineOn) {
  auto made = create_sandbox({}, start_run_budget(Duration{60, 0}), ModuleSource{"/", {}, {}, {}});
  ASSERT_TRUE(made.has_value());
  Sandbox sandbox = std::move(*made);
  InterruptState& interrupt = sandbox.interrupt();
  // Takes the place of real work; `sleep_for` waits at least the 20 ms asked for, which gives the
  // check below a firm lower bound.
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };

  // A deadline of 0 means that none is armed, and it must stay 0: adding the elapsed time to it
  // would arm one that has already passed.
  materialise_input(sandbox.context(), pause);
  EXPECT_EQ(interrupt.deadline_ns.load(), 0u) << "no deadline is armed by it";

  arm_call_deadline(interrupt, Duration{10, 0});
  const uint64_t armed = interrupt.deadline_ns.load();
  materialise_input(sandbox.context(), pause);
  // The deadline is in nanoseconds, so 20'000'000 is the pause; a sleep that overruns moves it
  // further, hence no exact value.
  EXPECT_GE(interrupt.deadline_ns.load(), armed + 20'000'000);

  // One below the largest value, so adding 20'000'000 would wrap to 19'999'998 or a little more, a
  // time long past. The deadline has to stop at the maximum instead.
  interrupt.deadline_ns.store(std::numeric_limits<uint64_t>::max() - 1);
  materialise_input(sandbox.context(), pause);
  EXPECT_EQ(interrupt.deadline_ns.load(), std::numeric_limits<uint64_t>::max());
  clear_call_deadline(interrupt);
}

}  // namespace
}  // namespace ostrivel::js
