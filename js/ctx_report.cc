#include "js/ctx_report.h"

#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "js/ctx_members.h"
#include "js/memory_ceiling.h"
#include "js/sandbox.h"

namespace ostrivel::js {
namespace {

constexpr std::string_view kReportArgument =
    "ctx.report expects a message string or an options object — { message?, fix? }";
constexpr std::string_view kFixNotObject = "ctx.report's `fix` expects { node, text, safe? }";
constexpr std::string_view kFixIncomplete =
    "ctx.report's `fix` needs a `node` to replace and the `text` to put there";
constexpr std::string_view kFactNotObject = "ctx.emitFact expects an object";
constexpr std::string_view kFactKind =
    "ctx.emitFact requires a non-empty string `kind` — it is what ctx.facts(kind) selects on, "
    "so a fact without one can never be read back";
constexpr std::string_view kFactNotJson =
    "ctx.emitFact could not serialize this fact — facts are cached, so they have to survive "
    "JSON";

// Reads `object[name]`; a getter may run rule code, so nothing of the host is borrowed here.
Value member(JSContext* ctx, JSValueConst object, const char* name) {
  return {ctx, JS_GetPropertyStr(ctx, object, name)};
}

struct FixRead {
  bool failed = false;
  std::optional<core::Fix> fix;
};

FixRead read_fix(JSContext* ctx, JSValueConst options, const NodeTable& table) {
  FixRead out;
  Value fix = member(ctx, options, "fix");
  if (fix.is_exception()) {
    out.failed = true;
    return out;
  }
  if (JS_IsUndefined(fix.get()) || JS_IsNull(fix.get())) return out;
  if (!JS_IsObject(fix.get())) {
    throw_type_error(ctx, kFixNotObject);
    out.failed = true;
    return out;
  }
  Value node = member(ctx, fix.get(), "node");
  if (node.is_exception()) {
    out.failed = true;
    return out;
  }
  Value text = member(ctx, fix.get(), "text");
  if (text.is_exception()) {
    out.failed = true;
    return out;
  }
  const std::optional<NodeHandle> handle = as_handle(node.get());
  if (!handle || !JS_IsString(text.get())) {
    throw_type_error(ctx, kFixIncomplete);
    out.failed = true;
    return out;
  }
  std::optional<std::string> replacement = to_utf8(ctx, text.get());
  if (!replacement) {
    out.failed = true;
    return out;
  }
  Value safe = member(ctx, fix.get(), "safe");
  if (safe.is_exception()) {
    out.failed = true;
    return out;
  }
  const std::optional<TSNode> target = table.resolve(*handle);
  if (!target) return out;
  out.fix =
      core::Fix{ts_node_start_byte(*target), ts_node_end_byte(*target), std::move(*replacement),
                JS_IsBool(safe.get()) && JS_ToBool(ctx, safe.get()) == 1};
  return out;
}

JSValue report(const NativeCall& call, const NodeTable& table, std::vector<RuleReport>& list) {
  JSContext* ctx = call.ctx;
  if (!check_arity(call, 1)) return JS_EXCEPTION;
  const std::optional<NodeHandle> handle = to_handle(ctx, call.args[0]);
  if (!handle) return JS_EXCEPTION;
  const std::optional<TSNode> node = table.resolve(*handle);
  if (!node) return JS_UNDEFINED;
  RuleReport record{std::nullopt, std::nullopt, node_line(*node), node_column(*node), *handle};
  if (call.args.size() > 1) {
    JSValueConst second = call.args[1];
    if (JS_IsString(second)) {
      record.message = to_utf8(ctx, second);
      if (!record.message) return JS_EXCEPTION;
    } else if (JS_IsObject(second)) {
      // A getter that throws is not a value that leaves the message absent: its exception
      // (an interrupt at the call deadline included) must reach the handler.
      Value message = member(ctx, second, "message");
      if (message.is_exception()) return JS_EXCEPTION;
      if (JS_IsString(message.get())) {
        record.message = to_utf8(ctx, message.get());
        if (!record.message) return JS_EXCEPTION;
      }
      FixRead fix = read_fix(ctx, second, table);
      if (fix.failed) return JS_EXCEPTION;
      record.fix = std::move(fix.fix);
    } else {
      return throw_type_error(ctx, kReportArgument);
    }
  }
  const uint64_t held = sizeof(RuleReport) + (record.message ? record.message->size() : 0) +
                        (record.fix ? record.fix->replacement.size() : 0);
  if (!hold_native_memory(ctx, held)) return JS_ThrowOutOfMemory(ctx);
  list.push_back(std::move(record));
  return JS_UNDEFINED;
}

// Appends `text` as JSON.stringify quotes a string; false when it is not well-formed UTF-8 (a
// lone surrogate, which the stringifier writes as an escape).
bool append_quoted(std::string& out, std::string_view text) {
  if (!core::is_valid_utf8(text)) return false;
  out += '"';
  core::append_json_escaped(out, text);
  out += '"';
  return true;
}

// Whether `object` is an ordinary object: neither exotic (an array, a proxy, ...) nor of a class
// of its own, whatever it inherits from.
bool is_ordinary_object(JSContext* ctx, JSValueConst object) {
  thread_local JSClassID ordinary = 0;
  if (ordinary == 0) {
    Value plain(ctx, JS_NewObject(ctx));
    if (plain.is_exception()) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      return false;
    }
    ordinary = JS_GetClassID(plain.get());
  }
  return JS_IsObject(object) && JS_GetClassID(object) == ordinary;
}

// What JSON.stringify gives for the usual fact, written here where that needs neither rule code
// nor the stringifier: an ordinary object whose prototypes are ordinary objects and which, like
// them, has no `toJSON`, and whose own enumerable string-keyed properties are all data
// properties holding a well-formed string, a 31-bit-and-sign integer, a boolean or null. Nothing
// for any other fact (the stringifier writes it, and runs what it must), with no exception left
// pending.
std::optional<std::string> flat_fact_json(JSContext* ctx, JSValueConst fact) {
  const auto clear = [ctx] { JS_FreeValue(ctx, JS_GetException(ctx)); };
  Atom to_json(ctx, "toJSON");
  if (to_json.get() == JS_ATOM_NULL) {
    clear();
    return std::nullopt;
  }
  // An own property, looked up without running a getter or making anything: 1 found, 0 not.
  const auto has_own = [&](JSValueConst object, JSAtom name) {
    JSPropertyDescriptor desc;
    const int found = JS_GetOwnProperty(ctx, &desc, object, name);
    if (found > 0) {
      JS_FreeValue(ctx, desc.value);
      JS_FreeValue(ctx, desc.getter);
      JS_FreeValue(ctx, desc.setter);
    }
    return found;
  };
  if (!is_ordinary_object(ctx, fact) || has_own(fact, to_json.get()) != 0) return std::nullopt;
  for (Value proto(ctx, JS_GetPrototype(ctx, fact)); !JS_IsNull(proto.get());
       proto = Value(ctx, JS_GetPrototype(ctx, proto.get()))) {
    if (proto.is_exception()) {
      clear();
      return std::nullopt;
    }
    if (!is_ordinary_object(ctx, proto.get()) || has_own(proto.get(), to_json.get()) != 0) {
      return std::nullopt;
    }
  }
  JSPropertyEnum* names = nullptr;
  uint32_t count = 0;
  if (JS_GetOwnPropertyNames(ctx, &names, &count, fact, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) <
      0) {
    clear();
    return std::nullopt;
  }
  std::string out = "{";
  bool flat = true;
  for (uint32_t i = 0; i < count && flat; ++i) {
    JSPropertyDescriptor desc;
    const int found = JS_GetOwnProperty(ctx, &desc, fact, names[i].atom);
    if (found <= 0) {
      if (found < 0) clear();
      flat = false;
      break;
    }
    Value value(ctx, desc.value);
    Value getter(ctx, desc.getter);
    Value setter(ctx, desc.setter);
    const char* key = JS_AtomToCString(ctx, names[i].atom);
    if (key == nullptr) {
      clear();
      flat = false;
      break;
    }
    if (i > 0) out += ',';
    flat = (desc.flags & JS_PROP_GETSET) == 0 && append_quoted(out, key);
    JS_FreeCString(ctx, key);
    if (!flat) break;
    out += ':';
    const JSValueConst v = value.get();
    switch (JS_VALUE_GET_TAG(v)) {
      case JS_TAG_INT:
        out += std::to_string(JS_VALUE_GET_INT(v));
        break;
      case JS_TAG_BOOL:
        out += JS_VALUE_GET_BOOL(v) ? "true" : "false";
        break;
      case JS_TAG_NULL:
        out += "null";
        break;
      case JS_TAG_STRING: {
        CString text(ctx, v);
        if (!text.ok()) {
          clear();
          flat = false;
        } else {
          flat = append_quoted(out, text.view());
        }
        break;
      }
      default:
        flat = false;
    }
  }
  JS_FreePropertyEnum(ctx, names, count);
  if (!flat) return std::nullopt;
  out += '}';
  return out;
}

// What a fact keeps: its entry in the list and as much again of the room the list grows into,
// and each text's block (with the allocator's header) beyond the entry's small-string buffer.
uint64_t held_fact_bytes(const std::string& kind, const std::string& json) {
  const auto block = [](const std::string& text) -> uint64_t {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 + 16 : 0;
  };
  return 2 * sizeof(Fact) + block(kind) + block(json);
}

JSValue emit_fact(const NativeCall& call, std::vector<Fact>& list) {
  JSContext* ctx = call.ctx;
  if (!check_arity(call, 1)) return JS_EXCEPTION;
  JSValueConst fact = call.args[0];
  if (!JS_IsObject(fact)) return throw_type_error(ctx, kFactNotObject);
  Value kind = member(ctx, fact, "kind");
  if (kind.is_exception()) return JS_EXCEPTION;
  if (!JS_IsString(kind.get())) return throw_type_error(ctx, kFactKind);
  std::optional<std::string> kind_text = to_utf8(ctx, kind.get());
  if (!kind_text) return JS_EXCEPTION;
  if (kind_text->empty()) return throw_type_error(ctx, kFactKind);
  std::optional<std::string> json_text = flat_fact_json(ctx, fact);
  if (!json_text) {
    Value json(ctx, JS_JSONStringify(ctx, fact, JS_UNDEFINED, JS_UNDEFINED));
    if (json.is_exception()) return JS_EXCEPTION;
    if (!JS_IsString(json.get())) return throw_type_error(ctx, kFactNotJson);
    json_text = to_utf8(ctx, json.get());
    if (!json_text) return JS_EXCEPTION;
  }
  // A stored fact is one JSON object, which the reduce phase extends with its file: an array, a
  // wrapped number or string, or what a `toJSON` made of one, would read back as `{ file }` alone,
  // and its file's entry could never be cached. The stringifier is compact, so the first byte
  // tells.
  if (json_text->empty() || json_text->front() != '{') return throw_type_error(ctx, kFactNotJson);
  // The texts are kept as long as the run: built by appending, each holds up to twice its
  // length, which is given back here, and what is counted is what is held.
  json_text->shrink_to_fit();
  kind_text->shrink_to_fit();
  if (!hold_native_memory(ctx, held_fact_bytes(*kind_text, *json_text))) {
    return JS_ThrowOutOfMemory(ctx);
  }
  list.push_back(Fact{std::move(*kind_text), std::move(*json_text)});
  return JS_UNDEFINED;
}

}  // namespace

MemberGroup<2> report_members() {
  static constexpr FunctionMember kMembers[] = {
      {"report", 1,
       [](const FileHost& host) -> NativeFn {
         return [nodes = host.nodes, list = host.report_list](const NativeCall& call) {
           return report(call, *nodes, *list);
         };
       }},
      {"emitFact", 1, [](const FileHost& host) -> NativeFn {
         return [list = host.fact_list](const NativeCall& call) { return emit_fact(call, *list); };
       }}};
  return kMembers;
}

}  // namespace ostrivel::js
