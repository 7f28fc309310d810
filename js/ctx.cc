#include "js/ctx.h"

#include "core/position.h"
#include "js/ctx_members.h"

namespace ostrivel::js {
namespace {

// A member answering from the node alone (shared access to the table).
template <typename Answer>
NativeFn reader(std::shared_ptr<NodeTable> nodes, Answer answer) {
  return [nodes = std::move(nodes), answer](const NativeCall& call) -> JSValue {
    const NodeArg arg = node_arg(call, 1, *nodes);
    if (arg.failed) return JS_EXCEPTION;
    if (!arg.node) return JS_UNDEFINED;
    return answer(call.ctx, *nodes, *arg.node);
  };
}

// A member that lists registered handles; an empty array when the handle names no node.
template <typename List>
NativeFn lister(std::shared_ptr<NodeTable> nodes, List list) {
  return [nodes = std::move(nodes), list](const NativeCall& call) -> JSValue {
    const NodeArg arg = node_arg(call, 1, *nodes);
    if (arg.failed) return JS_EXCEPTION;
    std::vector<NodeHandle> handles;
    if (arg.node) handles = list(*nodes, arg.handle);
    return handles_to_array(call.ctx, handles);
  };
}

bool is_char_boundary(std::string_view text, uint32_t offset) {
  if (offset > text.size()) return false;
  if (offset == text.size()) return true;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

}  // namespace

NodeArg node_arg(const NativeCall& call, int length, const NodeTable& table) {
  NodeArg out;
  if (!check_arity(call, length)) {
    out.failed = true;
    return out;
  }
  const std::optional<NodeHandle> handle = to_handle(call.ctx, call.args[0]);
  if (!handle) {
    out.failed = true;
    return out;
  }
  out.handle = *handle;
  out.node = table.resolve(*handle);
  return out;
}

uint32_t node_line(TSNode node) { return core::one_based(ts_node_start_point(node).row); }
uint32_t node_column(TSNode node) { return core::one_based(ts_node_start_point(node).column); }

bool set_function(JSContext* ctx, JSValueConst object, std::string_view name, int length,
                  NativeFn fn) {
  Value function = new_native_function(ctx, name, length, std::move(fn));
  if (function.is_exception()) return false;
  return set_property(ctx, object, name, std::move(function));
}

bool install_navigation(JSContext* ctx, JSValueConst object, const FileHost& host) {
  const auto& nodes = host.nodes;
  return set_function(ctx, object, "kind", 1,
                      reader(nodes,
                             [](JSContext* c, const NodeTable&, TSNode node) {
                               return new_string(c, ts_node_type(node)).release();
                             })) &&
         set_function(ctx, object, "text", 1,
                      reader(nodes,
                             [](JSContext* c, const NodeTable& table, TSNode node) -> JSValue {
                               const std::string_view source = table.source();
                               const uint32_t start = ts_node_start_byte(node);
                               const uint32_t end = ts_node_end_byte(node);
                               if (start > end || !is_char_boundary(source, start) ||
                                   !is_char_boundary(source, end)) {
                                 return JS_UNDEFINED;
                               }
                               return new_string(c, source.substr(start, end - start)).release();
                             })) &&
         set_function(
             ctx, object, "isNamed", 1,
             reader(nodes, [](JSContext* c, const NodeTable&,
                              TSNode node) { return JS_NewBool(c, ts_node_is_named(node)); })) &&
         set_function(ctx, object, "line", 1,
                      reader(nodes, [](JSContext* c, const NodeTable&,
                                       TSNode node) { return JS_NewInt64(c, node_line(node)); })) &&
         set_function(
             ctx, object, "column", 1,
             reader(nodes, [](JSContext* c, const NodeTable&,
                              TSNode node) { return JS_NewInt64(c, node_column(node)); })) &&
         set_function(ctx, object, "parent", 1,
                      [nodes](const NativeCall& call) -> JSValue {
                        const NodeArg arg = node_arg(call, 1, *nodes);
                        if (arg.failed) return JS_EXCEPTION;
                        if (!arg.node) return JS_UNDEFINED;
                        const auto parent = parent_handle(*nodes, arg.handle);
                        return parent ? handle_value(call.ctx, *parent) : JS_UNDEFINED;
                      }) &&
         set_function(ctx, object, "children", 1,
                      lister(nodes, [](NodeTable& table,
                                       NodeHandle h) { return child_handles(table, h, false); })) &&
         set_function(ctx, object, "namedChildren", 1,
                      lister(nodes, [](NodeTable& table,
                                       NodeHandle h) { return child_handles(table, h, true); })) &&
         set_function(ctx, object, "ancestors", 1,
                      lister(nodes, [](NodeTable& table, NodeHandle h) {
                        return ancestor_handles(table, h);
                      }));
}

bool install_loc(JSContext* ctx, JSValueConst object, const FileHost& host) {
  return set_function(
      ctx, object, "loc", 1,
      [nodes = host.nodes, path = host.path](const NativeCall& call) -> JSValue {
        const NodeArg arg = node_arg(call, 1, *nodes);
        if (arg.failed) return JS_EXCEPTION;
        if (!arg.node) return JS_UNDEFINED;
        JSContext* c = call.ctx;
        Value loc(c, JS_NewObject(c));
        if (loc.is_exception()) return JS_EXCEPTION;
        Value file = new_string(c, *path);
        if (file.is_exception() || !set_property(c, loc.get(), "file", std::move(file)) ||
            !set_property(c, loc.get(), "line", Value(c, JS_NewInt64(c, node_line(*arg.node)))) ||
            !set_property(c, loc.get(), "column",
                          Value(c, JS_NewInt64(c, node_column(*arg.node))))) {
          return JS_EXCEPTION;
        }
        return loc.release();
      });
}

namespace {

// Sets the members of a new `ctx` on `object`; false when a step throws.
bool install_ctx(const FileHost& host, JSContext* ctx, JSValueConst object) {
  Value path = new_string(ctx, *host.path);
  if (path.is_exception() || !set_property(ctx, object, "filePath", std::move(path)) ||
      !set_property(ctx, object, "root", Value(ctx, JS_NewInt32(ctx, 0)))) {
    return false;
  }
  Value text(ctx, host.nodes->source_string(ctx));
  if (text.is_exception() || !set_property(ctx, object, "fileText", std::move(text))) {
    return false;
  }
  if (!install_navigation(ctx, object, host) || !install_bindings(ctx, object, host) ||
      !install_loc(ctx, object, host) || !install_report(ctx, object, host)) {
    return false;
  }
  if (host.file_access && !install_file_access(ctx, object, host)) return false;
  if (host.language && !install_subtree_queries(ctx, object, host)) return false;
  if (host.today) {
    return define_getter(ctx, object, "today", 0,
                         [flag = host.today_read, date = host.today](const NativeCall& call) {
                           *flag = true;
                           return new_string(call.ctx, *date).release();
                         });
  }
  return true;
}

}  // namespace

Result<Value, EvalFailure> build_ctx(const FileHost& host, JSContext* ctx) {
  Value object(ctx, JS_NewObject(ctx));
  if (object.is_exception() || !install_ctx(host, ctx, object.get())) {
    return Unexpected(exception_text(ctx));
  }
  return object;
}

CtxBuilder::~CtxBuilder() { drop_members(); }

void CtxBuilder::drop_members() {
  for (const Member& member : members_) {
    JS_FreeAtom(ctx_, member.name);
    JS_FreeValue(ctx_, member.value);
  }
  members_.clear();
}

// The members are read back from a first `ctx` made without a prototype, so that no setter a
// rule may have put on `Object.prototype` stands between them and the object.
bool CtxBuilder::make_members() {
  Value first(ctx_, JS_NewObjectProto(ctx_, JS_NULL));
  if (first.is_exception() || !install_ctx(host_, ctx_, first.get())) return false;
  JSPropertyEnum* names = nullptr;
  uint32_t count = 0;
  if (JS_GetOwnPropertyNames(ctx_, &names, &count, first.get(), JS_GPN_STRING_MASK) < 0) {
    return false;
  }
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    JSPropertyDescriptor desc;
    if (ok && JS_GetOwnProperty(ctx_, &desc, first.get(), names[i].atom) == 1) {
      const bool getter = (desc.flags & JS_PROP_GETSET) != 0;
      members_.push_back(
          {JS_DupAtom(ctx_, names[i].atom), getter ? desc.getter : desc.value, getter});
      JS_FreeValue(ctx_, getter ? desc.value : desc.getter);
      JS_FreeValue(ctx_, desc.setter);
    } else {
      ok = false;
    }
    JS_FreeAtom(ctx_, names[i].atom);
  }
  js_free(ctx_, names);
  return ok;
}

Result<Value, EvalFailure> CtxBuilder::build() {
  const auto failed = [this] { return Unexpected(exception_text(ctx_)); };
  if (!made_) {
    if (!make_members()) {
      drop_members();
      return failed();
    }
    made_ = true;
  }
  Value object(ctx_, JS_NewObject(ctx_));
  if (object.is_exception()) return failed();
  for (const Member& member : members_) {
    const int done =
        member.getter
            ? JS_DefinePropertyGetSet(ctx_, object.get(), member.name,
                                      JS_DupValue(ctx_, member.value), JS_UNDEFINED, 0)
            : JS_SetProperty(ctx_, object.get(), member.name, JS_DupValue(ctx_, member.value));
    if (done < 0) return failed();
  }
  return object;
}

Result<void, JsError> CheckCall::call(
    Sandbox& sandbox, uint32_t index,
    std::span<const std::pair<std::string_view, NodeHandle>> captures, Duration armed_timeout) {
  return run_evaluation(
      sandbox, [&] { return run(sandbox.context(), index, captures); }, armed_timeout);
}

std::optional<EvalFailure> CheckCall::run(
    JSContext* ctx, uint32_t index,
    std::span<const std::pair<std::string_view, NodeHandle>> captures) {
  if (function_.context() == nullptr) {
    auto made = eval_script(
        ctx, "(function (i, m) { return globalThis.__ostrivelConfig.rules[i].check(ctx, m) })");
    if (!made) return std::move(made).error();
    // Named as the frame of an evaluated script, so a stack reads as the script's would.
    if (JS_DefinePropertyValueStr(ctx, made->get(), "name", JS_NewString(ctx, "<eval>"),
                                  JS_PROP_CONFIGURABLE) < 0) {
      return exception_text(ctx);
    }
    function_ = std::move(*made);
  }
  // As the object literal of the script: each name in order, a later one of the same name
  // replacing the value, "__proto__" setting no property (a number is no prototype).
  Value m(ctx, JS_NewObject(ctx));
  if (m.is_exception()) return exception_text(ctx);
  for (const auto& [name, handle] : captures) {
    if (name == "__proto__") continue;
    Atom atom(ctx, name);
    if (atom.get() == JS_ATOM_NULL ||
        JS_DefinePropertyValue(ctx, m.get(), atom.get(), JS_NewUint32(ctx, handle), JS_PROP_C_W_E) <
            0) {
      return exception_text(ctx);
    }
  }
  JSValueConst args[] = {JS_NewUint32(ctx, index), m.get()};
  Value result(ctx, JS_Call(ctx, function_.get(), JS_UNDEFINED, 2, args));
  if (result.is_exception()) return exception_text(ctx);
  return std::nullopt;
}

Result<void, EvalFailure> set_ctx_global(JSContext* ctx, Value value) {
  if (!set_global(ctx, "ctx", std::move(value))) return Unexpected(exception_text(ctx));
  return {};
}

}  // namespace ostrivel::js
