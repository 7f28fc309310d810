#include "js/reduce_ctx.h"

#include <cmath>
#include <set>
#include <utility>

#include "js/ctx_args.h"
#include "js/sandbox.h"

namespace ostrivel::js {
namespace {

constexpr std::string_view kNotLocation =
    "ctx.report in a reduce phase expects { file, line, column } — there is no parse tree here, "
    "so there are no nodes to report at";
constexpr std::string_view kBadLocation =
    "ctx.report in a reduce phase needs `file`, `line` and `column` — emit them on the fact "
    "during the per-file pass, where the node positions are still available";
constexpr std::string_view kBadMessage =
    "ctx.report in a reduce phase takes a message: either a string, or { message }";

std::optional<uint32_t> as_u32(JSValueConst value) {
  double number = 0;
  if (JS_VALUE_GET_TAG(value) == JS_TAG_INT) {
    number = JS_VALUE_GET_INT(value);
  } else if (JS_TAG_IS_FLOAT64(JS_VALUE_GET_TAG(value))) {
    number = JS_VALUE_GET_FLOAT64(value);
  } else {
    return std::nullopt;
  }
  if (!(number >= 0 && number <= 4294967295.0)) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// The selections (a kind, or none for all) whose first materialising has been credited to the
// ceiling: the facts count once as the run's input; further copies are the rule's own.
using Credited = std::set<std::optional<std::string>>;

JSValue facts(const NativeCall& call, const ReduceFactSource& source, Credited& credited) {
  std::optional<std::string> kind;
  if (!call.args.empty()) {
    kind = to_string_arg(call.ctx, call.args[0]);
    if (!kind) return JS_EXCEPTION;
  }
  const auto make = [&] {
    std::string text = "[";
    source.append_texts(kind, text);
    text += ']';
    return JS_ParseJSON(call.ctx, text.c_str(), text.size(), "<input>");
  };
  if (!credited.insert(kind).second) return make();
  // Making the text is part of making the input, and so is its time.
  JSValue parsed = JS_UNDEFINED;
  materialise_input(call.ctx, [&] { parsed = make(); });
  return parsed;
}

JSValue report(const NativeCall& call, std::vector<ReduceReport>& list) {
  JSContext* ctx = call.ctx;
  if (!check_arity(call, 1)) return JS_EXCEPTION;
  JSValueConst location = call.args[0];
  if (!JS_IsObject(location)) return throw_type_error(ctx, kNotLocation);
  Value file(ctx, JS_GetPropertyStr(ctx, location, "file"));
  if (file.is_exception()) return JS_EXCEPTION;
  Value line(ctx, JS_GetPropertyStr(ctx, location, "line"));
  if (line.is_exception()) return JS_EXCEPTION;
  Value column(ctx, JS_GetPropertyStr(ctx, location, "column"));
  if (column.is_exception()) return JS_EXCEPTION;
  const std::optional<uint32_t> line_number = as_u32(line.get());
  const std::optional<uint32_t> column_number = as_u32(column.get());
  if (!JS_IsString(file.get()) || !line_number || !column_number) {
    return throw_type_error(ctx, kBadLocation);
  }
  ReduceReport record;
  std::optional<std::string> file_text = to_utf8(ctx, file.get());
  if (!file_text) return JS_EXCEPTION;
  record.file = std::move(*file_text);
  record.line = *line_number;
  record.column = *column_number;
  if (call.args.size() > 1 && !JS_IsUndefined(call.args[1]) && !JS_IsNull(call.args[1])) {
    JSValueConst second = call.args[1];
    Value holder;
    JSValueConst message = second;
    if (JS_IsObject(second)) {
      holder = Value(ctx, JS_GetPropertyStr(ctx, second, "message"));
      if (holder.is_exception()) return JS_EXCEPTION;
      message = holder.get();
    }
    if (!JS_IsString(message)) return throw_type_error(ctx, kBadMessage);
    record.message = to_utf8(ctx, message);
    if (!record.message) return JS_EXCEPTION;
  }
  const uint64_t held =
      sizeof(ReduceReport) + record.file.size() + (record.message ? record.message->size() : 0);
  if (!hold_native_memory(ctx, held)) return JS_ThrowOutOfMemory(ctx);
  list.push_back(std::move(record));
  return JS_UNDEFINED;
}

}  // namespace

void ReduceFactList::append_texts(const std::optional<std::string>& kind, std::string& out) const {
  bool first = true;
  for (const ReduceFact& fact : facts_) {
    if (kind && fact.kind != *kind) continue;
    if (!first) out += ',';
    first = false;
    out += fact.json;
  }
}

Value new_facts_function(JSContext* ctx, std::shared_ptr<const ReduceFactSource> list) {
  auto credited = std::make_shared<Credited>();
  return new_native_function(ctx, "facts", 0,
                             [list = std::move(list), credited](const NativeCall& call) {
                               return facts(call, *list, *credited);
                             });
}

Value new_reduce_report_function(JSContext* ctx,
                                 std::shared_ptr<std::vector<ReduceReport>> reports) {
  return new_native_function(
      ctx, "report", 1,
      [reports = std::move(reports)](const NativeCall& call) { return report(call, *reports); });
}

Result<Value, EvalFailure> build_reduce_ctx(JSContext* ctx, const std::vector<std::string>& files,
                                            std::shared_ptr<const ReduceFactSource> facts,
                                            std::shared_ptr<std::vector<ReduceReport>> reports) {
  const auto failed = [ctx] { return Unexpected(exception_text(ctx)); };
  Value object(ctx, JS_NewObject(ctx));
  if (object.is_exception()) return failed();
  // The run's file list is its input, like the facts: it takes none of the ceiling.
  Value list;
  bool made = false;
  materialise_input(ctx, [&] {
    list = Value(ctx, JS_NewArray(ctx));
    if (list.is_exception()) return;
    for (size_t i = 0; i < files.size(); ++i) {
      Value path = new_string(ctx, files[i]);
      if (path.is_exception() ||
          JS_SetPropertyUint32(ctx, list.get(), static_cast<uint32_t>(i), path.release()) < 0) {
        return;
      }
    }
    made = true;
  });
  if (!made) return failed();
  if (!set_property(ctx, object.get(), "files", std::move(list))) return failed();
  Value facts_fn = new_facts_function(ctx, std::move(facts));
  if (facts_fn.is_exception() || !set_property(ctx, object.get(), "facts", std::move(facts_fn))) {
    return failed();
  }
  Value report_fn = new_reduce_report_function(ctx, std::move(reports));
  if (report_fn.is_exception() ||
      !set_property(ctx, object.get(), "report", std::move(report_fn))) {
    return failed();
  }
  return object;
}

}  // namespace ostrivel::js
