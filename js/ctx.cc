#include "js/ctx.h"

#include <array>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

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

std::span<const FunctionMember> navigation_members() {
  static constexpr FunctionMember kMembers[] = {
      {"kind", 1,
       [](const FileHost& host) {
         return reader(host.nodes, [](JSContext* c, const NodeTable&, TSNode node) {
           return new_string(c, ts_node_type(node)).release();
         });
       }},
      {"text", 1,
       [](const FileHost& host) {
         return reader(host.nodes,
                       [](JSContext* c, const NodeTable& table, TSNode node) -> JSValue {
                         const std::string_view source = table.source();
                         const uint32_t start = ts_node_start_byte(node);
                         const uint32_t end = ts_node_end_byte(node);
                         if (start > end || !is_char_boundary(source, start) ||
                             !is_char_boundary(source, end)) {
                           return JS_UNDEFINED;
                         }
                         return new_string(c, source.substr(start, end - start)).release();
                       });
       }},
      {"isNamed", 1,
       [](const FileHost& host) {
         return reader(host.nodes, [](JSContext* c, const NodeTable&, TSNode node) {
           return JS_NewBool(c, ts_node_is_named(node));
         });
       }},
      {"line", 1,
       [](const FileHost& host) {
         return reader(host.nodes, [](JSContext* c, const NodeTable&, TSNode node) {
           return JS_NewInt64(c, node_line(node));
         });
       }},
      {"column", 1,
       [](const FileHost& host) {
         return reader(host.nodes, [](JSContext* c, const NodeTable&, TSNode node) {
           return JS_NewInt64(c, node_column(node));
         });
       }},
      {"parent", 1,
       [](const FileHost& host) -> NativeFn {
         return [nodes = host.nodes](const NativeCall& call) -> JSValue {
           const NodeArg arg = node_arg(call, 1, *nodes);
           if (arg.failed) return JS_EXCEPTION;
           if (!arg.node) return JS_UNDEFINED;
           const auto parent = parent_handle(*nodes, arg.handle);
           return parent ? handle_value(call.ctx, *parent) : JS_UNDEFINED;
         };
       }},
      {"children", 1,
       [](const FileHost& host) {
         return lister(host.nodes, [](NodeTable& table, NodeHandle h) {
           return child_handles(table, h, false);
         });
       }},
      {"namedChildren", 1,
       [](const FileHost& host) {
         return lister(host.nodes, [](NodeTable& table, NodeHandle h) {
           return child_handles(table, h, true);
         });
       }},
      {"ancestors", 1, [](const FileHost& host) {
         return lister(host.nodes,
                       [](NodeTable& table, NodeHandle h) { return ancestor_handles(table, h); });
       }}};
  return kMembers;
}

std::span<const FunctionMember> loc_members() {
  static constexpr FunctionMember kMembers[] = {
      {"loc", 1, [](const FileHost& host) -> NativeFn {
         return [nodes = host.nodes, path = host.path](const NativeCall& call) -> JSValue {
           const NodeArg arg = node_arg(call, 1, *nodes);
           if (arg.failed) return JS_EXCEPTION;
           if (!arg.node) return JS_UNDEFINED;
           JSContext* c = call.ctx;
           Value loc(c, JS_NewObject(c));
           if (loc.is_exception()) return JS_EXCEPTION;
           Value file = new_string(c, *path);
           if (file.is_exception() || !set_property(c, loc.get(), "file", std::move(file)) ||
               !set_property(c, loc.get(), "line",
                             Value(c, JS_NewInt64(c, node_line(*arg.node)))) ||
               !set_property(c, loc.get(), "column",
                             Value(c, JS_NewInt64(c, node_column(*arg.node))))) {
             return JS_EXCEPTION;
           }
           return loc.release();
         };
       }}};
  return kMembers;
}

