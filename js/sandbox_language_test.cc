// What rule code gets from the engine's language: numbers and conversions at their edges, the
// short paths the engine takes for integers and arrays, and the later additions to the language
// that it has, or refuses.
#include <gtest/gtest.h>

#include <string>

#include "js/sandbox.h"
#include "js/testing_sandbox.h"

namespace ostrivel::js {
namespace {

using testing::make_sandbox;
using testing::module_error;
using testing::text_of;

// Numbers beyond the 32-bit integers and products that overflow them are computed without
// undefined behaviour in the engine (the sanitizer build stops at any).
TEST(Sandbox, NumbersBeyondThe32BitIntegers) {
  Sandbox sandbox = make_sandbox();
  EXPECT_EQ(
      text_of(sandbox,
              "const name = (f) => { try { f(); return 'none'; } catch (e) { return e.name; } };"
              "JSON.stringify([Math.imul(0x9e3779b1, 2), Math.imul(-1, 0x80000000), 2 ** 40,"
              " -(2 ** 31), 2 ** 31, 0 / 0, -0, String(1e300 * 10), String(-(2 ** 63)),"
              " name(() => { [].length = 2 ** 40; }), name(() => new Array(-1)),"
              " name(() => new Array(2 ** 64))])"),
      "[1013904226,-2147483648,1099511627776,-2147483648,2147483648,null,0,\"1e+301\","
      "\"-9223372036854776000\",\"RangeError\",\"RangeError\",\"RangeError\"]");
}

// Integers beyond what the engine's own hashing and 32-bit conversions once handled without
// overflow: a Map or Set key past ±678,980, and ToInt32 of a double in [-2^32, -2^31].
TEST(Sandbox, IntegerKeysAndConversionsAtTheEdges) {
  Sandbox sandbox = make_sandbox();
  EXPECT_EQ(text_of(sandbox,
                    "const m = new Map([[678981, 'a'], [-678981, 'b'], [2 ** 31 - 1, 'c']]);"
                    "const s = new Set([-(2 ** 31), 1e6]);"
                    "JSON.stringify([m.get(678981), m.get(-678981), m.get(2147483647),"
                    " s.has(-2147483648), s.has(1000000), -2147483648 >>> 0, -3e9 | 0,"
                    " -(2 ** 32) | 0, -2147483649 >>> 0, (-(2 ** 31)) >> 0])"),
            "[\"a\",\"b\",\"c\",true,true,2147483648,1294967296,0,2147483647,-2147483648]");
}

// Postfix steps, element reads and typed arrays' element writes, which the engine takes on short
// paths for integers and for arrays and typed arrays: each gives the language's answer on and off
// those paths.
TEST(Sandbox, StepsAndElementAccessAtTheEdges) {
  Sandbox sandbox = make_sandbox();
  const std::string show =
      "const show = (...vs) => vs.map((v) => typeof v === 'bigint' ? v + 'n'"
      " : Object.is(v, -0) ? '-0' : typeof v === 'string' ? JSON.stringify(v) : String(v))"
      ".join(' ');";
  struct Case {
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"let x = 5; const r = x++; show(r, x)", "5 6"},
      {"let x = 5; const r = x--; show(r, x)", "5 4"},
      {"let x = 2 ** 31 - 1; const r = x++; show(r, x)", "2147483647 2147483648"},
      {"let x = -(2 ** 31); const r = x--; show(r, x)", "-2147483648 -2147483649"},
      {"let x = 2 ** 31 - 1; const r = x--; show(r, x)", "2147483647 2147483646"},
      {"let x = -(2 ** 31); const r = x++; show(r, x)", "-2147483648 -2147483647"},
      {"let x = -0; const r = x++; show(r, x)", "-0 1"},
      {"let x = 0; const r = x--; show(r, x)", "0 -1"},
      {"let x = 1.5; const r = x--; show(r, x)", "1.5 0.5"},
      {"let x = '7'; const r = x++; show(r, x)", "7 8"},
      {"let x = 1n; const r = x++; show(r, x)", "1n 2n"},
      {"let x; const r = x++; show(r, x)", "NaN NaN"},
      {"let n = 0; let x = { valueOf() { n++; return 3; } }; const r = x--; show(r, x, n)",
       "3 2 1"},
      {"const a = [2 ** 31 - 1, 4]; const r = a[0]++; a[1]--; show(r, a[0], a[1])",
       "2147483647 2147483648 3"},
      {"const a = new Int32Array([2 ** 31 - 1]); const r = a[0]++; show(r, a[0])",
       "2147483647 -2147483648"},
      {"const a = new Int32Array([5, 6]); show(a[0], a[1], a[2], a[-1], a['1'], a[1.5])",
       "5 6 undefined undefined 6 undefined"},
      {"show(new Uint32Array([2 ** 32 - 1])[0], new Uint8Array([300])[0],"
       " new Int8Array([200])[0], new Float64Array([-0])[0], new BigInt64Array([-1n])[0])",
       "4294967295 44 -56 -0 -1n"},
      {"const b = new ArrayBuffer(8); const v = new Int32Array(b); b.transfer(); show(v[0])",
       "undefined"},
      {"const a = [1, , 3]; show(a[0], a[1], a[2], a[3], a[-1], a[2 ** 31])",
       "1 undefined 3 undefined undefined undefined"},
      {"const a = [1, 2]; Object.defineProperty(a, 0, { get: () => 9 }); a[1] += 1; show(a[0], "
       "a[1])",
       "9 3"},
      {"show((function () { return arguments[1]; })(1, 2), 'abc'[1],"
       " new Proxy([], { get: (t, k) => k })[0])",
       "2 \"b\" \"0\""},
      {"const a = new Int32Array(2); a[0] = 2 ** 31; a[1] = -1.5; show(a[0], a[1])",
       "-2147483648 -1"},
      {"const a = new Uint8Array(3); a[0] = 300; a[1] = -1; a[2] = '7'; show(a[0], a[1], a[2])",
       "44 255 7"},
      {"const a = new Uint8ClampedArray(2); a[0] = 300; a[1] = -1; show(a[0], a[1])", "255 0"},
      {"const a = new Int16Array(1); const b = new Uint16Array(1); a[0] = 70000; b[0] = -1;"
       " show(a[0], b[0])",
       "4464 65535"},
      {"const a = new Uint32Array(1); const b = new Int8Array(1); a[0] = -1; b[0] = 129;"
       " show(a[0], b[0])",
       "4294967295 -127"},
      {"const a = new Float64Array(3); a[0] = 7; a[1] = -0; a[2] = 0.1; show(a[0], a[1], a[2])",
       "7 -0 0.1"},
      {"const a = new Int32Array(1); a[1] = 5; a[-1] = 6; a[2 ** 31] = 7;"
       " show(a.length, a[1], a[-1], Object.keys(a).length)",
       "1 undefined undefined 1"},
      {"const b = new ArrayBuffer(8); const v = new Int32Array(b); b.transfer(); v[0] = 3;"
       " show(v[0], v.length)",
       "undefined 0"},
      {"let n = 0; const a = new Int32Array(1); a[0] = { valueOf() { n++; return 9; } }; "
       "show(a[0], n)",
       "9 1"},
      {"const a = new BigInt64Array(1); a[0] = 2n ** 63n; show(a[0])", "-9223372036854775808n"},
      {"const a = new Float32Array(1); a[0] = 0.1; show(a[0] === Math.fround(0.1))", "true"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(sandbox, "{" + show + c.script + "}"), c.expected) << c.script;
  }
}

// The lowest 64-bit integer read as a BigInt, from each place that hands one over: its magnitude
// has no signed counterpart.
TEST(Sandbox, TheLowestBigInt64IsReadWhole) {
  Sandbox sandbox = make_sandbox();
  EXPECT_EQ(
      text_of(sandbox,
              "const low = -(2n ** 63n);"
              "const view = new DataView(new ArrayBuffer(8)); view.setBigInt64(0, low);"
              "[new BigInt64Array([low])[0], view.getBigInt64(0), BigInt.asIntN(64, 2n ** 63n)]"
              ".map(String).join(' ')"),
      "-9223372036854775808 -9223372036854775808 -9223372036854775808");
}

// What rule code may write: the language up to the 2024 edition and a few later additions.
TEST(Sandbox, LanguageLevel) {
  Sandbox sandbox = make_sandbox();
  EXPECT_EQ(text_of(sandbox,
                    "class P { #x = 1; static n = 0; static { P.n = 2; }"
                    " static has(o) { return #x in o; } }"
                    "const g = Object.groupBy([1, 2, 3], (v) => (v % 2 ? 'odd' : 'even'));"
                    "const { promise, resolve } = Promise.withResolvers();"
                    "JSON.stringify([[1, 2].at(-1), 'ab'.at(-1), [1, 2, 3].findLast((v) => v < 3),"
                    " Object.hasOwn({ a: 1 }, 'a'), [3, 1, 2].toSorted(), [1, 2].toReversed(),"
                    " [1, 2].with(0, 9), g.odd, new Error('x', { cause: 'c' }).cause, P.n,"
                    " P.has(new P()), P.has({}), [...new Set([1, 2]).union(new Set([3]))],"
                    " [1, 2, 3].values().map((v) => v * 2).toArray(), Error.isError(new Error()),"
                    " typeof promise.then, typeof resolve, 2n ** 64n + ''])"),
            "[2,\"b\",2,true,[1,2,3],[2,1],[9,2],[1,3],\"c\",2,true,false,[1,2,3],[2,4,6],true,"
            "\"function\",\"function\",\"18446744073709551616\"]");
}

// The `v` flag's class syntax (set operations, nested classes, properties of strings) is not
// the engine's: every pattern under it, written as a literal or given to the constructor, is a
// SyntaxError naming the flag, never a match computed as if the flag were `u`.
TEST(Sandbox, TheUnicodeSetsFlagIsRefused) {
  Sandbox sandbox = make_sandbox();
  const std::string refused =
      "SyntaxError: regular expression flag 'v' (unicodeSets) is not supported";
  struct Case {
    const char* script;
    std::string expected;
  };
  const Case cases[] = {
      {"new RegExp('^[[a-z]&&[aeiou]]$', 'v').test('e')", refused},
      {"new RegExp('^\\p{RGI_Emoji}$', 'v').test('\\u{1F600}')", refused},
      {"new RegExp('[\\p{L}--[a-z]]', 'v').test('A')", refused},
      {"new RegExp('a', 'gv')", refused},
      {"RegExp(/a/g, 'v')", refused},
      {"/a/g.compile('a', 'v')", refused},
      {"eval('/a/v')", refused},
      {"new RegExp('a', 'uv')", refused},
      {"[/a/gimsuyd.flags, /a/u.unicodeSets, new RegExp('[a-z]', 'u').test('q')].join()",
       "dgimsuy,false,true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(text_of(sandbox, std::string("(() => { try { return String(") + c.script +
                                   "); } catch (e) { return `${e.name}: ${e.message}`; } })()"),
              c.expected);
  }
  EXPECT_EQ(module_error(sandbox, "const a = 1;\nexport const re = /[a]/v;\n"),
            "rule threw: regular expression flag 'v' (unicodeSets) is not supported\n      at "
            "/m.js:2:19");
}

// An iterator helper's `return` ends it and closes what it iterates, once, and only where there
// is a `return` to call (an array's iterator has none).
TEST(Sandbox, AnIteratorHelpersReturnClosesWhatItIterates) {
  Sandbox sandbox = make_sandbox();
  const std::string prelude =
      "const log = [];\n"
      "const source = (name, n) => ({ i: 0, __proto__: Iterator.prototype,\n"
      "  next() { log.push(name + '.next'); return { value: this.i, done: this.i++ >= n }; },\n"
      "  return() { log.push(name + '.return'); return {}; } });\n"
      "const show = (r) => JSON.stringify(r) + ' ' + log.join(' ');\n";
  struct Case {
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"const h = [1, 2].values().map((x) => x); const r = h.return();\n"
       "return show([r, h.next()])",
       "[{\"done\":true},{\"done\":true}] "},
      {"const h = [1, 2].values().filter((x) => x); h.next(); return show(h.return())",
       "{\"done\":true} "},
      {"return show(source('a', 9).drop(5).return())", "{\"done\":true} a.return"},
      {"const h = source('a', 9).take(3); h.next(); return show([h.return(), h.return()])",
       "[{\"done\":true},{\"done\":true}] a.next a.return"},
      {"const h = source('a', 9).flatMap(() => source('b', 9)); h.next(); return show(h.return())",
       "{\"done\":true} a.next b.next b.return a.return"},
      {"const h = source('a', 9).map((x) => x); return show([h.return(), h.next()])",
       "[{\"done\":true},{\"done\":true}] a.return"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(text_of(sandbox, "(() => {" + prelude + c.script + "; })()"), c.expected);
  }
}

// A set-like's size is an integer or infinity, never negative (a RangeError).
TEST(Sandbox, SetMethodsCheckTheSizeOfASetLike) {
  Sandbox sandbox = make_sandbox();
  const std::string run =
      "['union', 'intersection', 'difference', 'symmetricDifference', "
      "'isSubsetOf', 'isSupersetOf', 'isDisjointFrom']\n"
      ".map((m) => { try {\n"
      "  const r = new Set([1, 2])[m]({ size: SIZE, has: (x) => x === 1, keys: function* () "
      "{ yield 1; } });\n"
      "  return r instanceof Set ? [...r].join('+') : String(r);\n"
      "} catch (e) { return e.name; } }).join(' ')";
  struct Case {
    const char* size;
    const char* expected;
  };
  const Case cases[] = {
      {"-1", "RangeError RangeError RangeError RangeError RangeError RangeError RangeError"},
      {"-Infinity", "RangeError RangeError RangeError RangeError RangeError RangeError RangeError"},
      {"-0.5", "1+2 1 2 2 false true false"},
      {"Infinity", "1+2 1 2 2 false false false"},
      {"1.9", "1+2 1 2 2 false true false"},
      {"NaN", "TypeError TypeError TypeError TypeError TypeError TypeError TypeError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string script = run;
    script.replace(script.find("SIZE"), 4, c.size);
    EXPECT_EQ(text_of(sandbox, script), c.expected);
  }
}

// indexOf and lastIndexOf against a comparison at every place from the start they are given: narrow
// and wide texts and needles, first characters that recur, and a text longer than one step of the
// search, with matches on either side of the step's edge.
TEST(Sandbox, IndexOfAnswersAsASearchAtEveryPlace) {
  Sandbox sandbox = make_sandbox();
  EXPECT_EQ(
      text_of(
          sandbox,
          "const at = (t, n, i) => t.slice(i, i + n.length) === n;\n"
          "const first = (t, n, from) => {\n"
          "  let i = Math.min(Math.max(Math.trunc(Number(from)) || 0, 0), t.length);\n"
          "  for (; i + n.length <= t.length; i++) if (at(t, n, i)) return i;\n"
          "  return -1;\n"
          "};\n"
          "const last = (t, n, from) => {\n"
          "  const f = Number(from);\n"
          "  let i = Math.min(Number.isNaN(f) ? Infinity : Math.max(Math.trunc(f), 0),\n"
          "    t.length - n.length);\n"
          "  for (; i >= 0; i--) if (at(t, n, i)) return i;\n"
          "  return -1;\n"
          "};\n"
          "const r = [];\n"
          "const check = (texts, needles, froms) => {\n"
          "  for (const t of texts) for (const n of needles) for (const f of froms)\n"
          "    for (const [name, search] of [['indexOf', first], ['lastIndexOf', last]]) {\n"
          "      const got = f === undefined ? t[name](n) : t[name](n, f);\n"
          "      if (got !== search(t, n, f)) r.push([name, t.slice(0, 9), n, f, got].join(' '));\n"
          "    }\n"
          "};\n"
          "check(['', 'a', 'abc', 'aaab', 'abababc', 'caf\\u00e9 \\u00ff\\u00e9',\n"
          "    'd\\u20acb\\u20ac', '\\u{1f600}a\\u{1f600}', './../a//b'],\n"
          "  ['', 'a', 'b', 'ab', 'abc', 'aab', 'bc', '\\u00e9', '\\u00ff\\u00e9', '\\u20ac',\n"
          "    '\\u20acb', '\\ud83d', '//', '/.', 'abcd'],\n"
          "  [undefined, -3, 0, 1, 2, 2.5, 7, NaN, Infinity]);\n"
          "check(['x'.repeat(65535) + 'ab' + 'x'.repeat(2000) + 'abc'],\n"
          "  ['ab', 'xab', 'bx', 'abc', 'q', ''],\n"
          "  [undefined, 0, 65534, 65535, 65536, 67000, 1e9]);\n"
          "r.join('; ') || 'same'"),
      "same");
}

// `repeat` builds its result by doubling what it has copied: every count, odd or even, narrow
// text or wide, gives the text that many times.
TEST(Sandbox, RepeatGivesTheTextThatManyTimes) {
  Sandbox sandbox = make_sandbox();
  EXPECT_EQ(text_of(sandbox,
                    "const r = [];\n"
                    "for (const t of ['ab', 'xyz', '\\u{1f600}', 'a\\u0301b'])\n"
                    "  for (const n of [0, 1, 2, 3, 5, 8, 13, 1000]) {\n"
                    "    let e = ''; for (let i = 0; i < n; i++) e += t;\n"
                    "    if (t.repeat(n) !== e) r.push(t + ' x ' + n);\n"
                    "  }\n"
                    "r.join() || 'same'"),
            "same");
}

}  // namespace
}  // namespace ostrivel::js
