#include "js/ctx.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/position.h"
#include "js/ctx_args.h"
#include "js/ctx_members.h"
#include "js/memory_ceiling.h"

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

MemberGroup<9> navigation_members() {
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

MemberGroup<1> loc_members() {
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

// The place of `fileText` in every list of members.
constexpr size_t kFileTextMember = 2;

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

// A host of a `check` handler has every group: the 24 members of a `ctx`.
static_assert(kMaxCtxMembers == 24);

// Which of the few lists of members a `ctx` over `host` has.
size_t list_of(const FileHost& host) {
  return (host.file_access ? 1 : 0) | (host.language ? 2 : 0) | (host.today ? 4 : 0);
}

// The members of a `ctx` over `host`: the same few lists for every host, made once.
const std::vector<MemberDef>& members_of(const FileHost& host) {
  static const std::array<std::vector<MemberDef>, CtxShapes::kLists> lists = [] {
    std::array<std::vector<MemberDef>, CtxShapes::kLists> out;
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = list_members((i & 1) != 0, (i & 2) != 0, (i & 4) != 0);
    }
    return out;
  }();
  return lists[list_of(host)];
}

constexpr std::string_view kEndedCall = kEndedCallMessage;

// The native code of a function member (or of the getter `today`) over `host`.
NativeFn member_code(const FileHost& host, const MemberDef& def) {
  if (def.kind == MemberDef::Kind::kToday) {
    return [flag = host.today_read, date = host.today](const NativeCall& call) {
      *flag = true;
      return new_string(call.ctx, *date).release();
    };
  }
  return def.make(host);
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

// What every `ctx` of one builder reaches its host through: the host and the code of each
// function member over it (made on the first call of that member, for all the builder's
// objects) while the builder lives, nothing afterwards but the file's path. `call` numbers the
// call whose object may be used now, 0 once the builder has ended. While the builder lives,
// `object` (what its functions hold of the scope) and `names` (the member names, then
// "get today") are the builder's, which it lets go when it ends.
struct CtxBuilder::Scope {
  Scope(const FileHost& from, const std::vector<MemberDef>& list)
      : host(&from), path(from.path), defs(list), code(list.size()) {}

  const FileHost* host;
  std::shared_ptr<const std::string> path;
  const std::vector<MemberDef>& defs;
  std::vector<NativeFn> code;
  uint64_t call = 0;
  // The call whose `fileText` was made, 0 for none.
  uint64_t text_made = 0;
  JSValue object = JS_UNDEFINED;
  const JSAtom* names = nullptr;
  // The context's model of a function member while the builder lives (not held here).
  JSValue function_model = JS_UNDEFINED;
};

namespace {

// The native object a function member holds its scope by.
class ScopeRef final : public NativeData {
 public:
  explicit ScopeRef(std::shared_ptr<CtxBuilder::Scope> of) : scope(std::move(of)) {}
  std::shared_ptr<CtxBuilder::Scope> scope;
};

// A function member of one call's `ctx` (magic: the member's index; data: its scope's object
// and the number of its call): runs the member's code while that call lasts.
JSValue call_member(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv,
                    int magic, JSValue* data) {
  auto* ref = static_cast<ScopeRef*>(native_data(data[0]));
  int64_t call = 0;
  if (ref == nullptr || JS_ToInt64(ctx, &call, data[1]) < 0) {
    return JS_ThrowInternalError(ctx, "native function lost its data");
  }
  CtxBuilder::Scope& in = *ref->scope;
  if (in.call != static_cast<uint64_t>(call)) return throw_type_error(ctx, kEndedCall);
  const auto index = static_cast<size_t>(magic);
  NativeFn& code = in.code[index];
  // No C++ exception may unwind through the engine's frames.
  try {
    if (!code) code = member_code(*in.host, in.defs[index]);
  } catch (...) {
    return JS_ThrowInternalError(ctx, "native function failed");
  }
  return run_native(
      code, NativeCall{ctx, this_value, std::span<JSValueConst>(argv, static_cast<size_t>(argc))});
}

// Function member `index` of call `call` (the getter's function for `today`): over the
// builder's scope object and names while it lives, else over an object and a name of its own
// (the same function).
JSValue make_function(JSContext* ctx, const std::shared_ptr<CtxBuilder::Scope>& scope,
                      uint64_t call, size_t index) {
  const MemberDef& def = scope->defs[index];
  const bool getter = def.kind == MemberDef::Kind::kToday;
  const bool alive = scope->host != nullptr;
  Value own;
  if (!alive) {
    own = new_native_object(ctx, std::make_unique<ScopeRef>(scope));
    if (own.is_exception()) return JS_EXCEPTION;
  }
  JSValue data[] = {alive ? scope->object : own.get(),
                    JS_NewInt64(ctx, static_cast<int64_t>(call))};
  const int length = getter ? 0 : def.length;
  if (alive) {
    const JSAtom name = scope->names[getter ? scope->defs.size() : index];
    return JS_NewCFunctionDataLike(ctx, scope->function_model, call_member, name, length,
                                   static_cast<int>(index), 2, data);
  }
  Value function(ctx,
                 JS_NewCFunctionData(ctx, call_member, length, static_cast<int>(index), 2, data));
  if (function.is_exception() ||
      JS_DefinePropertyValueStr(ctx, function.get(), "name",
                                new_string(ctx, getter ? "get today" : def.name).release(),
                                JS_PROP_CONFIGURABLE) < 0) {
    return JS_EXCEPTION;
  }
  return function.release();
}

}  // namespace

// The lazy properties of one call's `ctx`: a slot per member, which that object's property of
// the member points at. Each property holds a reference; the last one to go deletes the block.
struct CtxBuilder::Call {
  struct Slot {
    JSLazyProperty lazy;  // first: the property's pointer is the slot's
    Call* owner = nullptr;
  };
  static_assert(std::is_standard_layout_v<Slot>);

  Call(std::shared_ptr<Scope> of, uint64_t call) : scope(std::move(of)), number(call) {
    for (Slot& slot : slots) slot = {{&Call::init, &Call::drop}, this};
  }

  static JSValue init(JSContext* ctx, JSLazyProperty* lazy);
  static void drop(JSRuntime*, JSLazyProperty* lazy) {
    Call* call = reinterpret_cast<Slot*>(lazy)->owner;
    if (--call->refs == 0) delete call;
  }

  std::shared_ptr<Scope> scope;
  uint64_t number;
  size_t refs = 0;
  std::array<Slot, kMaxCtxMembers> slots;
};

namespace {

// The value of member `index` of call `call`'s `ctx`, a new reference (the getter's function
// for `today`), or JS_EXCEPTION with the engine's exception pending. Made after its call, a
// function is one that throws when called, as the one made with the object would; the file's
// text, which no part of the `ctx` keeps past its call, is the TypeError of the ended call.
JSValue make_member(JSContext* ctx, const std::shared_ptr<CtxBuilder::Scope>& scope, uint64_t call,
                    size_t index) {
  const MemberDef& def = scope->defs[index];
  switch (def.kind) {
    case MemberDef::Kind::kFilePath:
      return new_string(ctx, *scope->path).release();
    case MemberDef::Kind::kRoot:
      return JS_NewInt32(ctx, 0);
    case MemberDef::Kind::kFileText:
      if (scope->call != call) return throw_type_error(ctx, kEndedCall);
      scope->text_made = call;
      return scope->host->nodes->source_string(ctx);
    case MemberDef::Kind::kFunction:
    case MemberDef::Kind::kToday:
      return make_function(ctx, scope, call, index);
  }
  return JS_UNDEFINED;
}

// The lazy properties of the objects that keep shapes: never read (no rule code reaches them).
JSValue keeper_init(JSContext*, JSLazyProperty*) { return JS_UNDEFINED; }
void keeper_drop(JSRuntime*, JSLazyProperty*) {}
JSLazyProperty g_keeper_lazy{&keeper_init, &keeper_drop};

// The `fileText` of an ended call that had made it: made lazy again, it throws as one never made
// would, and the object no longer holds the text.
JSValue ended_text_init(JSContext* ctx, JSLazyProperty*) {
  return throw_type_error(ctx, kEndedCall);
}
JSLazyProperty g_ended_text{&ended_text_init, &keeper_drop};

}  // namespace

JSValue CtxBuilder::Call::init(JSContext* ctx, JSLazyProperty* lazy) {
  Slot* slot = reinterpret_cast<Slot*>(lazy);
  Call& call = *slot->owner;
  return make_member(ctx, call.scope, call.number, static_cast<size_t>(slot - call.slots.data()));
}

CtxBuilder::CtxBuilder(const FileHost& host, JSContext* ctx, CtxShapes& shapes)
    : host_(host), ctx_(ctx), shapes_(&shapes) {}

CtxBuilder::CtxBuilder(const FileHost& host, JSContext* ctx)
    : host_(host),
      ctx_(ctx),
      own_shapes_(std::make_unique<CtxShapes>()),
      shapes_(own_shapes_.get()) {}

CtxBuilder::~CtxBuilder() {
  end_call();
  if (scope_) {
    // The call ends, and with it every hold on the host and on what the builder frees here.
    scope_->call = 0;
    scope_->host = nullptr;
    scope_->code.clear();
    scope_->object = JS_UNDEFINED;
    scope_->names = nullptr;
    scope_->function_model = JS_UNDEFINED;
  }
  // Freed outside any garbage collection (a value that a finalizer frees there is never freed).
  for (const CaptureModel& model : capture_models_) JS_FreeValue(ctx_, model.model);
  JS_FreeValue(ctx_, scope_object_);
  for (JSAtom name : names_) JS_FreeAtom(ctx_, name);
}

bool CtxBuilder::make_names() {
  const std::vector<MemberDef>& defs = members_of(host_);
  names_.reserve(defs.size() + 1);
  const auto add = [this](std::string_view text) {
    const JSAtom name = JS_NewAtomLen(ctx_, text.data(), text.size());
    if (name == JS_ATOM_NULL) return false;
    names_.push_back(name);
    return true;
  };
  bool made = true;
  for (size_t i = 0; i < defs.size() && made; ++i) made = add(defs[i].name);
  made = made && add("get today");
  auto scope = std::make_shared<Scope>(host_, defs);
  Value object;
  if (made) {
    object = new_native_object(ctx_, std::make_unique<ScopeRef>(scope));
    made = !object.is_exception();
  }
  if (!made) {
    for (JSAtom name : names_) JS_FreeAtom(ctx_, name);
    names_.clear();
    return false;
  }
  scope_object_ = object.release();
  scope->object = scope_object_;
  scope->names = names_.data();
  scope_ = std::move(scope);
  return true;
}

CtxShapes::~CtxShapes() {
  for (std::vector<JSValue>& steps : steps_) {
    for (JSValue object : steps) JS_FreeValue(ctx_, object);
  }
  if (ctx_ != nullptr) JS_FreeValue(ctx_, function_model_);
}

namespace {

// The code of the model function, which nothing calls.
JSValue model_function(JSContext*, JSValueConst, int, JSValueConst*, int, JSValueConst*) {
  return JS_UNDEFINED;
}

}  // namespace

// Makes, once per context and list, an object for each step of the list as `build` takes it
// (the first k members, each defined as `build` defines it), whose shapes the engine then finds
// for every later object. Any failure leaves fewer steps kept, which only costs time.
void CtxBuilder::keep_shapes() {
  if (shapes_->ctx_ == nullptr) shapes_->ctx_ = ctx_;
  const size_t list = list_of(host_);
  if (shapes_->ctx_ != ctx_ || shapes_->made_[list]) return;
  shapes_->made_[list] = true;
  std::vector<JSValue>& steps = shapes_->steps_[list];
  const std::vector<MemberDef>& defs = scope_->defs;
  for (size_t count = 1; count <= defs.size(); ++count) {
    Value object(ctx_, JS_NewObject(ctx_));
    bool made = !object.is_exception();
    for (size_t i = 0; i < count && made; ++i) {
      switch (defs[i].kind) {
        case MemberDef::Kind::kRoot:
          made = JS_SetProperty(ctx_, object.get(), names_[i], JS_NewInt32(ctx_, 0)) >= 0;
          break;
        case MemberDef::Kind::kToday:
          made = JS_DefinePropertyGetSet(ctx_, object.get(), names_[i], JS_UNDEFINED, JS_UNDEFINED,
                                         0) >= 0;
          break;
        default:
          made = JS_DefineLazyProperty(ctx_, object.get(), names_[i], &g_keeper_lazy,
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

// Ends the call of the last object built: a `fileText` it made, and still holds as it was made,
// goes back to a lazy property that throws, in its place; every other member already answers
// as it will (a function throws when called, `filePath` and `root` stay).
void CtxBuilder::end_call() {
  if (JS_IsUndefined(last_object_)) return;
  Value object(ctx_, last_object_);
  last_object_ = JS_UNDEFINED;
  if (scope_->text_made == 0 || scope_->text_made != scope_->call) return;
  scope_->text_made = 0;
  assert(scope_->defs[kFileTextMember].kind == MemberDef::Kind::kFileText);
  Value text(ctx_, scope_->host->nodes->source_string(ctx_));
  // A value of the rule's own (assigned, redefined) stays; a refusal of the engine only leaves
  // the text readable.
  if (text.is_exception() || JS_ResetLazyProperty(ctx_, object.get(), names_[kFileTextMember],
                                                  text.get(), &g_ended_text) < 0) {
    JS_FreeValue(ctx_, JS_GetException(ctx_));
  }
}

// The object of call `number` made as its list's model (`JS_NewObjectLike`), its lazy members
// held by `call`; undefined where it cannot be made so (no model, or a prototype that an
// assignment of a member would meet), JS_EXCEPTION when the engine refuses.
JSValue CtxBuilder::from_model(Call& call, uint64_t number) {
  const std::vector<JSValue>& steps = shapes_->steps_[list_of(host_)];
  const std::vector<MemberDef>& defs = scope_->defs;
  if (shapes_->ctx_ != ctx_ || steps.size() != defs.size()) return JS_UNDEFINED;
  std::array<JSValue, kMaxCtxMembers> values;
  std::array<JSLazyProperty*, kMaxCtxMembers> lazy{};
  size_t lazies = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    values[i] = JS_UNDEFINED;
    switch (defs[i].kind) {
      case MemberDef::Kind::kRoot:
        values[i] = JS_NewInt32(ctx_, 0);
        break;
      case MemberDef::Kind::kToday:
        values[i] = make_member(ctx_, scope_, number, i);
        if (JS_IsException(values[i])) {
          for (size_t made = 0; made < i; ++made) JS_FreeValue(ctx_, values[made]);
          return JS_EXCEPTION;
        }
        break;
      default:
        lazy[i] = &call.slots[i].lazy;
        ++lazies;
        break;
    }
  }
  const JSValue object = JS_NewObjectLike(ctx_, steps.back(), values.data(), lazy.data(),
                                          static_cast<int>(defs.size()));
  if (JS_IsObject(object)) call.refs = lazies;
  return object;
}

Result<Value, EvalFailure> CtxBuilder::build() {
  const auto failed = [this] { return Unexpected(exception_text(ctx_)); };
  end_call();
  if (!scope_) {
    // Kept for the builder's life, never reached by rule code: held, not this call's.
    const KeptByEngine kept(JS_GetRuntime(ctx_));
    if (!make_names()) return failed();
    keep_shapes();
    if (shapes_->ctx_ == ctx_) {
      if (JS_IsUndefined(shapes_->function_model_)) {
        const JSValue model = JS_NewCFunctionData(ctx_, model_function, 0, 0, 0, nullptr);
        // Without it each function is made member by member, which only costs time.
        if (JS_IsException(model)) {
          JS_FreeValue(ctx_, JS_GetException(ctx_));
        } else {
          shapes_->function_model_ = model;
        }
      }
      scope_->function_model = shapes_->function_model_;
    }
  }
  // This call begins; the last one's objects are done.
  const uint64_t number = ++scope_->call;
  const std::vector<MemberDef>& defs = scope_->defs;
  // Declared first, so let go last: an object that fails half made drops its lazy properties,
  // and with them the block, after the block's release below has looked at it.
  Value object;
  Call* call = new Call(scope_, number);
  // The block lives while its properties do; none defined, it goes here.
  struct Release {
    Call*& call;
    ~Release() {
      if (call->refs == 0) delete call;
    }
  } release{call};
  object = Value(ctx_, from_model(*call, number));
  if (object.is_exception()) return failed();
  if (JS_IsUndefined(object.get())) {
    // Property after property, each step's shape found as it is kept.
    object = Value(ctx_, JS_NewObject(ctx_));
    if (object.is_exception()) return failed();
    for (size_t i = 0; i < defs.size(); ++i) {
      const MemberDef& def = defs[i];
      // A member goes in lazily where assigning it would just create the property; the number
      // `root` and the getter `today` are never lazy.
      if (def.kind != MemberDef::Kind::kRoot && def.kind != MemberDef::Kind::kToday) {
        ++call->refs;
        const int lazy = JS_DefineLazyProperty(ctx_, object.get(), names_[i], &call->slots[i].lazy,
                                               JS_PROP_C_W_E);
        if (lazy != 1) --call->refs;
        if (lazy < 0) return failed();
        if (lazy == 1) continue;
      }
      if (!put_member(ctx_, object.get(), names_[i], def, make_member(ctx_, scope_, number, i))) {
        return failed();
      }
    }
  }
  last_object_ = JS_DupValue(ctx_, object.get());
  return object;
}

// The capture object of `captures` made as the model of their names (`JS_NewObjectLike`), the
// model made when the names are new; undefined where it cannot be made so (a name that an
// object's prototype has: the object is made by definitions then), JS_EXCEPTION when the engine
// refuses.
JSValue CtxBuilder::captures_from_model(
    std::span<const std::pair<std::string_view, NodeHandle>> captures) {
  const auto same = [&](const CaptureModel& model) {
    return std::equal(
        model.names.begin(), model.names.end(), captures.begin(), captures.end(),
        [](const std::string& name, const auto& capture) { return name == capture.first; });
  };
  auto found = std::find_if(capture_models_.begin(), capture_models_.end(), same);
  if (found == capture_models_.end()) {
    // The models are kept, and rule code never reaches them: held, not this call's.
    const KeptByEngine kept(JS_GetRuntime(ctx_));
    // Few lists of names come from one rule's query: a few models serve them, the oldest let go.
    constexpr size_t kModels = 8;
    if (capture_models_.size() == kModels) {
      JS_FreeValue(ctx_, capture_models_.back().model);
      capture_models_.pop_back();
    }
    CaptureModel made;
    Value model(ctx_, JS_NewObject(ctx_));
    if (model.is_exception()) return JS_EXCEPTION;
    std::vector<std::string_view> distinct;
    for (const auto& [name, handle] : captures) {
      made.names.emplace_back(name);
      const auto at = std::find(distinct.begin(), distinct.end(), name);
      made.slots.push_back(static_cast<uint32_t>(at - distinct.begin()));
      if (at != distinct.end()) continue;
      distinct.push_back(name);
      Atom atom(ctx_, name);
      if (atom.get() == JS_ATOM_NULL ||
          JS_DefinePropertyValue(ctx_, model.get(), atom.get(), JS_UNDEFINED, JS_PROP_C_W_E) < 0) {
        return JS_EXCEPTION;
      }
    }
    made.model = model.release();
    capture_models_.insert(capture_models_.begin(), std::move(made));
    found = capture_models_.begin();
  }
  const CaptureModel& model = *found;
  const size_t count =
      model.slots.empty() ? 0 : *std::max_element(model.slots.begin(), model.slots.end()) + 1;
  capture_values_.assign(count, JS_UNDEFINED);
  // A later capture of a name replaces the value of an earlier one, as a later definition would.
  for (size_t i = 0; i < captures.size(); ++i) {
    capture_values_[model.slots[i]] = JS_NewUint32(ctx_, captures[i].second);
  }
  return JS_NewObjectLike(ctx_, model.model, capture_values_.data(), nullptr,
                          static_cast<int>(count));
}

Result<HandlerArgs, EvalFailure> CtxBuilder::check_args(
    std::span<const std::pair<std::string_view, NodeHandle>> captures) {
  auto built = build();
  if (!built) return Unexpected(std::move(built).error());
  HandlerArgs args{std::move(*built), Value(ctx_, captures_from_model(captures))};
  if (args.m.is_exception()) return Unexpected(exception_text(ctx_));
  if (!JS_IsUndefined(args.m.get())) return args;
  // Each name in order, a later one of the same name replacing the value; every name an own
  // member, "__proto__" too (defined, not assigned: no prototype is set).
  args.m = Value(ctx_, JS_NewObject(ctx_));
  if (args.m.is_exception()) return Unexpected(exception_text(ctx_));
  for (const auto& [name, handle] : captures) {
    Atom atom(ctx_, name);
    if (atom.get() == JS_ATOM_NULL ||
        JS_DefinePropertyValue(ctx_, args.m.get(), atom.get(), JS_NewUint32(ctx_, handle),
                               JS_PROP_C_W_E) < 0) {
      return Unexpected(exception_text(ctx_));
    }
  }
  return args;
}

}  // namespace ostrivel::js