namespace {

// One member of `ctx`, in the order of the object: three values, the functions, the getter.
struct MemberDef {
  enum class Kind : uint8_t { kFilePath, kRoot, kFileText, kFunction, kToday };
  std::string_view name;
  int length = 0;
  Kind kind = Kind::kFunction;
  MemberMaker make = nullptr;
};

std::vector<MemberDef> list_members(bool file_access, bool language, bool today) {
  using Kind = MemberDef::Kind;
  std::vector<MemberDef> out{{"filePath", 0, Kind::kFilePath, nullptr},
                             {"root", 0, Kind::kRoot, nullptr},
                             {"fileText", 0, Kind::kFileText, nullptr}};
  const auto add = [&out](std::span<const FunctionMember> group) {
    for (const FunctionMember& member : group) {
      out.push_back({member.name, member.length, Kind::kFunction, member.make});
    }
  };
  add(navigation_members());
  add(binding_members());
  add(loc_members());
  add(report_members());
  if (file_access) add(file_access_members());
  if (language) add(subtree_query_members());
  if (today) out.push_back({"today", 0, Kind::kToday, nullptr});
  return out;
}

// Which of the few lists of members a `ctx` over `host` has.
size_t list_of(const FileHost& host) {
  return (host.file_access ? 1 : 0) | (host.language ? 2 : 0) | (host.today ? 4 : 0);
}

// The members of a `ctx` over `host`: the same few lists for every host, made once.
const std::vector<MemberDef>& members_of(const FileHost& host) {
  static const std::array<std::vector<MemberDef>, 8> lists = [] {
    std::array<std::vector<MemberDef>, 8> out;
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = list_members((i & 1) != 0, (i & 2) != 0, (i & 4) != 0);
    }
    return out;
  }();
  return lists[list_of(host)];
}

// The lazy properties of the objects that keep shapes: never read (no rule code reaches them).
JSValue keeper_init(JSContext*, JSLazyProperty*) { return JS_UNDEFINED; }
void keeper_drop(JSRuntime*, JSLazyProperty*) {}
JSLazyProperty g_keeper_lazy{&keeper_init, &keeper_drop};

// The native code of a function member (of the getter for `today`) over `host`.
NativeFn member_code(const FileHost& host, const MemberDef& def) {
  if (def.kind == MemberDef::Kind::kToday) {
    return [flag = host.today_read, date = host.today](const NativeCall& call) {
      *flag = true;
      return new_string(call.ctx, *date).release();
    };
  }
  return def.make(host);
}

// What the functions of one member (or the getters of `today`) over one host share while the
// builder lives: the native code, made when the first object needs it (the functions are each
// object's own, their code is not rule code's to see), and the atom of the function's name.
struct SharedCode {
  JSValue code = JS_UNDEFINED;
  JSAtom function_name = JS_ATOM_NULL;
};

// The value of one member over `host`, a new reference (the getter's function for `today`), or
// JS_EXCEPTION with the engine's exception pending. A function is made over `shared` when given
// (with `name_key`, the atom "name"), else with code and name of its own: the same function.
JSValue make_member(JSContext* ctx, const FileHost& host, const MemberDef& def,
                    SharedCode* shared = nullptr, JSAtom name_key = JS_ATOM_NULL) {
  switch (def.kind) {
    case MemberDef::Kind::kFilePath:
      return new_string(ctx, *host.path).release();
    case MemberDef::Kind::kRoot:
      return JS_NewInt32(ctx, 0);
    case MemberDef::Kind::kFileText:
      return host.nodes->source_string(ctx);
    case MemberDef::Kind::kFunction:
    case MemberDef::Kind::kToday: {
      const int length = def.kind == MemberDef::Kind::kToday ? 0 : def.length;
      if (shared == nullptr || name_key == JS_ATOM_NULL) {
        return new_native_function(ctx,
                                   def.kind == MemberDef::Kind::kToday ? "get today" : def.name,
                                   length, member_code(host, def))
            .release();
      }
      if (JS_IsUndefined(shared->code)) {
        Value code = new_native_code(ctx, member_code(host, def));
        if (code.is_exception()) return JS_EXCEPTION;
        shared->code = code.release();
      }
      return new_native_function_over(ctx, name_key, shared->function_name, length, shared->code)
          .release();
    }
  }
  return JS_UNDEFINED;
}

// Sets one member on `object`: assigned, or for `today` defined as a non-enumerable,
// non-configurable getter. Takes `value`; false when the engine refuses.
bool put_member(JSContext* ctx, JSValueConst object, JSAtom name, const MemberDef& def,
                JSValue value) {
  if (JS_IsException(value)) return false;
  if (def.kind == MemberDef::Kind::kToday) {
    return JS_DefinePropertyGetSet(ctx, object, name, value, JS_UNDEFINED, 0) >= 0;
  }
  return JS_SetProperty(ctx, object, name, value) >= 0;
}

}  // namespace

