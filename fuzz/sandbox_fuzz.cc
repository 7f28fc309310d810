// Rule code against the built-ins, in a sandbox with the real memory ceiling and short budgets.
// The input is not JavaScript: its bytes drive a generator that writes a program of calls of the
// built-ins (from a table of the hot ones, or from every function the sandbox's globals reach)
// on hostile values (sizes near the limits, detached and transferred buffers, proxies whose
// traps detach them, huge BigInts, deep chains), each call caught, its result kept in a pool
// that later calls take their receivers and arguments from. Whatever the program does, it must
// end within a small multiple of its per-call budget (the run traps past it), inside the
// ceiling, and no value it sees may be one of the engine's internal markers. Every failure the
// sandbox classifies is a sound answer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>

#include "js/binding.h"
#include "js/interrupt.h"
#include "js/sandbox.h"
#include "js/testing_script.h"

namespace {

using namespace ostrivel::js;
using ostrivel::js::testing::evaluate_script;

// Reads the input a byte at a time; past its end every byte is 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t next_u32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{next()} << (8 * i);
    return value;
  }
  template <size_t N>
  const char* pick(const char* const (&table)[N]) {
    return table[next() % N];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Sizes at and near the limits: element counts, lengths, offsets, bit counts.
const char* const kSizes[] = {
    "0",           "1",          "2",          "7",          "8",           "16",
    "255",         "256",        "1023",       "1024",       "4095",        "65535",
    "65536",       "100000",     "1048576",    "1048577",    "4194304",     "8388608",
    "16777215",    "16777216",   "33554432",   "67108864",   "67108863",    "134217728",
    "268435456",   "1073741824", "2147483647", "2147483648", "4294967295",  "4294967296",
    "2 ** 53 - 1", "2 ** 53",    "-1",         "-0",         "-2147483648", "NaN",
    "Infinity",    "0.5",        "1e21",       "6000000",
};

// Expressions that give a function of the engine. Missing ones throw inside the caught call.
const char* const kHot[] = {
    "ArrayBuffer.prototype.transfer",
    "ArrayBuffer.prototype.transferToFixedLength",
    "ArrayBuffer.prototype.resize",
    "ArrayBuffer.prototype.slice",
    "Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'detached').get",
    "Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get",
    "TA.prototype.set",
    "TA.prototype.subarray",
    "TA.prototype.fill",
    "TA.prototype.copyWithin",
    "TA.prototype.sort",
    "TA.prototype.toSorted",
    "TA.prototype.with",
    "TA.prototype.indexOf",
    "TA.prototype.lastIndexOf",
    "TA.prototype.includes",
    "TA.prototype.join",
    "TA.prototype.slice",
    "TA.prototype.map",
    "TA.prototype.reverse",
    "TA.prototype.at",
    "Object.getOwnPropertyDescriptor(TA.prototype, 'buffer').get",
    "Object.getOwnPropertyDescriptor(TA.prototype, 'length').get",
    "TA.from",
    "Uint8Array",
    "Float64Array",
    "BigInt64Array",
    "DataView",
    "DataView.prototype.getFloat64",
    "DataView.prototype.setBigInt64",
    "DataView.prototype.setUint32",
    "Array.prototype.sort",
    "Array.prototype.splice",
    "Array.prototype.flat",
    "Array.prototype.flatMap",
    "Array.prototype.join",
    "Array.prototype.concat",
    "Array.prototype.copyWithin",
    "Array.prototype.fill",
    "Array.prototype.includes",
    "Array.prototype.toSpliced",
    "Array.prototype.with",
    "Array.prototype.reduce",
    "Array.from",
    "Array.prototype.push",
    "String.prototype.indexOf",
    "String.prototype.lastIndexOf",
    "String.prototype.includes",
    "String.prototype.split",
    "String.prototype.replaceAll",
    "String.prototype.replace",
    "String.prototype.normalize",
    "String.prototype.padStart",
    "String.prototype.repeat",
    "String.prototype.localeCompare",
    "String.prototype.match",
    "String.prototype.matchAll",
    "String.prototype.toWellFormed",
    "String.prototype.toLowerCase",
    "String.prototype.concat",
    "String.prototype.at",
    "String.fromCharCode",
    "String.fromCodePoint",
    "String",
    "RegExp",
    "RegExp.prototype.exec",
    "RegExp.prototype[Symbol.replace]",
    "RegExp.prototype[Symbol.split]",
    "RegExp.prototype[Symbol.matchAll]",
    "RegExp.escape",
    "BigInt",
    "BigInt.prototype.toString",
    "BigInt.asUintN",
    "BigInt.asIntN",
    "Number.prototype.toString",
    "Number.prototype.toFixed",
    "Number.prototype.toPrecision",
    "JSON.stringify",
    "JSON.parse",
    "Set.prototype.union",
    "Set.prototype.intersection",
    "Set.prototype.difference",
    "Set.prototype.symmetricDifference",
    "Set.prototype.isSubsetOf",
    "Set.prototype.isSupersetOf",
    "Set.prototype.isDisjointFrom",
    "Map.groupBy",
    "Object.groupBy",
    "Iterator.prototype.map",
    "Iterator.prototype.filter",
    "Iterator.prototype.take",
    "Iterator.prototype.drop",
    "Iterator.prototype.flatMap",
    "Iterator.prototype.toArray",
    "Iterator.prototype.reduce",
    "Iterator.from",
    "Array.prototype.values",
    "Object.keys",
    "Object.entries",
    "Object.assign",
    "Object.defineProperty",
    "Object.fromEntries",
    "Reflect.ownKeys",
    "Proxy.revocable",
    "Promise.all",
    "Promise.try",
    "Math.sumPrecise",
    "Math.f16round",
    "Math.max",
    "escape",
    "unescape",
    "encodeURIComponent",
    "decodeURIComponent",
    "Function.prototype.bind",
    "Function.prototype.apply",
    "Function.prototype.toString",
    "Error.prototype.toString",
};

// Handlers for proxies: transparent, detaching, throwing, lying.
const char* const kHandlers[] = {
    "{}",
    "{ get(t, k, r) { D(); return Reflect.get(t, k); } }",
    "{ get() { throw new Error('trap'); } }",
    "{ ownKeys() { D(); return []; } }",
    "{ getOwnPropertyDescriptor(t, k) { D(); return Reflect.getOwnPropertyDescriptor(t, k); } }",
    "{ has() { D(); return true; } }",
    "{ get(t, k) { return k === 'length' ? 2 ** 53 - 1 : Reflect.get(t, k); } }",
    "{ set() { D(); return true; }, defineProperty() { D(); return true; } }",
    "{ apply(t, self, args) { D(); return Reflect.apply(t, self, args); } }",
};

// Operators between two values: each converts its operands its own way (to numbers, BigInts,
// texts, property keys), and a BigInt meets a text in the comparisons.
const char* const kOperators[] = {
    "<", "<=", ">",  ">=", "==",  "!=", "===", "+", "-",  "*",          "/",
    "%", "**", "<<", ">>", ">>>", "&",  "|",   "^", "in", "instanceof",
};

// Writes the program for the input.
class Generator {
 public:
  explicit Generator(Bytes& in) : in_(in) {}

  std::string program() {
    out_ = "const $ = [];\n";
    for (int statements = 0; statements < 48 && !in_.done(); ++statements) statement();
    return out_;
  }

 private:
  std::string size() {
    const uint8_t choice = in_.next();
    if (choice < 250) return kSizes[choice % std::size(kSizes)];
    return std::to_string(in_.next_u32());
  }

  std::string pool() { return "$[" + std::to_string(in_.next() % pool_) + "]"; }

  // A receiver or argument: a kept result (when there is one) or a hostile value.
  std::string value() {
    if (in_.next() < 96 && pool_ > 0) return pool();
    return hostile();
  }

  std::string function() {
    const uint8_t choice = in_.next();
    if (choice < 160) return kHot[in_.next() % std::size(kHot)];
    return "F[" + std::to_string(in_.next() << 8 | in_.next()) + " % F.length]";
  }

  std::string args() {
    std::string text = "[";
    for (int n = in_.next() % 4, i = 0; i < n; ++i) text += (i ? ", " : "") + value();
    return text + "]";
  }

  std::string hostile() {
    if (depth_ > 3) return "0";
    ++depth_;
    std::string text;
    switch (in_.next() % 48) {
      case 0:
        text = "undefined";
        break;
      case 1:
        text = "null";
        break;
      case 2:
        text = size();
        break;
      case 3:
        text = "'abc'";
        break;
      case 4:
        text = "'\\ud800x'";
        break;
      case 5:
        text = "'a'.repeat(" + size() + ")";
        break;
      case 6:
        text = "'ab'.repeat(" + size() + ") + 'c'";
        break;
      case 7:
        text = "'\\u1e9b\\u0323\\uac00'.repeat(" + size() + ")";
        break;
      case 8:
        text = "'\\u{1f600}'.repeat(" + size() + ")";
        break;
      case 9:
        text = "-1n";
        break;
      case 10:
        text = "1n << BigInt(" + size() + ")";
        break;
      case 11:
        text = "-(2n ** BigInt(" + size() + "))";
        break;
      case 12:
        text = "new ArrayBuffer(" + size() + ")";
        break;
      case 13:
        text = "new ArrayBuffer(" + size() + ", { maxByteLength: " + size() + " })";
        break;
      case 14:
        text = "((b) => (b.transfer(), b))(new ArrayBuffer(" + size() + "))";
        break;
      case 15:
        text =
            "((b) => { const v = new Int32Array(b); b.transfer(); G(); return v; })"
            "(new ArrayBuffer(" +
            size() + "))";
        break;
      case 16:
        text = "new Uint16Array(new ArrayBuffer(8, { maxByteLength: " + size() + " }))";
        break;
      case 17:
        text = "new Uint8Array(" + size() + ")";
        break;
      case 18:
        text = "new Float64Array(" + size() + ")";
        break;
      case 19:
        text = "new BigUint64Array(" + size() + ")";
        break;
      case 20:
        text = "new DataView(new ArrayBuffer(" + size() + "))";
        break;
      case 21:
        text = "[1, 2, 3]";
        break;
      case 22:
        text = "Array(" + size() + ")";
        break;
      case 23:
        text = "Array(" + size() + ").fill(0)";
        break;
      case 24:
        text = "{ length: " + size() + " }";
        break;
      case 25:
        text = "((d) => { let a = []; for (let i = 0; i < d; i++) a = [a]; return a; })(" + size() +
               ")";
        break;
      case 26:
        text = "((d) => { let o = {}; for (let i = 0; i < d; i++) o = { o }; return o; })(" +
               size() + ")";
        break;
      case 27:
        text = "Object.create(null)";
        break;
      case 28:
        text = "{ get x() { throw 1; }, y: 2 }";
        break;
      case 29:
        text = "{ valueOf() { D(); return " + size() + "; } }";
        break;
      case 30:
        text = "{ [Symbol.toPrimitive]() { D(); G(); return " + size() + "; } }";
        break;
      case 31:
        text = "new Proxy(" + value() + ", " + in_.pick(kHandlers) + ")";
        break;
      case 32:
        text = "((p) => (p.revoke(), p.proxy))(Proxy.revocable({}, {}))";
        break;
      case 33:
        text =
            "((d) => { let p = {}; for (let i = 0; i < d; i++) p = new Proxy(p, {}); "
            "return p; })(" +
            size() + ")";
        break;
      case 34:
        text = "(x) => x";
        break;
      case 35:
        text = "(a, b) => { D(); return a < b ? -1 : 1; }";
        break;
      case 36:
        text = "() => { throw new Error('cb'); }";
        break;
      case 37:
        text = "function* () { yield 1; D(); yield 2; }";
        break;
      case 38:
        text = "/(a+)+b|(?<n>x)/dg";
        break;
      case 39:
        text = "/[\\p{L}\\d]+/gu";
        break;
      case 40:
        text = "new Set([1, 2, 3])";
        break;
      case 41:
        text = "new Map([[1, 2]])";
        break;
      case 42:
        text = "{ size: " + size() +
               ", has() { D(); return true; }, keys() { return [1, 2]"
               ".values(); } }";
        break;
      case 43:
        text = "[1, 2].values()";
        break;
      case 44:
        text = "Iterator.from({ next() { return { done: false, value: 1 }; } })";
        break;
      case 45:
        text =
            "((d) => { let it = [1].values(); for (let i = 0; i < d; i++) it = it.map("
            "(x) => x); return it; })(" +
            size() + ")";
        break;
      case 46:
        text = "'{\"a\":[1,{\"b\":null}]}'";
        break;
      default:
        text = "Symbol('s')";
        break;
    }
    --depth_;
    return text;
  }

  void push(const std::string& expression) {
    out_ += "$.push(T(() => (" + expression + ")));\n";
    ++pool_;
  }

  void statement() {
    switch (in_.next() % 11) {
      case 0:
      case 1:
        push(hostile());
        break;
      case 2:
      case 3:
      case 4: {
        const std::string callee = function();
        const std::string self = value();
        push("Reflect.apply(" + callee + ", " + self + ", " + args() + ")");
        break;
      }
      case 5: {
        const std::string callee = function();
        push("Reflect.construct(" + callee + ", " + args() + ")");
        break;
      }
      case 6: {
        // A chain: the same call on its own result, up to a size.
        const std::string callee = function();
        const std::string start = value();
        const std::string count = size();
        const std::string rest = args();
        out_ += "{ let x = " + start + "; for (let k = 0; k < " + count +
                "; k++) x = T(() => "
                "Reflect.apply(" +
                callee + ", x, " + rest + ")); $.push(x); }\n";
        ++pool_;
        break;
      }
      case 7: {
        const std::string target = value();
        const std::string key = in_.next() < 128 ? size() : "'length'";
        const std::string stored = value();
        push("(" + target + ")[" + key + "] = " + stored);
        break;
      }
      case 8: {
        const std::string target = value();
        push("(" + target + ")[" + size() + "]");
        break;
      }
      case 9: {
        const std::string left = value();
        const std::string right = value();
        push("(" + left + ") " + in_.pick(kOperators) + " (" + right + ")");
        break;
      }
      default:
        if (in_.next() < 128) {
          out_ += "G();\n";
        } else {
          push("((r) => r(r, " + size() + "))((r, n) => (n > 0 ? r(r, n - 1) + 1 : 0))");
        }
        break;
    }
  }

  Bytes& in_;
  std::string out_;
  size_t pool_ = 0;
  int depth_ = 0;
};

// Traps on a value that rule code must never see: the engine's internal markers.
JSValue check_value(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  for (int i = 0; i < argc; ++i) {
    switch (JS_VALUE_GET_TAG(argv[i])) {
      case JS_TAG_UNINITIALIZED:
      case JS_TAG_CATCH_OFFSET:
      case JS_TAG_EXCEPTION:
      case JS_TAG_MODULE:
      case JS_TAG_FUNCTION_BYTECODE:
        __builtin_trap();
      default:
        break;
    }
  }
  (void)ctx;
  return JS_UNDEFINED;
}

JSValue collect(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  JS_RunGC(JS_GetRuntime(ctx));
  return JS_UNDEFINED;
}

// Set up before the program, with the deadline unarmed: `F` is every function the globals reach
// (their own members and their prototypes', in name order; made on first use, which the
// deadline then covers), `T` runs a call and keeps what it
// gives or throws, `D` detaches or shrinks every buffer of the pool.
constexpr std::string_view kHarness = R"js(
globalThis.TA = Object.getPrototypeOf(Uint8Array);
Object.defineProperty(globalThis, 'F', { configurable: true, get() {
  const value = (() => {
  const seen = new Set(), out = [];
  const add = (f) => { if (typeof f === 'function' && !seen.has(f)) { seen.add(f); out.push(f); } };
  const walk = (o) => {
    if (o === null || (typeof o !== 'object' && typeof o !== 'function')) return;
    const keys = Reflect.ownKeys(o).sort((a, b) => (String(a) < String(b) ? -1 : 1));
    for (const k of keys) {
      const d = Object.getOwnPropertyDescriptor(o, k);
      add(d.value); add(d.get); add(d.set);
    }
  };
  const names = Object.getOwnPropertyNames(globalThis).filter((k) => k !== 'F');
  const roots = names.sort().map((k) => globalThis[k]);
  roots.push(TA, Object.getPrototypeOf([].values()), Object.getPrototypeOf(''[Symbol.iterator]()),
             Object.getPrototypeOf(function* () {}), Object.getPrototypeOf(/a/g[Symbol.matchAll]('')));
  for (const r of roots) { walk(r); if (r) walk(r.prototype); }
  return out;
  })();
  Object.defineProperty(globalThis, 'F', { value });
  return value;
} });
globalThis.T = (f) => {
  try { const v = f(); K(v); return v; } catch (e) { K(e); return e; }
};
globalThis.D = () => {
  for (const x of globalThis.$ ?? []) {
    try {
      const b = x instanceof ArrayBuffer ? x : ArrayBuffer.isView(x) ? x.buffer : null;
      if (b && b.resizable) b.resize(0); else if (b) b.transfer();
    } catch {}
  }
};
)js";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  std::string program = Generator(in).program();
  // For triage: a program of one's own in place of the generated one.
  if (const char* own = getenv("SANDBOX_FUZZ_JS")) {
    std::ifstream file(own, std::ios::binary);
    program.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // One sandbox per input, so that a finding replays alone.
  SandboxLimits limits;
  limits.rule_timeout = Duration::from_millis(200);
  limits.global_timeout = Duration{1, 0};
  auto made =
      create_sandbox(limits, start_run_budget(Duration{1, 0}), ModuleSource{"/", {}, {}, {}});
  if (!made) __builtin_trap();
  Sandbox& box = *made;
  JSContext* ctx = box.context();
  JSValue global = JS_GetGlobalObject(ctx);
  JS_SetPropertyStr(ctx, global, "K", JS_NewCFunction(ctx, check_value, "K", 1));
  JS_SetPropertyStr(ctx, global, "G", JS_NewCFunction(ctx, collect, "G", 0));
  JS_FreeValue(ctx, global);
  // The set-up runs under the run budget too: on a starved machine that budget can pass before
  // the program starts, which is a sound stop and no finding.
  const auto set_up = [&](std::string_view script) {
    auto ran = evaluate_script(box, script, Duration{86400, 0});
    if (ran) return true;
    if (!std::holds_alternative<JsError::RunTimeout>(ran.error().kind)) __builtin_trap();
    return false;
  };
  if (!set_up(kHarness)) return 0;
  // A script run before every program: for a long run, it can take away a built-in whose known
  // fault is being mended, so that the fuzzer spends its time elsewhere.
  static const std::string prelude = [] {
    const char* path = getenv("SANDBOX_FUZZ_PRELUDE");
    if (path == nullptr) return std::string();
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }();
  if (!prelude.empty() && !set_up(prelude)) return 0;
  if (getenv("SANDBOX_FUZZ_PRINT")) fprintf(stderr, "%s", program.c_str());

  // The budget is the oracle: a program stopped later than a small multiple of its per-call
  // budget (in this build's own time, whose sanitizers slow every step alike) is a finding.
  static const double overrun_factor = [] {
    const char* factor = getenv("SANDBOX_FUZZ_OVERRUN_FACTOR");
    return factor != nullptr ? atof(factor) : 8.0;
  }();
  const auto started = std::chrono::steady_clock::now();
  arm_call_deadline(box.interrupt(), limits.rule_timeout);
  auto result = evaluate_script(box, program, limits.rule_timeout);
  if (!result) {
    // Any classified failure is a sound answer; its message must be readable.
    const std::string message = result.error().message();
    if (getenv("SANDBOX_FUZZ_PRINT")) fprintf(stderr, "-> %s\n", message.c_str());
  }
  // The jobs the program queued, bounded in number; the deadline still holds.
  JSContext* job_ctx = nullptr;
  for (int jobs = 0; jobs < 1000 && JS_ExecutePendingJob(box.runtime(), &job_ctx) > 0; ++jobs) {
  }
  clear_call_deadline(box.interrupt());
  const auto took = std::chrono::steady_clock::now() - started;
  const auto bound = std::chrono::duration<double>(
      overrun_factor * static_cast<double>(limits.rule_timeout.saturating_nanos()) * 1e-9);
  if (took > bound) {
    fprintf(stderr, "stopped after %.0f ms, past %.0f ms (%.1f x the %.0f ms budget)\n",
            std::chrono::duration<double, std::milli>(took).count(),
            std::chrono::duration<double, std::milli>(bound).count(), overrun_factor,
            static_cast<double>(limits.rule_timeout.saturating_nanos()) * 1e-6);
    __builtin_trap();
  }
  return 0;
}
