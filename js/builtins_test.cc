#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "js/sandbox.h"

// Built-ins of the engine that rule code reaches with hostile arguments: what they leave behind
// when they move memory, and how they fail at the memory ceiling.

namespace ostrivel::js {
namespace {

constexpr Duration kUnreachable{24 * 3600, 0};

std::string evaluate(std::string_view script, uint64_t memory_limit = 64ull << 20) {
  SandboxLimits limits;
  limits.rule_timeout = kUnreachable;
  limits.memory_limit = memory_limit;
  auto sandbox =
      create_sandbox(limits, start_run_budget(kUnreachable), ModuleSource{"/", {}, {}, {}});
  if (!sandbox) return "no sandbox: " + sandbox.error().message();
  auto text = evaluate_script_text(*sandbox, script, kUnreachable);
  return text ? *text : "FAILED " + text.error().message();
}

// Transferring a buffer moves its memory to the new buffer and detaches the old one with every
// view over it: a view kept from before reads nothing and writes nowhere, also once the new
// buffer (and the memory) is gone.
TEST(Builtins, TransferDetachesTheOldBufferAndItsViews) {
  struct Case {
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"const v = new Float64Array(1000); v[0] = 1.5; const b = v.buffer.transfer();"
       "[v.length, v.byteLength, v.byteOffset, v[0], v.buffer.detached, v.buffer.byteLength,"
       " b.byteLength, new Float64Array(b)[0]].join()",
       "0,0,0,,true,0,8000,1.5"},
      // Shorter and longer: the memory is reallocated.
      {"const v = new Uint8Array(4096); v[3] = 7; const b = v.buffer.transferToFixedLength(4);"
       "[v.length, b.byteLength, b.resizable, new Uint8Array(b)[3]].join()",
       "0,4,false,7"},
      {"const v = new Uint8Array(16); v[15] = 9; const b = v.buffer.transfer(1 << 20);"
       "const w = new Uint8Array(b); [v.length, w.length, w[15], w[1 << 19]].join()",
       "0,1048576,9,0"},
      {"const v = new Uint8Array(16); const b = v.buffer.transfer(0);"
       "[v.length, v.buffer.detached, b.byteLength].join()",
       "0,true,0"},
      // A view that tracks a resizable buffer's length, and one at an offset.
      {"const r = new ArrayBuffer(8, { maxByteLength: 64 }); const t = new Uint8Array(r);"
       "const o = new Uint16Array(r, 2, 2); const b = r.transfer(32);"
       "[t.length, o.length, b.resizable, b.maxByteLength, b.byteLength].join()",
       "0,0,true,64,32"},
      {"const v = new Uint8Array(8); const d = new DataView(v.buffer); v.buffer.transfer();"
       "try { d.getUint8(0); 'read' } catch (e) { e.name }",
       "TypeError"},
      {"const v = new Uint8Array(8); v.buffer.transfer();"
       "try { v.buffer.transfer(); 'again' } catch (e) { e.name }",
       "TypeError"},
      // The stale view once wrote into whatever took the freed block: other arrays, strings.
      {"const stale = new Uint8Array(4096); stale.buffer.transfer();"
       "const others = []; for (let i = 0; i < 64; i++) others.push(new Uint8Array(4096));"
       "for (let i = 0; i < 4096; i++) stale[i] = 0x41;"
       "[stale[0], stale.length, others.filter((a) => a[0] === 0x41).length].join()",
       ",0,0"},
      {"const stale = new Uint8Array(4096); stale.buffer.transfer();"
       "const s = []; for (let i = 0; i < 64; i++) s.push('A'.repeat(4000) + i);"
       "for (let i = 0; i < 16; i++) stale[i] = 0xff;"
       "s.every((t, i) => t === 'A'.repeat(4000) + i)",
       "true"},
      // A transfer that cannot be made leaves the buffer and its views as they were.
      {"const v = new Uint8Array(8); v[0] = 5;"
       "try { v.buffer.transfer(2 ** 32) } catch (e) {}"
       "[v.buffer.detached, v.length, v[0]].join()",
       "false,8,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(evaluate(c.script), c.expected);
  }
}

// Canonical ordering sorts each run of combining marks by class, keeping the order of marks of
// one class: a short run (by insertion) and a long one (by counting, where insertion took time
// quadratic in the run's length) alike.
TEST(Builtins, NormalizeOrdersRunsOfMarksOfAnyLength) {
  struct Case {
    const char* script;
    const char* expected;
  };
  // U+0301 is of class 230, U+0323 of 220, U+0334 of 1; U+0300 and U+0301 share 230.
  const Case cases[] = {
      {"const r = ('a' + '\\u0301\\u0323'.repeat(3)).normalize('NFD');"
       "r === 'a' + '\\u0323'.repeat(3) + '\\u0301'.repeat(3)",
       "true"},
      {"const r = ('a' + '\\u0301\\u0323'.repeat(500) + 'b').normalize('NFD');"
       "r === 'a' + '\\u0323'.repeat(500) + '\\u0301'.repeat(500) + 'b'",
       "true"},
      {"const r = ('x' + '\\u0300\\u0334\\u0301\\u0323'.repeat(40)).normalize('NFD');"
       "r === 'x' + '\\u0334'.repeat(40) + '\\u0323'.repeat(40) + '\\u0300\\u0301'.repeat(40)",
       "true"},
      // Composition after the sort: the first mark of class 230 composes with the base.
      {"const r = ('e' + '\\u0301\\u0323'.repeat(40)).normalize('NFC');"
       "r === '\\u1eb9' + '\\u0323'.repeat(39) + '\\u0301'.repeat(40)",
       "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(evaluate(c.script), c.expected);
  }
}

// Every failure at the ceiling raises the engine's out-of-memory error (null when not even that
// error fits). Some built-ins once gave up at the ceiling without raising anything, and rule code
// caught the engine's internal "uninitialized" value. Each case fills the memory, then frees a
// little at a time and repeats an operation until it fails, so that the ceiling falls on each of
// the operation's allocations in turn; the caught values must all be the memory error.
TEST(Builtins, EveryFailureAtTheCeilingRaisesTheMemoryError) {
  struct Case {
    const char* name;
    const char* setup;
    const char* attempt;
  };
  const Case cases[] = {
      {"normalize", "const t = 'e\\u0301'.repeat(1000);", "held.push(t.normalize('NFD'))"},
      {"normalize NFKC", "const t = '\\ufb01\\u00e9'.repeat(700);",
       "held.push(t.normalize('NFKC'))"},
      // Its failure raised, but what it had normalised so far was never freed.
      {"localeCompare", "const t = 'e\\u0301'.repeat(1000);",
       "held.push(t.localeCompare('\\u1e9b\\u0323') + t)"},
      // New property names: the engine's table of names grows by half when it is full.
      {"property names",
       "let names = 0; const holder = () => { if (names % 256 === 0) held.push({}); "
       "return held[held.length - 1]; };"
       "for (let i = 0; i < 20000; i++) holder()['n' + names++] = 0;",
       "holder()['n' + names++] = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The catch allocates nothing: it counts, and keeps the first other value's kind.
    const std::string script =
        std::string("const held = []; let filler = [];") + c.setup +
        "let memory = 0, other = 'none';"
        "const caught = (e) => {"
        "  if (e === null || (e instanceof InternalError && e.message === 'out of memory')) "
        "memory++;"
        "  else if (other === 'none') other = typeof e === 'object' ? e.name : typeof e;"
        "};"
        "try { for (;;) filler.push(new Array(1000).fill(0)); } catch (e) {}"
        // The round's own steps run at the ceiling too: what they raise is caught the same way.
        "for (let round = 0; round < 150 && filler.length > 0; round++) {"
        "  try {"
        "    filler.pop();"
        "    try { for (;;) " +
        c.attempt +
        "; } catch (e) { caught(e); }"
        "  } catch (e) { caught(e); }"
        "}"
        "filler = null; held.length = 0; other + (memory > 50 ? '' : ', few memory errors')";
    EXPECT_EQ(evaluate(script, 16ull << 20), "none");
  }
}

// JSON.stringify finds a cycle through the objects it is serialising, however it is reached;
// an object met again elsewhere, or held by an enclosing stringify that a toJSON or replacer
// called, is no cycle; a failure midway leaves nothing behind for the next call; and a value
// nested deeper than the stack allows is a RangeError, found without a walk of the whole stack
// at every level.
TEST(Builtins, JsonStringifyFindsCyclesAndOnlyCycles) {
  struct Case {
    const char* script;
    const char* expected;
  };
  const char* circular = "TypeError: circular reference";
  const char* overflow = "RangeError: Maximum call stack size exceeded";
  const Case cases[] = {
      {"const o = {}; o.o = o; JSON.stringify(o)", circular},
      {"const a = [1]; a.push(a); JSON.stringify(a)", circular},
      {"const top = {}; let o = top; for (let i = 0; i < 1000; i++) o = o.n = {};"
       "o.n = top; JSON.stringify(top)",
       circular},
      {"const a = [1, { b: [] }]; a[1].b.push([a]); JSON.stringify({ a })", circular},
      {"const o = {}; o.x = { toJSON: () => o }; JSON.stringify(o)", circular},
      {"const o = {}; o.x = { toJSON: () => [{ back: o }] }; JSON.stringify(o)", circular},
      {"const o = { x: 1 }; JSON.stringify(o, (k, v) => k === 'x' ? [o] : v)", circular},
      // The same object twice, side by side: no cycle.
      {"const s = { a: 1 }; JSON.stringify([s, s, { s }, [s]])",
       R"([{"a":1},{"a":1},{"s":{"a":1}},[{"a":1}]])"},
      // A stringify inside a toJSON serialising objects the outer call holds.
      {"const o = { inner: { k: 2 } };"
       "o.inner.a = { toJSON: () => JSON.stringify(o, ['inner', 'k']) };"
       "JSON.stringify(o)",
       R"({"inner":{"k":2,"a":"{\"inner\":{\"k\":2}}"}})"},
      // ... which still finds its own cycles through them,
      {"const o = { inner: { k: 2 } };"
       "o.inner.a = { toJSON() { try { return JSON.stringify(o.inner,"
       " (k, v) => k === 'a' ? o.inner : v) } catch (e) { return String(e) } } };"
       "JSON.stringify(o)",
       R"({"inner":{"k":2,"a":"TypeError: circular reference"}})"},
      // ... and leaves the outer call able to find its own.
      {"const o = { inner: {} };"
       "o.inner.a = { toJSON: () => JSON.stringify(o, ['inner']) }; o.inner.b = o;"
       "JSON.stringify(o)",
       circular},
      // A getter, a toJSON or a replacer that throws midway, then the same value again.
      {"let fail = true; let o = { get x() { if (fail) throw new Error('midway'); return 1 } };"
       "for (let i = 0; i < 100; i++) o = { o, s: [i] };"
       "let first; try { JSON.stringify(o) } catch (e) { first = e.message }"
       "fail = false; const again = JSON.stringify(o); o.o.o = o;"
       "first + ' ' + again.slice(0, 16) + ' ' + (() => { try { JSON.stringify(o) } catch (e) {"
       " return String(e) } })()",
       R"(midway {"o":{"o":{"o":{ TypeError: circular reference)"},
      {"let fail = true; const o = { a: [{ toJSON() { if (fail) throw 1; return 2 } }] };"
       "try { JSON.stringify(o) } catch (e) {} fail = false; JSON.stringify(o)",
       R"({"a":[2]})"},
      {"const o = { a: { b: {} } }; try { JSON.stringify(o, (k, v) => { if (k === 'b') throw 1;"
       " return v }) } catch (e) {} o.a.b.c = o.a; JSON.stringify(o, (k, v) => k === 'c' ?"
       " undefined : v)",
       R"({"a":{"b":{}}})"},
      // Deeper than the stack allows, through objects and arrays.
      {"let o = { kind: 'k' }; for (let i = 0; i < 100000; i++) o = { kind: 'k', o };"
       "JSON.stringify(o)",
       overflow},
      {"let a = []; for (let i = 0; i < 100000; i++) a = i % 2 ? [a] : { a };"
       "JSON.stringify(a)",
       overflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(evaluate(std::string("try { ") + c.script + " } catch (e) { String(e) }"),
              c.expected);
  }
}

}  // namespace
}  // namespace ostrivel::js
