// What rule code finds in the sandboxes it runs in, the config's and a worker's: every own
// property of the global object and of the objects reachable from it, which must be exactly the
// 2023 edition's table below and the later members that the manual's table names
// (docs/writing-rules.md, "The language"). Anything beyond the two (a clock, a source of
// randomness, a new engine extra), and anything the manual names that is not there, fails.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/load.h"
#include "engine/project_loading.h"
#include "engine/run.h"
#include "engine/run_settings.h"
#include "js/interrupt.h"
#include "js/sandbox.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::engine {
namespace {

// One line per object: its label and its own keys, sorted. The objects are the values of the
// global object's properties, the intrinsics that no global names, and from each its
// `prototype` and its [[Prototype]]; each object once, under the first label that reaches it.
constexpr std::string_view kEnumerate = R"js((() => {
  const keys = (o) => Reflect.ownKeys(o)
    .map((k) => typeof k === 'symbol' ? `[${k.description}]` : k).sort().join(' ')
  const hidden = [
    ['%TypedArray%', Object.getPrototypeOf(Uint8Array)],
    ['%IteratorPrototype%', Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]()))],
    ['%ArrayIteratorPrototype%', Object.getPrototypeOf([][Symbol.iterator]())],
    ['%StringIteratorPrototype%', Object.getPrototypeOf(''[Symbol.iterator]())],
    ['%MapIteratorPrototype%', Object.getPrototypeOf(new Map().entries())],
    ['%SetIteratorPrototype%', Object.getPrototypeOf(new Set().values())],
    ['%RegExpStringIteratorPrototype%', Object.getPrototypeOf(/a/[Symbol.matchAll](''))],
    ['%GeneratorFunction%', Object.getPrototypeOf(function* () {}).constructor],
    ['%AsyncFunction%', Object.getPrototypeOf(async function () {}).constructor],
    ['%AsyncGeneratorFunction%', Object.getPrototypeOf(async function* () {}).constructor],
    ['%AsyncFromSyncIteratorPrototype%', null],
  ]
  // What the system itself puts there: the config's default export and the handler's ctx.
  const system = ['__ostrivelConfig', 'ctx']
  const names = Object.getOwnPropertyNames(globalThis)
  const lines = [
    `globalThis ${keys(globalThis).split(' ').filter((k) => !system.includes(k)).join(' ')}`,
    `system ${system.filter((k) => names.includes(k)).join(' ')}`,
  ]
  const seen = new Set([globalThis])
  const queue = names.filter((name) => !system.includes(name))
    .map((name) => [name, globalThis[name]]).concat(hidden)
  const later = []
  while (queue.length > 0 || later.length > 0) {
    const [label, value] = queue.length > 0 ? queue.shift() : later.shift()
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) continue
    if (seen.has(value)) continue
    seen.add(value)
    lines.push(`${label} ${keys(value)}`)
    const own = Object.getOwnPropertyDescriptor(value, 'prototype')
    if (own !== undefined && 'value' in own) queue.push([`${label}.prototype`, own.value])
    later.push([`${label}.[[Prototype]]`, Object.getPrototypeOf(value)])
  }
  return lines.join('\n')
})())js";

