#include "js/ctx_report.h"

#include <utility>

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
  Value json(ctx, JS_JSONStringify(ctx, fact, JS_UNDEFINED, JS_UNDEFINED));
  if (json.is_exception()) return JS_EXCEPTION;
  if (!JS_IsString(json.get())) return throw_type_error(ctx, kFactNotJson);
  std::optional<std::string> json_text = to_utf8(ctx, json.get());
  if (!json_text) return JS_EXCEPTION;
  // A stored fact is one JSON object, which the reduce phase extends with its file: an array, a
  // wrapped number or string, or what a `toJSON` made of one, would read back as `{ file }` alone,
  // and its file's entry could never be cached. The stringifier is compact, so the first byte
  // tells.
  if (json_text->empty() || json_text->front() != '{') return throw_type_error(ctx, kFactNotJson);
  if (!hold_native_memory(ctx, sizeof(Fact) + kind_text->size() + json_text->size())) {
    return JS_ThrowOutOfMemory(ctx);
  }
  list.push_back(Fact{std::move(*kind_text), std::move(*json_text)});
  return JS_UNDEFINED;
}

}  // namespace

std::span<const FunctionMember> report_members() {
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