// What the lazy properties of one host's `ctx` objects make their members from: a slot per
// member, which every object's property of that member points at (the first read makes a value
// for that object alone). Each such property and the builder hold a reference: the last one to
// go deletes the slots, so a kept `ctx` can still make what it never read, over its own host.
// The atoms and the shared code the slots hold are let go with the builder, outside any garbage
// collection (a JavaScript value that a finalizer frees there is never freed): a slot that
// outlives the builder makes each member anew, with code and name of its own.
struct CtxBuilder::Members {
  struct Slot {
    JSLazyProperty lazy;  // first: the property's pointer is the slot's
    Members* owner = nullptr;
    const MemberDef* def = nullptr;
    JSAtom name = JS_ATOM_NULL;  // held while the builder lives, as is what `shared` holds
    SharedCode shared;
  };
  static_assert(std::is_standard_layout_v<Slot>);

  explicit Members(const FileHost& from) : host(from) {}

  void release() {
    if (--refs == 0) delete this;
  }

  static JSValue init(JSContext* ctx, JSLazyProperty* lazy) {
    Slot* slot = reinterpret_cast<Slot*>(lazy);
    return make_member(ctx, slot->owner->host, *slot->def, &slot->shared, slot->owner->name_key);
  }
  static void drop(JSRuntime*, JSLazyProperty* lazy) {
    reinterpret_cast<Slot*>(lazy)->owner->release();
  }

  const FileHost host;  // own shares of every field
  std::vector<Slot> slots;
  JSAtom name_key = JS_ATOM_NULL;  // "name", held while the builder lives
  size_t refs = 1;
};

CtxBuilder::~CtxBuilder() {
  if (members_ != nullptr) drop_members();
}

void CtxBuilder::drop_members() {
  for (Members::Slot& slot : members_->slots) {
    JS_FreeAtom(ctx_, slot.name);
    slot.name = JS_ATOM_NULL;
    JS_FreeAtom(ctx_, slot.shared.function_name);
    JS_FreeValue(ctx_, slot.shared.code);
    slot.shared = {};
  }
  JS_FreeAtom(ctx_, members_->name_key);
  members_->name_key = JS_ATOM_NULL;
  std::exchange(members_, nullptr)->release();
}

bool CtxBuilder::make_members() {
  const std::vector<MemberDef>& defs = members_of(host_);
  members_ = new Members(host_);
  members_->slots.resize(defs.size());
  const auto atom = [this](std::string_view text) {
    return JS_NewAtomLen(ctx_, text.data(), text.size());
  };
  members_->name_key = atom("name");
  bool made = members_->name_key != JS_ATOM_NULL;
  for (size_t i = 0; i < defs.size() && made; ++i) {
    Members::Slot& slot = members_->slots[i];
    slot.lazy = {&Members::init, &Members::drop};
    slot.owner = members_;
    slot.def = &defs[i];
    slot.name = atom(defs[i].name);
    made = slot.name != JS_ATOM_NULL;
    if (made && defs[i].kind == MemberDef::Kind::kFunction) {
      slot.shared.function_name = JS_DupAtom(ctx_, slot.name);
    } else if (made && defs[i].kind == MemberDef::Kind::kToday) {
      slot.shared.function_name = atom("get today");
      made = slot.shared.function_name != JS_ATOM_NULL;
    }
  }
  if (!made) drop_members();
  return made;
}

CtxShapes::~CtxShapes() {
  for (std::vector<JSValue>& steps : steps_) {
    for (JSValue object : steps) JS_FreeValue(ctx_, object);
  }
}

// Makes, once per context and list, an object for each step of the list as `build` takes it
// (the first k members, each defined as `build` defines it), whose shapes the engine then finds
// for every later object. Any failure leaves fewer steps kept, which only costs time.
void CtxBuilder::keep_shapes() {
  if (shapes_->ctx_ == nullptr) shapes_->ctx_ = ctx_;
  const size_t list = list_of(host_);
  if (shapes_->ctx_ != ctx_ || shapes_->made_[list]) return;
  shapes_->made_[list] = true;
  std::vector<JSValue>& steps = shapes_->steps_[list];
  const std::vector<Members::Slot>& slots = members_->slots;
  for (size_t count = 1; count <= slots.size(); ++count) {
    Value object(ctx_, JS_NewObject(ctx_));
    bool made = !object.is_exception();
    for (size_t i = 0; i < count && made; ++i) {
      const Members::Slot& slot = slots[i];
      switch (slot.def->kind) {
        case MemberDef::Kind::kRoot:
          made = JS_SetProperty(ctx_, object.get(), slot.name, JS_NewInt32(ctx_, 0)) >= 0;
          break;
        case MemberDef::Kind::kToday:
          made = JS_DefinePropertyGetSet(ctx_, object.get(), slot.name, JS_UNDEFINED, JS_UNDEFINED,
                                         0) >= 0;
          break;
        default:
          made = JS_DefineLazyProperty(ctx_, object.get(), slot.name, &g_keeper_lazy,
                                       JS_PROP_C_W_E) == 1;
          break;
      }
    }
    if (!made) {
      JS_FreeValue(ctx_, JS_GetException(ctx_));
      return;
    }
    steps.push_back(object.release());
  }
}