// The objects rule code reaches and their own keys, as far as the 2023 edition (with Annex B)
// defines them; the later members, and the engine's own `InternalError`, are the manual's. The
// engine's hooks into itself (`queueMicrotask`, `Error.captureStackTrace`, `prepareStackTrace`,
// `stackTraceLimit`) and the members that tell where a function was compiled
// (`Function.prototype.fileName`, `lineNumber`, `columnNumber`) are removed.
constexpr std::string_view kExpected = R"(
%ArrayIteratorPrototype% [Symbol.toStringTag] next
%AsyncFunction% length name prototype
%AsyncFunction%.prototype [Symbol.toStringTag] constructor
%AsyncGeneratorFunction% length name prototype
%AsyncGeneratorFunction%.prototype [Symbol.toStringTag] constructor prototype
%AsyncGeneratorFunction%.prototype.prototype [Symbol.toStringTag] constructor next return throw
%AsyncGeneratorFunction%.prototype.prototype.[[Prototype]] [Symbol.asyncIterator]
%GeneratorFunction% length name prototype
%GeneratorFunction%.prototype [Symbol.toStringTag] constructor prototype
%GeneratorFunction%.prototype.prototype [Symbol.toStringTag] constructor next return throw
%IteratorPrototype% [Symbol.iterator]
%MapIteratorPrototype% [Symbol.toStringTag] next
%RegExpStringIteratorPrototype% [Symbol.toStringTag] next
%SetIteratorPrototype% [Symbol.toStringTag] next
%StringIteratorPrototype% [Symbol.toStringTag] next
%TypedArray% [Symbol.species] from length name of prototype
%TypedArray%.prototype [Symbol.iterator] [Symbol.toStringTag] at buffer byteLength byteOffset constructor copyWithin entries every fill filter find findIndex findLast findLastIndex forEach includes indexOf join keys lastIndexOf length map reduce reduceRight reverse set slice some sort subarray toLocaleString toReversed toSorted toString values with
AggregateError length name prototype
AggregateError.prototype constructor message name
Array [Symbol.species] from isArray length name of prototype
Array.prototype [Symbol.iterator] [Symbol.unscopables] at concat constructor copyWithin entries every fill filter find findIndex findLast findLastIndex flat flatMap forEach includes indexOf join keys lastIndexOf length map pop push reduce reduceRight reverse shift slice some sort splice toLocaleString toReversed toSorted toSpliced toString unshift values with
ArrayBuffer [Symbol.species] isView length name prototype
ArrayBuffer.prototype [Symbol.toStringTag] byteLength constructor slice
BigInt asIntN asUintN length name prototype
BigInt.prototype [Symbol.toStringTag] constructor toString valueOf
BigInt64Array BYTES_PER_ELEMENT length name prototype
BigInt64Array.prototype BYTES_PER_ELEMENT constructor
BigUint64Array BYTES_PER_ELEMENT length name prototype
BigUint64Array.prototype BYTES_PER_ELEMENT constructor
Boolean length name prototype
Boolean.prototype constructor toString valueOf
DataView length name prototype
DataView.prototype [Symbol.toStringTag] buffer byteLength byteOffset constructor getBigInt64 getBigUint64 getFloat32 getFloat64 getInt16 getInt32 getInt8 getUint16 getUint32 getUint8 setBigInt64 setBigUint64 setFloat32 setFloat64 setInt16 setInt32 setInt8 setUint16 setUint32 setUint8
Error length name prototype
Error.prototype constructor message name toString
EvalError length name prototype
EvalError.prototype constructor message name
Float32Array BYTES_PER_ELEMENT length name prototype
Float32Array.prototype BYTES_PER_ELEMENT constructor
Float64Array BYTES_PER_ELEMENT length name prototype
Float64Array.prototype BYTES_PER_ELEMENT constructor
Function length name prototype
Function.prototype [Symbol.hasInstance] apply arguments bind call caller constructor length name toString
Int16Array BYTES_PER_ELEMENT length name prototype
Int16Array.prototype BYTES_PER_ELEMENT constructor
Int32Array BYTES_PER_ELEMENT length name prototype
Int32Array.prototype BYTES_PER_ELEMENT constructor
Int8Array BYTES_PER_ELEMENT length name prototype
Int8Array.prototype BYTES_PER_ELEMENT constructor
JSON [Symbol.toStringTag] parse stringify
Map [Symbol.species] length name prototype
Map.prototype [Symbol.iterator] [Symbol.toStringTag] clear constructor delete entries forEach get has keys set size values
Math E LN10 LN2 LOG10E LOG2E PI SQRT1_2 SQRT2 [Symbol.toStringTag] abs acos acosh asin asinh atan atan2 atanh cbrt ceil clz32 cos cosh exp expm1 floor fround hypot imul log log10 log1p log2 max min pow round sign sin sinh sqrt tan tanh trunc
Number EPSILON MAX_SAFE_INTEGER MAX_VALUE MIN_SAFE_INTEGER MIN_VALUE NEGATIVE_INFINITY NaN POSITIVE_INFINITY isFinite isInteger isNaN isSafeInteger length name parseFloat parseInt prototype
Number.prototype constructor toExponential toFixed toLocaleString toPrecision toString valueOf
Object assign create defineProperties defineProperty entries freeze fromEntries getOwnPropertyDescriptor getOwnPropertyDescriptors getOwnPropertyNames getOwnPropertySymbols getPrototypeOf hasOwn is isExtensible isFrozen isSealed keys length name preventExtensions prototype seal setPrototypeOf values
Object.prototype __defineGetter__ __defineSetter__ __lookupGetter__ __lookupSetter__ __proto__ constructor hasOwnProperty isPrototypeOf propertyIsEnumerable toLocaleString toString valueOf
Promise [Symbol.species] all allSettled any length name prototype race reject resolve
Promise.prototype [Symbol.toStringTag] catch constructor finally then
Proxy length name revocable
RangeError length name prototype
RangeError.prototype constructor message name
ReferenceError length name prototype
ReferenceError.prototype constructor message name
Reflect [Symbol.toStringTag] apply construct defineProperty deleteProperty get getOwnPropertyDescriptor getPrototypeOf has isExtensible ownKeys preventExtensions set setPrototypeOf
RegExp [Symbol.species] length name prototype
RegExp.prototype [Symbol.matchAll] [Symbol.match] [Symbol.replace] [Symbol.search] [Symbol.split] compile constructor dotAll exec flags global hasIndices ignoreCase multiline source sticky test toString unicode
Set [Symbol.species] length name prototype
Set.prototype [Symbol.iterator] [Symbol.toStringTag] add clear constructor delete entries forEach has keys size values
String fromCharCode fromCodePoint length name prototype raw
String.prototype [Symbol.iterator] anchor at big blink bold charAt charCodeAt codePointAt concat constructor endsWith fixed fontcolor fontsize includes indexOf italics lastIndexOf length link localeCompare match matchAll normalize padEnd padStart repeat replace replaceAll search slice small split startsWith strike sub substr substring sup toLocaleLowerCase toLocaleUpperCase toLowerCase toString toUpperCase trim trimEnd trimLeft trimRight trimStart valueOf
Symbol asyncIterator for hasInstance isConcatSpreadable iterator keyFor length match matchAll name prototype replace search species split toPrimitive toStringTag unscopables
Symbol.prototype [Symbol.toPrimitive] [Symbol.toStringTag] constructor description toString valueOf
SyntaxError length name prototype
SyntaxError.prototype constructor message name
TypeError length name prototype
TypeError.prototype constructor message name
URIError length name prototype
URIError.prototype constructor message name
Uint16Array BYTES_PER_ELEMENT length name prototype
Uint16Array.prototype BYTES_PER_ELEMENT constructor
Uint32Array BYTES_PER_ELEMENT length name prototype
Uint32Array.prototype BYTES_PER_ELEMENT constructor
Uint8Array BYTES_PER_ELEMENT length name prototype
Uint8Array.prototype BYTES_PER_ELEMENT constructor
Uint8ClampedArray BYTES_PER_ELEMENT length name prototype
Uint8ClampedArray.prototype BYTES_PER_ELEMENT constructor
WeakMap length name prototype
WeakMap.prototype [Symbol.toStringTag] constructor delete get has set
WeakSet length name prototype
WeakSet.prototype [Symbol.toStringTag] add constructor delete has
decodeURI length name
decodeURIComponent length name
encodeURI length name
encodeURIComponent length name
escape length name
eval length name
globalThis AggregateError Array ArrayBuffer BigInt BigInt64Array BigUint64Array Boolean DataView Error EvalError Float32Array Float64Array Function Infinity Int16Array Int32Array Int8Array JSON Map Math NaN Number Object Promise Proxy RangeError ReferenceError Reflect RegExp Set String Symbol SyntaxError TypeError URIError Uint16Array Uint32Array Uint8Array Uint8ClampedArray WeakMap WeakSet [Symbol.toStringTag] decodeURI decodeURIComponent encodeURI encodeURIComponent escape eval globalThis isFinite isNaN parseFloat parseInt undefined unescape
isFinite length name
isNaN length name
parseFloat length name
parseInt length name
system 
system __ostrivelConfig ctx
unescape length name
)";

