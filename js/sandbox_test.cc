#include "js/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "js/binding.h"
#include "js/interrupt.h"
#include "js/memory_ceiling.h"
#include "js/testing_sandbox.h"
#include "js/testing_script.h"

namespace ostrivel::js {
namespace {

using testing::evaluate_script;
using testing::make_sandbox;
using testing::module_error;
using testing::text_of;

// Gives `sandbox` three globals: `squeeze(room)` puts the ceiling `room` bytes above what it
// holds now, so that the next allocations of a script fail where the script chooses, and
// `unsqueeze()` lifts it again; `squeezeUntil(run, most)` calls `run` with 8 bytes more room each
// round, up to `most`, until it returns, and gives `{ value, failed }`: what it returned and the
// number of rounds that failed. It throws the first failure that is not the ceiling's (with little
// room not even the out-of-memory error can be made, and what is caught is null), or when `run`
// never returned.
void add_squeeze(Sandbox& sandbox) {
  JSContext* ctx = sandbox.context();
  ASSERT_TRUE(
      set_global(ctx, "squeeze", new_native_function(ctx, "squeeze", 1, [](const NativeCall& call) {
                   MemoryState* memory = memory_state(JS_GetRuntime(call.ctx));
                   int64_t room = 0;
                   JS_ToInt64(call.ctx, &room, call.args[0]);
                   memory->limit = memory->size + memory->native + static_cast<size_t>(room);
                   return JS_UNDEFINED;
                 })));
  ASSERT_TRUE(set_global(ctx, "unsqueeze",
                         new_native_function(ctx, "unsqueeze", 0, [](const NativeCall& call) {
                           memory_state(JS_GetRuntime(call.ctx))->limit = 0;
                           return JS_UNDEFINED;
                         })));
  ASSERT_EQ(text_of(sandbox,
                    "globalThis.squeezeUntil = (run, most) => {\n"
                    "  let failed = 0;\n"
                    "  for (let room = 0; room < most; room += 8) {\n"
                    "    squeeze(room);\n"
                    "    try { const value = run(); unsqueeze(); return { value, failed }; }\n"
                    "    catch (e) { unsqueeze(); if (e !== null && !(e instanceof InternalError)) "
                    "throw e; }\n"
                    "    failed++;\n"
                    "  }\n"
                    "  throw new Error('never done: ' + run);\n"
                    "}; 'defined'"),
            "defined");
}

// A script whose bytecode cannot grow under the ceiling fails as the ceiling, wherever in the
// compiler the growth is refused: right after an opcode whose emission failed, the compiler looks
// back at that opcode (a call, an assignment, an optional chain), and a class with private
// methods patches its start.
TEST(Sandbox, ACompileThatRunsOutOfMemoryFailsAsTheCeiling) {
  std::string body;
  for (int i = 0; i < 100000; ++i)
    body +=
        "o.f(); o.g = o.h; o?.[k]; for (;;) break; switch (k) { case 1: }\n"
        "try { o.x } catch { } o.y ||= (() => 1)(); { class C { #p() {} } }\n";
  for (int shift = 0; shift < 24; ++shift) {
    SCOPED_TRACE(shift);
    Sandbox sandbox = make_sandbox({.memory_limit = 2u << 20});
    std::string script = "var o = {}, k = 0;\n";
    for (int i = 0; i < shift; ++i) script += "1;";
    script += body;
    auto result = evaluate_script(sandbox, script, sandbox.limits().rule_timeout);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with(
        "rule execution exceeded its 2097152 byte memory ceiling"))
        << result.error().message();
  }
}

TEST(Sandbox, IntrinsicsWithoutRandomnessOrClock) {
  Sandbox sandbox = make_sandbox();
  EXPECT_EQ(text_of(sandbox,
                    "[typeof Math.random, typeof SharedArrayBuffer, typeof Atomics, typeof Date, "
                    "typeof globalThis.__date_clock, typeof ReferenceError].join()"),
            "undefined,undefined,undefined,undefined,undefined,function");
  EXPECT_EQ(text_of(sandbox,
                    "JSON.stringify([Math.max(1, 2), /a(b)/.exec('ab')[1], new Proxy({}, {get: "
                    "() => 7}).x, new Map([[1, 2]]).get(1), new Set([1]).size, new "
                    "Uint8Array(2).length, typeof Promise.resolve, eval('1 + 1'), String(2n ** "
                    "70n)])"),
            "[2,\"b\",7,2,1,2,\"function\",2,\"1180591620717411303424\"]");
}

// A per-call timeout that no call reaches, however slow the machine: a test that is to meet the
// memory ceiling or the stack check must not meet the clock first.
constexpr Duration kUnreachable{24 * 3600, 0};

// A module's top level may await: its evaluation waits for the promise, and one that can never
// settle, or settles rejected, fails the evaluation.
TEST(Sandbox, TopLevelAwait) {
  SandboxLimits quick;
  quick.rule_timeout = Duration::from_millis(50);
  struct Case {
    const char* source;
    const char* expected_start;
  };
  const Case cases[] = {
      {"globalThis.x = await Promise.resolve(6).then((v) => v * 7);", "ok"},
      {"await new Promise(() => {});",
       "javascript engine error: Error blocking on a promise resulted in a dead lock"},
      {"await Promise.reject(new Error('late'));", "rule threw: late\n  "},
      {"await null; throw new TypeError('after');", "rule threw: after\n  "},
      {"await null; throw 'text';", "rule threw a non-Error value\n"},
      {"await null; for (;;) {}", "rule execution exceeded its 50ms budget\n"},
      {"async function spin() { for (;;) await null; } await spin();",
       "rule execution exceeded its 50ms budget\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Sandbox sandbox = make_sandbox(quick);
    const std::string message = module_error(sandbox, c.source);
    EXPECT_TRUE(message.starts_with(c.expected_start)) << message;
    EXPECT_EQ(sandbox.interrupt().deadline_ns.load(), 0u);
  }
  Sandbox sandbox = make_sandbox();
  ASSERT_EQ(module_error(sandbox, "globalThis.x = await Promise.resolve(42);"), "ok");
  EXPECT_EQ(text_of(sandbox, "x"), "42");
}

// A lazily made property whose making fails (as it does at the memory ceiling) throws that
// failure and stays as it was: the next access makes it, and it is finalised once.
TEST(Sandbox, ALazyPropertyWhoseMakingFailedIsMadeOnTheNextRead) {
  struct Counted {
    JSLazyProperty lazy;  // first: the property's pointer is this object's
    int inits = 0;
    int finalized = 0;
  };
  Counted counted;
  counted.lazy.init = [](JSContext* ctx, JSLazyProperty* lazy) -> JSValue {
    auto* c = reinterpret_cast<Counted*>(lazy);
    if (++c->inits == 1) return JS_ThrowOutOfMemory(ctx);
    return JS_NewInt32(ctx, 42);
  };
  counted.lazy.finalize = [](JSRuntime*, JSLazyProperty* lazy) {
    ++reinterpret_cast<Counted*>(lazy)->finalized;
  };
  {
    Sandbox sandbox = make_sandbox();
    JSContext* ctx = sandbox.context();
    Value host(ctx, JS_NewObject(ctx));
    const JSAtom name = JS_NewAtom(ctx, "member");
    ASSERT_EQ(JS_DefineLazyProperty(ctx, host.get(), name, &counted.lazy, JS_PROP_C_W_E), 1);
    JS_FreeAtom(ctx, name);
    ASSERT_TRUE(set_global(ctx, "host", std::move(host)));
    EXPECT_EQ(text_of(sandbox,
                      "const first = (() => { try { return host.member; } catch (e) {"
                      " return 'threw ' + e.message; } })();"
                      "[first, Object.keys(host), host.member, host.member].join()"),
              "threw out of memory,member,42,42");
    EXPECT_EQ(counted.inits, 2);
    EXPECT_EQ(counted.finalized, 1);
  }
  EXPECT_EQ(counted.finalized, 1);
}

TEST(Sandbox, FailuresAreClassified) {
  // Each case meets one limit only: the clock of `quick` (with no ceiling) or the ceiling of
  // `small` (with no clock to reach).
  SandboxLimits quick;
  quick.rule_timeout = Duration::from_millis(50);
  quick.memory_limit = 0;
  SandboxLimits small;
  small.rule_timeout = kUnreachable;
  small.memory_limit = 16u << 20;
  const std::string per_call = "rule execution exceeded its 50ms budget\n  the handler was still";
  const std::string memory = "rule execution exceeded its 16777216 byte memory ceiling\n";
  struct Case {
    std::string source;
    std::string expected_start;
  };
  const Case cases[] = {
      {"for (;;) {}", per_call},
      {"for (;;) { try { for (;;) {} } catch (e) {} }", per_call},
      {"/(a+)+$/.test('a'.repeat(40) + 'b');", per_call},
      // Long native calls in a short loop.
      {"const a = []; for (let i = 0; i < 100000; i++) a.push(i * 7919 % 100003);\n"
       "for (let i = 0; i < 1000; i++) a.slice().sort();",
       per_call},
      {"for (let i = 0; i < 200; i++) (7n ** 1000000n).toString();", per_call},
      {"for (let i = 0; i < 200; i++) try { (7n ** 1000000n).toString(); } catch (e) {}", per_call},
      {"Array.prototype.indexOf.call({ length: 2 ** 40 }, 1);", per_call},
      {"const a = []; for (;;) a.push(new Array(1000).fill(1));", memory},
      {"new ArrayBuffer(100 * 1024 * 1024);", memory},
      // The script's own error, thrown once it let go of what it held (whether the error would
      // fit beside it depends on where the ceiling fell), is its failure.
      {"globalThis.k = []; try { for (;;) k.push(new Array(1000).fill(1)); } catch (e) {}\n"
       "globalThis.k = null; throw new RangeError('nope');",
       "rule threw: nope\n  "},
      {"globalThis.k = []; try { for (;;) k.push(new Array(1000).fill(1)); } catch (e) {}\n"
       "throw 1;",
       memory},
      {"throw 'text';",
       "rule threw a non-Error value\n  throwing a string or object loses the stack trace; "
       "throw an Error instead"},
      {"function f() { throw new Error('boom'); }\nf();", "rule threw: boom\n      at f (/m.js"},
      {"const e = new Error('x'); e.message = 5; throw e;", "rule threw: \n      at "},
      {std::string("ok\0", 3), "javascript engine error: module source contains a NUL byte"},
      {"import x from 'lodash';",
       "rule threw: Error resolving module 'lodash' from '/m.js': "
       "cannot import `lodash`\n  rule modules run in a sandbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const bool timed = c.expected_start == per_call;
    Sandbox sandbox = timed ? make_sandbox(quick) : make_sandbox(small, kUnreachable);
    const std::string message = module_error(sandbox, c.source);
    EXPECT_TRUE(message.starts_with(c.expected_start)) << message;
    EXPECT_EQ(sandbox.interrupt().deadline_ns.load(), 0u);
  }
}

// Long native work in one call or spread over many short calls, each far longer than the budget
// though few enough branches and calls that the engine would not poll by its count alone: the
// clock stops each within its budget.
TEST(Sandbox, LongNativeWorkMeetsTheClock) {
  SandboxLimits limits;
  limits.rule_timeout = Duration::from_millis(50);
  limits.memory_limit = 256u << 20;
  const std::string per_call = "rule execution exceeded its 50ms budget\n";
  const std::string run = "the run exceeded its 50ms budget after ";
  struct Case {
    const char* source;
    bool run_budget = false;
  };
  const Case cases[] = {
      // 2,000 calls of about a millisecond each.
      {"const a = new Float64Array(1e6); for (let k = 0; k < 2000; k++) a.fill(k);"},
      // A needle that nearly matches at every place of the haystack (indexOf and lastIndexOf
      // compare two narrow texts by memcmp, so theirs are ten times as long, and also wide).
      {"'a'.repeat(2e6).indexOf('a'.repeat(2e4) + 'b');"},
      {"'a'.repeat(2e6).lastIndexOf('a'.repeat(2e4) + 'b');"},
      {"'\\u20ac'.repeat(2e5).indexOf('\\u20ac'.repeat(2e3) + 'b');"},
      {"'a'.repeat(2e5).includes('a'.repeat(2e3) + 'b');"},
      {"'a'.repeat(2e5).includes('a'.repeat(2e3) + 'b');", true},
      {"'a'.repeat(2e5).split('a'.repeat(2e3) + 'b');"},
      {"'a'.repeat(2e5).replace('a'.repeat(2e3) + 'b', '');"},
      {"'a'.repeat(2e5).replaceAll('a'.repeat(2e3) + 'b', '');"},
      // 2^32 digits of one big number (one limb and an exponent), whose out-of-memory error
      // the script catches.
      {"try { (1n << (2n ** 34n)).toString(16); } catch (e) {}"},
      // Elements that compare as long as they are, and long texts of JSON.
      {"const s = 'x'.repeat(1e6), t = 'x'.repeat(1e6 - 1) + 'y';\n"
       "new Array(3000).fill(s).indexOf(t);"},
      {"const s = 'x'.repeat(1e6), t = 'x'.repeat(1e6 - 1) + 'y';\n"
       "new Array(3000).fill(s).lastIndexOf(t);"},
      {"const s = 'x'.repeat(1e6), t = 'x'.repeat(1e6 - 1) + 'y';\n"
       "new Array(3000).fill(s).includes(t);"},
      {"JSON.stringify(new Array(2e6).fill({ a: [1] }));"},
      {"JSON.parse('[' + '[1],'.repeat(2e6) + '1]');"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Sandbox sandbox = c.run_budget ? make_sandbox({.memory_limit = limits.memory_limit},
                                                  Duration::from_millis(50))
                                   : make_sandbox(limits);
    const std::string message = module_error(sandbox, c.source);
    EXPECT_TRUE(message.starts_with(c.run_budget ? run : per_call)) << message;
  }
}

// Built-ins that build a long result poll nowhere on the way; the allocator refuses their next
// allocation once a limit has passed. Each call would run many seconds (tens in the sanitizer
// build) whole; a bound of several times the budget cannot be met by accident, nor missed on a
// loaded machine.
TEST(Sandbox, NativesThatBuildAResultStopNearTheBudget) {
  SandboxLimits limits;
  limits.rule_timeout = Duration::from_millis(200);
  limits.memory_limit = 1u << 30;
  const std::string per_call = "rule execution exceeded its 200ms budget\n";
  const std::string run = "the run exceeded its 200ms budget after ";
  struct Case {
    const char* source;
    bool run_budget = false;
  };
  const Case cases[] = {
      {"const s = 'ab'.repeat(3e7); s.replaceAll('a', 'cc');"},
      {"const s = 'ab'.repeat(3e7); s.replaceAll('a', '$&$&');"},
      {"const s = 'ab'.repeat(3e7); s.replaceAll('a', 'cc');", true},
      {"((1n << 60000000n) - 1n).toString();"},
      {"((1n << 60000000n) - 1n).toString(7);"},
      {"(3n ** 30000000n).toString();"},
      {"encodeURIComponent('\\u00e9'.repeat(6e7));"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Sandbox sandbox =
        c.run_budget
            ? make_sandbox({.memory_limit = limits.memory_limit, .rule_timeout = kUnreachable},
                           Duration::from_millis(200))
            : make_sandbox(limits);
    const auto start = std::chrono::steady_clock::now();
    const std::string message = module_error(sandbox, c.source);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(message.starts_with(c.run_budget ? run : per_call)) << message;
    EXPECT_LT(took, std::chrono::seconds(4));
  }
}

// BigInt arithmetic that cannot be done within the ceiling raises the out-of-memory error: it
// never gives a value (libbf's NaN, which printed "NaN" and compared false with everything). So
// does comparing a BigInt with a text the ceiling leaves no room to convert, which once answered
// false with the error left pending.
TEST(Sandbox, BigIntArithmeticPastTheCeilingRaises) {
  SandboxLimits limits;
  limits.rule_timeout = kUnreachable;
  limits.memory_limit = 16u << 20;
  const char* const huge = "const x = 1n << (2n ** 28n);";
  const char* const long_text = "const s = '1'.repeat(12e6);";
  struct Case {
    const char* setup;
    const char* expression;
  };
  const Case cases[] = {
      {huge, "x % 7n"},
      {huge, "-x % 7n"},
      {huge, "(x * 3n) % 5n"},
      {huge, "BigInt.asUintN(2 ** 28 + 5, x)"},
      {huge, "BigInt.asIntN(2 ** 28 + 5, -x)"},
      {huge, "x + 1n"},
      {huge, "x.toString(16)"},
      {long_text, "s < 1n"},
      {long_text, "1n >= s"},
      {long_text, "s == 1n"},
      {long_text, "1n != s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Sandbox sandbox = make_sandbox(limits, kUnreachable);
    const std::string message = module_error(
        sandbox, std::string(c.setup) + " const r = " + c.expression +
                     ";\nthrow new Error(`gave ${typeof r} ${String(r).slice(0, 8)}`);");
    EXPECT_TRUE(message.starts_with("rule execution exceeded its 16777216 byte memory ceiling"))
        << message;
  }
  // Far from the ceiling the same operations answer.
  Sandbox sandbox = make_sandbox(limits, kUnreachable);
  EXPECT_EQ(text_of(sandbox,
                    "const x = 1n << 300n; [x % 7n, -x % 7n, BigInt.asUintN(3, x + 5n), "
                    "BigInt.asIntN(302, x), (x + 1n).toString(16).length].join()"),
            "1,-1,5,20370359763344860862684456884093781610514683936659362506361404493543812997633"
            "36706183397376,76");
  EXPECT_EQ(text_of(sandbox, "['12' < 13n, 13n == '13', '1x' < 2n, 2n != '1x'].join()"),
            "true,true,false,true");
}

// A URI function whose result buffer was refused stops there: it raises the out-of-memory error,
// not an encoding error that the rest of its text holds (and does not walk that rest for nothing:
// over millions of characters that ran seconds past a budget).
TEST(Sandbox, AUriFunctionStopsAtItsFirstRefusedWrite) {
  struct Case {
    const char* function;
    const char* text;  // ends in what the function refuses
  };
  const Case cases[] = {
      {"encodeURIComponent", "'\\u00e9'.repeat(3e6) + '\\udc00'"},
      {"encodeURI", "'\\u00e9'.repeat(3e6) + '\\udc00'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    Sandbox sandbox = make_sandbox();
    add_squeeze(sandbox);
    // The text is made by a call of its own; then the result has 1 MiB of room, a fraction of
    // what it needs.
    ASSERT_EQ(text_of(sandbox, std::string("globalThis.s = ") + c.text + "; 'made'"), "made");
    EXPECT_EQ(text_of(sandbox, std::string("squeeze(1 << 20); let r;\n") + "try { " + c.function +
                                   "(s); r = 'a value'; } catch (e) { r = e.name; }\n"
                                   "unsqueeze(); r"),
              "InternalError");
    // With room the same text meets its encoding error.
    EXPECT_EQ(text_of(sandbox, std::string("try { ") + c.function + "(" + c.text +
                                   "); 'a value' } catch (e) { e.name }"),
              "URIError");
  }
}

// A compile whose memory runs out where it makes a label (in the parser, while it resolves the
// names of a `with` body, or a module's hoisted definitions) or opens a scope fails as the
// ceiling, wherever the growth is refused. Once, the label it could not make indexed the label
// table at -1, and the close of a scope it could not open closed the enclosing one.
TEST(Sandbox, ACompileThatCannotMakeALabelFailsAsTheCeiling) {
  Sandbox sandbox = make_sandbox({.rule_timeout = kUnreachable}, kUnreachable);
  add_squeeze(sandbox);
  // Each round gives the compile 8 bytes more room than the last, until it compiles. The
  // function is compiled, never called.
  EXPECT_EQ(
      text_of(sandbox,
              "let body = 'var o = {};';\n"
              "for (let i = 0; i < 40; i++)\n"
              "  body += 'with (o) { typeof a' + i + '; } var [b' + i + ' = 1] = [];'\n"
              "    + ' c' + i + ' += 1; switch (o) { default: case 1: }\\n';\n"
              "const source = '(function () {' + body + '})';\n"
              "squeezeUntil(() => (0, eval)(source), 1 << 22).failed > 100 ? 'compiled at last'"
              "  : 'no sweep'"),
      "compiled at last");

  // The same for a module, whose hoisted definitions take a label when they are resolved.
  JSContext* ctx = sandbox.context();
  MemoryState* memory = memory_state(JS_GetRuntime(ctx));
  const std::string module = "export function f() {}\nexport const g = () => f;\nlet h = 1;\n";
  int rounds = 0;
  for (size_t room = 0; room < (1u << 22); room += 8, ++rounds) {
    memory->limit = memory->size + memory->native + room;
    auto result = evaluate_module(sandbox, "/m" + std::to_string(room) + ".js", module);
    memory->limit = 0;
    if (result) break;
    EXPECT_TRUE(result.error().message().starts_with("rule execution exceeded its"))
        << result.error().message();
  }
  EXPECT_GT(rounds, 100);
  EXPECT_EQ(text_of(sandbox, "'still well'"), "still well");
}

// A compile whose memory runs out where it adds to a function's constants (the slot of a child
// function, a class's constructor or field initialiser, a template's object, a regular
// expression's source) fails as the ceiling, wherever the growth is refused, and keeps no
// constant it could not add. Once, the slot of a child function that could not be added was
// filled at index -1 of the constants, and a template's object was kept for ever.
TEST(Sandbox, ACompileThatCannotGrowItsConstantsFailsAsTheCeiling) {
  Sandbox sandbox = make_sandbox({.rule_timeout = kUnreachable}, kUnreachable);
  add_squeeze(sandbox);
  // Each source is compiled with 8 bytes more room a round than the last, until it compiles; its
  // top level runs (it makes classes or a function, never calls one). A template or a regular
  // expression comes after n numbers, which fill the constants up to where its own constant
  // grows them, for some n of the range.
  EXPECT_EQ(
      text_of(sandbox,
              "const t = () => 0, sources = [''];\n"
              "for (let i = 0; i < 6; i++)\n"
              "  sources[0] += `(class C${i} { a = ${i}.5; static b = 1; m() {} get g() {} });`;\n"
              "for (const tail of ['t`a`;', '/a/g;'])\n"
              "  for (let n = 16; n < 32; n++) {\n"
              "    let numbers = '';\n"
              "    for (let i = 0; i < n; i++) numbers += i + '.5;';\n"
              "    sources.push('(function () {' + numbers + tail + '})');\n"
              "  }\n"
              "let failed = 0;\n"
              "for (const source of sources)\n"
              "  failed += squeezeUntil(() => (0, eval)(source), 1 << 20).failed;\n"
              "failed > 100 ? 'compiled at last' : 'no sweep'"),
      "compiled at last");
  EXPECT_EQ(text_of(sandbox, "'still well'"), "still well");
}

// A BigInt power whose memory runs out at any of its allocations (the logarithms that bound it and
// the constant they use included) fails as out of memory and leaves nothing behind: a power made
// with room afterwards is right. Once, the constant's series raised the exponent of a number it
// could not set (NaN), a signed overflow, and kept the NaN as the constant.
TEST(Sandbox, ABigIntPowerWhoseMemoryRanOutFailsAsTheCeiling) {
  Sandbox sandbox = make_sandbox({.rule_timeout = kUnreachable}, kUnreachable);
  add_squeeze(sandbox);
  // Each round gives the power 8 bytes more room than the last, until it is made (with little
  // room not even the out-of-memory error can be made, and what is caught is null).
  EXPECT_EQ(
      text_of(sandbox,
              "let room = 0, failed = 0;\n"
              "for (;; room += 8) {\n"
              "  let r;\n"
              "  squeeze(room);\n"
              "  try { r = 3n ** 41n; } catch (e) { r = e; }\n"
              "  unsqueeze();\n"
              "  if (typeof r === 'bigint') { if (r !== 36472996377170786403n) throw r; break; }\n"
              "  failed++;\n"
              "}\n"
              "[failed > 10, 7n ** 50n, 12345n ** 7n, 10n ** 30n].join()"),
      "true,1798465042647412146620280340569649349251249,43695595240774383441671015625,"
      "1000000000000000000000000000000");
}

// A BigInt read from a text (a literal, `BigInt` of a text) whose memory runs out at any of its
// allocations fails as out of memory. Once, reading one whose digits are all zeros, in a radix
// that is a power of two or not, cleared a limb array it could not allocate.
TEST(Sandbox, ABigIntReadWhoseMemoryRanOutFailsAsTheCeiling) {
  Sandbox sandbox = make_sandbox({.rule_timeout = kUnreachable}, kUnreachable);
  add_squeeze(sandbox);
  EXPECT_EQ(text_of(sandbox,
                    "const reads = [() => BigInt('0'), () => BigInt('0x00'), () => BigInt('7'),\n"
                    "    () => BigInt('123456789012345678901234567890'), () => (0, eval)('0n'),\n"
                    "    () => (0, eval)('0b0n')];\n"
                    "let failed = 0;\n"
                    "const values = reads.map(read => {\n"
                    "  const made = squeezeUntil(read, 1 << 22);\n"
                    "  failed += made.failed;\n"
                    "  return made.value;\n"
                    "});\n"
                    "[failed > 10, ...values].join()"),
            "true,0,0,7,123456789012345678901234567890,0,0");
}

// Cycles, which only the collector frees, never count against the ceiling of a later call: the
// collector runs between calls when anything was allocated since it last ran there. Within a
// call it runs before the ceiling is met: a call that keeps 11 MiB under a 16 MiB ceiling and
// drops a megabyte of cycles at a time runs to its end (the engine's own trigger, at half as much
// again as the heap held, would have been past the ceiling).
TEST(Sandbox, CyclesACallDropsAreCollectedBeforeTheCeiling) {
  SandboxLimits limits;
  limits.memory_limit = 16u << 20;
  limits.rule_timeout = kUnreachable;
  Sandbox sandbox = make_sandbox(limits, kUnreachable);
  JSContext* ctx = sandbox.context();
  ASSERT_TRUE(
      set_global(ctx, "held", new_native_function(ctx, "held", 0, [](const NativeCall& call) {
                   return JS_NewFloat64(
                       call.ctx, static_cast<double>(memory_state(JS_GetRuntime(call.ctx))->size));
                 })));
  const std::string drop_cycles =
      "for (let round = 0; round < ROUNDS; round++) {\n"
      "  const made = [];\n"
      "  for (let i = 0; i < 4000; i++) { const o = { i, pad: [i, i, i, i] }; o.self = o; "
      "made.push(o); }\n"
      "}\n";
  const auto rounds = [&](int n) {
    std::string script = drop_cycles;
    return script.replace(script.find("ROUNDS"), 6, std::to_string(n));
  };
  const std::string before = text_of(sandbox, "String(held())");
  // Some 4 MiB of cycles, all of them live until the call ends.
  ASSERT_EQ(
      text_of(sandbox,
              "(() => { const made = [];\n"
              "  for (let i = 0; i < 40000; i++) { const o = { i }; o.self = o; made.push(o); }\n"
              "})(); 'made'"),
      "made");
  const std::string after = text_of(sandbox, "String(held())");
  ASSERT_EQ(after.find("FAILED"), std::string::npos) << after;
  EXPECT_LT(std::stod(after) - std::stod(before), 512 * 1024) << before << " " << after;

  ASSERT_EQ(text_of(sandbox, "globalThis.keep = new Uint8Array(11 << 20); 'kept'"), "kept");
  EXPECT_EQ(text_of(sandbox, rounds(60) + "'ran'"), "ran");
}

// The ceiling reached at every allocation of a filling loop in turn, the stack text included:
// whichever allocation fails, the failure is the memory one and nothing is used after it is
// freed (the error being given its stack text was once freed by the out-of-memory error that
// replaced it).
TEST(Sandbox, TheCeilingMayFallOnAnyAllocation) {
  const std::string memory = "rule execution exceeded its ";
  const char* scripts[] = {
      "const a = []; for (;;) a.push(new Array(1000).fill(1));",
      "globalThis.k = []; try { for (;;) k.push(new Array(1000).fill(1)); } catch (e) {}\n"
      "throw 1;",
  };
  for (uint64_t extra = 0; extra < 2048; extra += 8) {
    for (const char* script : scripts) {
      SandboxLimits limits;
      limits.memory_limit = (1u << 20) + extra;
      limits.rule_timeout = kUnreachable;
      Sandbox sandbox = make_sandbox(limits, kUnreachable);
      const std::string message = module_error(sandbox, script);
      ASSERT_TRUE(message.starts_with(memory)) << extra << " " << script << ": " << message;
    }
  }
}

// A large block that grows may be copied to a new place, the old one held until the copy is
// done: the ceiling counts both, so an array grown by `push` (its elements' block growing by half
// each time) stops where its old and new blocks fit together, not where the new one alone would.
TEST(Sandbox, AGrowingBlockCountsItsOldAndNewPlaces) {
  SandboxLimits limits;
  limits.memory_limit = 32u << 20;
  limits.rule_timeout = kUnreachable;
  Sandbox sandbox = make_sandbox(limits, kUnreachable);
  const std::string length =
      text_of(sandbox, "const a = []; try { for (;;) a.push(0.5); } catch (e) {} String(a.length)");
  ASSERT_EQ(length.find("FAILED"), std::string::npos) << length;
  // 16 bytes an element; the last block that fits with its predecessor is 3/5 of the ceiling.
  EXPECT_LE(std::stoull(length) * 16, limits.memory_limit * 3 / 5);
  EXPECT_GE(std::stoull(length) * 16, limits.memory_limit / 4);
}

TEST(Sandbox, DeeplyNestedJsonIsAStackOverflow) {
  // Building the value takes a while on a slow machine: the stack check must stop it, not the
  // clock.
  SandboxLimits limits;
  limits.rule_timeout = kUnreachable;
  Sandbox sandbox = make_sandbox(limits, kUnreachable);
  EXPECT_EQ(module_error(sandbox,
                         "let o = {}; for (let i = 0; i < 100000; i++) o = { o };\n"
                         "JSON.stringify(o);"),
            "rule threw: Maximum call stack size exceeded\n      at stringify (native)\n      at "
            "<anonymous> (/m.js:2:16)");
}

TEST(Sandbox, ALongNativeCallIsStoppedWhenItReturns) {
  SandboxLimits limits;
  limits.rule_timeout = Duration::from_millis(50);
  Sandbox sandbox = make_sandbox(limits);
  JSContext* ctx = sandbox.context();
  ASSERT_TRUE(set_global(ctx, "slow", new_native_function(ctx, "slow", 0, [](const NativeCall&) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                           return JS_UNDEFINED;
                         })));
  // A thousand calls would take 20 s; the engine itself polls only every 10,000 calls.
  EXPECT_TRUE(module_error(sandbox, "for (let i = 0; i < 1000; i++) try { slow() } catch (e) {}")
                  .starts_with("rule execution exceeded its 50ms budget"));
}

// Once the watch has noted a passed limit, the next allocation of a call is refused and the call
// fails with that limit's own text, never the ceiling's, even where rule code catches the
// engine's error; native code outside a call allocates as before. The note is made here by hand,
// so nothing depends on when the watch looks.
TEST(Sandbox, AnAllocationAfterALimitPassedIsRefusedAsThatLimit) {
  struct Case {
    bool run_budget;
    const char* expected;
  };
  const Case cases[] = {
      {false, "rule execution exceeded its 50ms budget\n"},
      {true, "the run exceeded its 50ms budget after "},
  };
  for (const Case& c : cases) {
    SandboxLimits limits;
    limits.rule_timeout = c.run_budget ? kUnreachable : Duration::from_millis(50);
    Sandbox sandbox = make_sandbox(limits, c.run_budget ? Duration::from_millis(50) : kUnreachable);
    JSContext* ctx = sandbox.context();
    InterruptState& interrupt = sandbox.interrupt();
    bool refused = false;
    // Waits out the limit, notes it, and allocates: a native loop that never polls.
    ASSERT_TRUE(
        set_global(ctx, "late", new_native_function(ctx, "late", 0, [&](const NativeCall& call) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(80));
                     note_limit_passed(interrupt);
                     JSValue array = JS_NewArray(call.ctx);
                     refused = JS_IsException(array);
                     return array;
                   })));
    const std::string message = module_error(
        sandbox, "let e = null; try { late(); } catch (x) { e = x; } globalThis.e = e;");
    EXPECT_TRUE(refused);
    EXPECT_TRUE(message.starts_with(c.expected)) << message;
    // Outside a call nothing is refused for the note.
    note_limit_passed(interrupt);
    Value made(ctx, JS_NewObject(ctx));
    EXPECT_FALSE(made.is_exception());
  }
}

TEST(Sandbox, OnlyARefusalOfTheFailingEvaluationCountsAsMemory) {
  SandboxLimits limits;
  limits.memory_limit = 16u << 20;
  Sandbox sandbox = make_sandbox(limits);
  ASSERT_EQ(module_error(sandbox, "try { new ArrayBuffer(100 * 1024 * 1024); } catch (e) {}"),
            "ok");
  EXPECT_EQ(text_of(sandbox, "throw 1"),
            "FAILED rule threw a non-Error value\n  throwing a string or object loses the stack "
            "trace; throw an Error instead");
}

// A text converted to UTF-8 for the engine's own use (here to read it as a number) whose copy the
// ceiling refuses must keep no reference to it: a 24 MB Latin-1 text and a 32 MB UTF-16 one,
// whose copies would pass the ceiling, are made again and again, and each round must find the
// room its predecessor had.
TEST(Sandbox, AConversionRefusedAtTheCeilingKeepsNoReferenceToItsText) {
  // The ceiling decides here, never the clock of a slow build.
  Sandbox sandbox = make_sandbox({}, Duration{86400, 0});
  EXPECT_EQ(
      text_of(sandbox,
              "for (const unit of ['\\u00e9', '\\u{1f600}']) {"
              "  for (let i = 0; i < 6; i++) {"
              "    const s = unit.repeat(unit.length === 1 ? 24e6 : 8e6);"
              "    try { Number(s); } catch (e) { if (!(e instanceof InternalError)) throw e; }"
              "  }"
              "}"
              "'done'"),
      "done");
}

TEST(Sandbox, RunBudgetWinsOverTheCallDeadline) {
  SandboxLimits limits;
  limits.rule_timeout = {};
  Sandbox sandbox = make_sandbox(limits, {});
  const std::string message = module_error(sandbox, "for (;;) {}");
  EXPECT_TRUE(message.starts_with("the run exceeded its 0ns budget after ")) << message;
  EXPECT_NE(message.find("\n  no single rule necessarily misbehaved — the total simply ran too "
                         "long\n  raise it with `--timeout`, or narrow what is being checked"),
            std::string::npos);
}

TEST(Sandbox, ZeroRunBudgetStopsEvenTheShortestEvaluation) {
  Sandbox sandbox = make_sandbox({}, {});
  // Too short for the engine to poll its interrupt handler.
  for (const std::string& message :
       {module_error(sandbox, "globalThis.x = 1"), text_of(sandbox, "'x'"), text_of(sandbox, "")}) {
    EXPECT_NE(message.find("the run exceeded its 0ns budget after "), std::string::npos) << message;
  }
  // A budget that is not spent yet lets the same evaluations through.
  Sandbox roomy = make_sandbox({}, {15, 0});
  EXPECT_EQ(module_error(roomy, "globalThis.x = 1"), "ok");
  EXPECT_EQ(text_of(roomy, "'x'"), "x");
}

TEST(Sandbox, ThrownStackText) {
  struct Case {
    std::optional<std::string> stack;
    const char* text;
  };
  const Case cases[] = {
      {"    at a\r\n    at b  \n", "rule threw: m\n      at a\n      at b"},
      {"  x\n\n  y", "rule threw: m\n    x\n  \n    y"},
      {" \t\n ", "rule threw: m"},
      {std::nullopt, "rule threw: m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const JsError error{JsError::Thrown{"m", c.stack}};
    EXPECT_EQ(error.message(), c.text);
  }
}

TEST(Sandbox, ScriptsSeeModuleGlobalsAndNativeFunctions) {
  Sandbox sandbox = make_sandbox();
  ASSERT_TRUE(evaluate_module(sandbox, "/entry.js", "globalThis.answer = 6 * 7;").has_value());
  EXPECT_EQ(text_of(sandbox, "answer"), "42");

  JSContext* ctx = sandbox.context();
  Value sum = new_native_function(ctx, "count", 2, [](const NativeCall& call) {
    return JS_NewInt32(call.ctx, static_cast<int32_t>(call.args.size()));
  });
  ASSERT_TRUE(set_global(ctx, "count", std::move(sum)));
  Value host(ctx, JS_NewObject(ctx));
  ASSERT_TRUE(define_getter(ctx, host.get(), "today", 0, [](const NativeCall& call) {
    return new_string(call.ctx, "2024-01-02").release();
  }));
  ASSERT_TRUE(set_property(ctx, host.get(), "fail",
                           new_native_function(ctx, "fail", 0, [](const NativeCall&) -> JSValue {
                             throw std::runtime_error("no");
                           })));
  ASSERT_TRUE(set_property(ctx, host.get(), "long",
                           new_native_function(ctx, "long", 0, [](const NativeCall& call) {
                             return throw_type_error(call.ctx, std::string(300, 'x'));
                           })));
  ASSERT_TRUE(set_global(ctx, "host", std::move(host)));
  EXPECT_EQ(text_of(sandbox,
                    "[count.length, count(1), count(1, 2, 3), count.name, host.today, "
                    "Object.keys(host).join('|')].join()"),
            "2,1,3,count,2024-01-02,fail|long");
  EXPECT_EQ(text_of(sandbox, "try { host.fail() } catch (e) { String(e) }"),
            "InternalError: native function failed");
  EXPECT_EQ(text_of(sandbox, "try { host.long() } catch (e) { e.message.length }"), "255");
  EXPECT_EQ(text_of(sandbox, "'\\ud800x\\udfff'"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ostrivel::js