Result<Value, EvalFailure> CtxBuilder::build() {
  const auto failed = [this] { return Unexpected(exception_text(ctx_)); };
  if (members_ == nullptr) {
    if (!make_members()) return failed();
    if (shapes_ != nullptr) keep_shapes();
  }
  Value object(ctx_, JS_NewObject(ctx_));
  if (object.is_exception()) return failed();
  for (Members::Slot& slot : members_->slots) {
    const MemberDef& def = *slot.def;
    // A member goes in lazily where assigning it would just create the property; the number
    // `root` and the getter `today` are never lazy.
    if (lazy_ && def.kind != MemberDef::Kind::kRoot && def.kind != MemberDef::Kind::kToday) {
      ++members_->refs;
      const int lazy =
          JS_DefineLazyProperty(ctx_, object.get(), slot.name, &slot.lazy, JS_PROP_C_W_E);
      if (lazy != 1) --members_->refs;
      if (lazy < 0) return failed();
      if (lazy == 1) continue;
    }
    if (!put_member(ctx_, object.get(), slot.name, def,
                    make_member(ctx_, host_, def, &slot.shared, members_->name_key))) {
      return failed();
    }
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
  size_t digits = 1;
  for (uint32_t rest = index; rest >= 10; rest /= 10) ++digits;
  Value& function = functions_[digits - 1];
  if (function.context() == nullptr) {
    // A stack line gives the line and column of each frame's call: in the script, the `(` of
    // `.check(` stands at column 42 plus the index's digits, and so it does here, the spaces
    // making up for the shorter callee.
    constexpr std::string_view kHead = "(function (r, i, m) { return";
    constexpr std::string_view kCall = "r[i].check(";
    std::string source(kHead);
    source.append(42 + digits - kCall.size() - kHead.size(), ' ');
    source += kCall;
    source += "ctx, m) })";
    auto made = eval_script(ctx, source);
    if (!made) return std::move(made).error();
    // Named as the frame of an evaluated script, so a stack reads as the script's would.
    if (JS_DefinePropertyValueStr(ctx, made->get(), "name", JS_NewString(ctx, "<eval>"),
                                  JS_PROP_CONFIGURABLE) < 0) {
      return exception_text(ctx);
    }
    function = std::move(*made);
  }
  // `globalThis.__ostrivelConfig.rules`, read afresh for every call as the script reads it.
  if (!rules_name_) {
    config_name_.emplace(ctx, "__ostrivelConfig");
    rules_name_.emplace(ctx, "rules");
    if (config_name_->get() == JS_ATOM_NULL || rules_name_->get() == JS_ATOM_NULL) {
      rules_name_.reset();
      return exception_text(ctx);
    }
  }
  Value config(ctx,
               JS_GetProperty(ctx, Value(ctx, JS_GetGlobalObject(ctx)).get(), config_name_->get()));
  if (config.is_exception()) return exception_text(ctx);
  Value rules(ctx, JS_GetProperty(ctx, config.get(), rules_name_->get()));
  if (rules.is_exception()) return exception_text(ctx);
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
  JSValueConst args[] = {rules.get(), JS_NewUint32(ctx, index), m.get()};
  Value result(ctx, JS_Call(ctx, function.get(), JS_UNDEFINED, 3, args));
  if (result.is_exception()) return exception_text(ctx);
  return std::nullopt;
}

Result<void, EvalFailure> set_ctx_global(JSContext* ctx, Value value) {
  if (!set_global(ctx, "ctx", std::move(value))) return Unexpected(exception_text(ctx));
  return {};
}

}  // namespace ostrivel::js