// Splits a text into its distinct lines. The set drops order and duplicates, so a comparison
// doesn't depend on the order in which the enumeration walked the objects. Empty lines are
// skipped, because `kExpected` begins with a newline just after its opening delimiter.
std::set<std::string> lines_of(std::string_view text) {
  std::set<std::string> lines;
  std::istringstream in{std::string(text)};
  // The line goes in exactly as read, trailing blanks included. The config test relies on this
  // when it looks for `system ` with a space and nothing after it.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// Each object's label and its keys.
using Surface = std::map<std::string, std::set<std::string>>;

// Parses lines of the form "label key key ..." into a map from label to key set. For instance,
// `Proxy length name revocable` becomes the entry `Proxy` with three keys. Both the script's
// output and `kExpected` go through here, so the two must keep the same format: blanks separate
// words, and the label comes first.
Surface surface_of(std::string_view text) {
  Surface surface;
  for (const std::string& line : lines_of(text)) {
    std::istringstream words(line);
    std::string label;
    words >> label;
    // `operator[]` creates the entry even when no key follows the label, and lines that share a
    // label merge into one entry. The two `system` lines of `kExpected` therefore become a single
    // entry holding both names.
    auto& keys = surface[label];
    for (std::string key; words >> key;) keys.insert(key);
  }
  return surface;
}

// The manual's table of what is later than the 2023 edition: an object (`Iterator.prototype`
// is the label `%IteratorPrototype%` here) and its members (`Symbol.x` is the key
// `[Symbol.x]`); a global it names brings its whole object.
Surface manual_additions() {
  // The table is read from the manual in the source tree at test time, so a change to the manual
  // changes what these tests accept.
  const std::string manual =
      ostrivel::testing::read_file(ostrivel::testing::source_dir() / "docs/writing-rules.md");
  Surface additions;
  // The header row has to match character for character and stand on a line of its own. Rewording
  // a column title in the manual makes this search fail.
  const size_t table = manual.find("\n| object | members | edition |\n");
  // An EXPECT and an explicit return, since an ASSERT can't be used in a function that returns a
  // value. The empty result then makes `differences` list the later members found in the sandbox
  // as "+" lines, next to this failure.
  EXPECT_NE(table, std::string::npos) << "the manual's table of later members";
  if (table == std::string::npos) return additions;
  // The match starts at the newline before the header, so one character is skipped to make the
  // header the first row read.
  std::istringstream rows(manual.substr(table + 1));
  // Group 1 is the text between a pair of backquotes. Whatever stands outside backquotes in a
  // cell, such as commas or prose, is ignored.
  const std::regex code("`([^`]+)`");
  std::string row;
  std::getline(rows, row);  // the header
  std::getline(rows, row);  // the rule below it
  // The table ends at the first line that doesn't begin with a pipe, or at the end of the file.
  // Any later table in the manual is not read.
  while (std::getline(rows, row) && row.starts_with("|")) {
    // Cuts the first two cells out by the positions of the pipes. In "| `Set` | `union` | 2025 |"
    // the second pipe is at 8 and the third at 18, so `object` takes the 7 characters from 1 and
    // `members` the 9 characters from 9, blanks and backquotes included. The edition cell isn't
    // used.
    const size_t second = row.find('|', 1);
    const size_t third = row.find('|', second + 1);
    const std::string object = row.substr(1, second - 1);
    const std::string members = row.substr(second + 1, third - second - 1);
    // The match results and the regex iterator below point into the strings they search, so
    // `object` and `members` must be named variables that outlive them, not temporaries.
    std::smatch owner;
    if (!std::regex_search(object, owner, code)) {
      // Records the failure but goes on with the next row, so one malformed row doesn't hide what
      // the others would show.
      ADD_FAILURE() << "a row without its object: " << row;
      continue;
    }
    // The enumeration queues its hidden objects before it starts walking, and a `prototype` it
    // meets is queued behind them. The object is therefore reached first as `%IteratorPrototype%`,
    // and a row under the manual's own name for it would match no label.
    const std::string label =
        owner[1] == "Iterator.prototype" ? "%IteratorPrototype%" : owner[1].str();
    // Two rows for the same object add to the same set, so the manual may spread an object's
    // members over several rows, for example one per edition.
    auto& keys = additions[label];
    for (std::sregex_iterator it(members.begin(), members.end(), code), end; it != end; ++it) {
      const std::string key = (*it)[1];
      // The enumeration writes a symbol key as its description in brackets, so `Symbol.dispose` in
      // a members cell becomes `[Symbol.dispose]`. A plain name, such as `dispose` in a row for
      // `Symbol` itself, stays as it is.
      keys.insert(key.starts_with("Symbol.") ? "[" + key + "]" : key);
    }
  }
  return additions;
}

// Where what rule code sees (`seen`) and the two tables differ, one line each: "+" for a key
// that neither names, "-" for one named and not there, "=" for a later member that the 2023
// table holds too. The `system` line differs by sandbox and is tested on its own.
std::string differences(const std::string& seen_text) {
  const Surface seen = surface_of(seen_text);
  const Surface edition = surface_of(kExpected);
  const Surface later = manual_additions();
  // A copy, so that the overlap check below still compares with the 2023 table alone, not with
  // members merged in from the manual.
  Surface expected = edition;
  for (const auto& [label, keys] : later) {
    for (const std::string& key : keys) {
      if (edition.contains(label) && edition.at(label).contains(key)) {
        // An overlap is raised as a test failure right here and is not added to the returned text.
        // A test can thus fail on a "=" line although the result of `differences` is empty.
        ADD_FAILURE() << "= " << label << " " << key;
      }
      expected[label].insert(key);
    }
  }
  // For a global that the manual adds, the keys of its objects are taken over from what was seen,
  // so the manual need not list them. The global's own name stays in the `globalThis` entry of
  // `expected`, so its absence from the sandbox is still reported as a "-" line.
  if (later.contains("globalThis")) {
    for (const std::string& global : later.at("globalThis")) {
      for (const auto& [label, keys] : seen) {
        // The added dot keeps one global's name from covering another that merely begins with it:
        // `Foo` takes in `Foo`, `Foo.prototype` and `Foo.[[Prototype]]`, but not `FooBar`.
        if (label == global || label.starts_with(global + ".")) expected[label] = keys;
      }
    }
  }
  std::string out;
  // Writes a line for each key of `from` that `in` lacks. It goes one way only, which is why it is
  // called twice with the arguments swapped. An object that is absent altogether gives one line
  // per key, such as "- JSON parse" and "- JSON stringify".
  const auto missing = [&](const Surface& from, const Surface& in, char sign) {
    for (const auto& [label, keys] : from) {
      // The merged `system` entry of `kExpected` names both `__ostrivelConfig` and `ctx`, which
      // the config's sandbox doesn't hold during evaluation. Without this skip, that test would
      // report both as missing.
      if (label == "system") continue;
      for (const std::string& key : keys) {
        // The `contains` test has to come first, because `at` throws for a label that isn't in the
        // map.
        if (!in.contains(label) || !in.at(label).contains(key)) {
          out += std::string(1, sign) + " " + label + " " + key + "\n";
        }
      }
    }
  };
  missing(seen, expected, '+');
  missing(expected, seen, '-');
  return out;
}

// GoogleTest builds a new fixture object for each test, so each has its own `dir_`, and the two
// config files of the same name don't collide.
class SandboxGlobals : public ::testing::Test {
 protected:
  ostrivel::testing::TempDir dir_;
};

// The config stores the enumeration in a global while it is being loaded, and the test reads that
// string back afterwards. The script runs to its end before the assignment takes place, so
// `__seen` itself isn't among the names it lists.
TEST_F(SandboxGlobals, ConfigSandboxHoldsNothingElse) {
  // Seen by the config's own code while it is evaluated.
  dir_.write("ostrivel.config.js", "globalThis.__seen = " + std::string(kEnumerate) +
                                       ";\nexport default { rules: [] };\n");
  // This project supplies the module source for the sandbox built below, as well as the root and
  // config path for loading into it.
  auto project = load_project(dir_.path(), dir_.path() / "ostrivel.config.js", /*use_cache=*/false);
  ASSERT_TRUE(project.has_value()) << project.error().message();
  // The bootstrap's memory ceiling, and time past any test's timeout: the subject is no budget.
  const js::Duration untimed{86400, 0};
  js::SandboxLimits limits;
  // The same duration serves as the rule timeout, as the run budget and as the limit for the
  // closing script. The other limits keep the defaults of `SandboxLimits`.
  limits.rule_timeout = untimed;
  auto sandbox = js::create_sandbox(limits, js::start_run_budget(untimed), project->module_source);
  ASSERT_TRUE(sandbox.has_value());
  // This evaluates the config in the test's own sandbox and thereby sets `__seen` there, so it
  // must come before the script that reads it.
  auto loaded = config::load_config(*sandbox, project->root, project->config_path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // Only fetches the stored string. Running the enumeration at this point instead would show the
  // global object after loading, not as the config's code saw it.
  auto seen = js::evaluate_script_text(*sandbox, "globalThis.__seen", untimed);
  ASSERT_TRUE(seen.has_value()) << seen.error().message();
  EXPECT_EQ(differences(*seen), "") << *seen;
  // `system ` with nothing after it means that neither `__ostrivelConfig` nor `ctx` existed while
  // the config was being evaluated. It needs the raw lines, since `differences` passes over this
  // entry.
  EXPECT_TRUE(lines_of(*seen).contains("system ")) << *seen;
}

// The handler sends the enumeration out as the message of a violation, so the test goes through an
// ordinary check run and needs no access to the worker's sandbox.
TEST_F(SandboxGlobals, WorkerSandboxHoldsNothingElse) {
  // Seen by a check handler, with the config loaded and `ctx` in place.
  dir_.write("ostrivel.config.js",
             "export default { rules: [{ id: 'local/seen', query: '(program) @p', language: "
             "'javascript', card: { message: 'm', remediation: 'r', examples: { bad: 'a', "
             "good: 'b' } }, check(ctx, m) { ctx.report(m.p, " +
                 std::string(kEnumerate) + ") } }] };\n");
  // One small file has one `program` node, so the rule's query matches once and the handler
  // reports once.
  dir_.write("a.js", "1\n");
  auto project = load_project(dir_.path(), dir_.path() / "ostrivel.config.js", /*use_cache=*/false);
  ASSERT_TRUE(project.has_value()) << project.error().message();
  auto outcome = run_check_files(*project, std::vector<core::ProjectPath>{"a.js"}, false);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  // Stops the test unless there is exactly one violation, so the index below is in range and the
  // message can only be that single report.
  ASSERT_EQ(outcome->violations.size(), 1u);
  const std::string& seen = outcome->violations[0].message;
  EXPECT_EQ(differences(seen), "") << seen;
  // The names come in the order of the script's `system` array, not sorted, so this line must list
  // them in that same order. It shows that both were in place when the handler ran.
  EXPECT_TRUE(lines_of(seen).contains("system __ostrivelConfig ctx")) << seen;
}

}  // namespace
}  // namespace ostrivel::engine
