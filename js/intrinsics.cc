#include "js/intrinsics.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "js/binding.h"

namespace ostrivel::js {
namespace {

// The global object's standard bindings: what the sandbox's intrinsics define there (the
// prelude has taken `SharedArrayBuffer` and `Atomics` away already).
constexpr std::array<std::string_view, 57> kStandardGlobals = {
    "AggregateError",
    "Array",
    "ArrayBuffer",
    "BigInt",
    "BigInt64Array",
    "BigUint64Array",
    "Boolean",
    "DataView",
    "Error",
    "EvalError",
    "Float16Array",
    "Float32Array",
    "Float64Array",
    "Function",
    "Infinity",
    "Int16Array",
    "Int32Array",
    "Int8Array",
    "InternalError",
    "Iterator",
    "JSON",
    "Map",
    "Math",
    "NaN",
    "Number",
    "Object",
    "Promise",
    "Proxy",
    "RangeError",
    "ReferenceError",
    "Reflect",
    "RegExp",
    "Set",
    "String",
    "Symbol",
    "SyntaxError",
    "TypeError",
    "URIError",
    "Uint16Array",
    "Uint32Array",
    "Uint8Array",
    "Uint8ClampedArray",
    "WeakMap",
    "WeakSet",
    "decodeURI",
    "decodeURIComponent",
    "encodeURI",
    "encodeURIComponent",
    "escape",
    "eval",
    "globalThis",
    "isFinite",
    "isNaN",
    "parseFloat",
    "parseInt",
    "undefined",
    "unescape",
};

// The prototype members that ordinary code shadows by assignment on its own objects: on a
// frozen prototype each would make that assignment throw. The members of `Object.prototype` are
// all of them, since a plain object used as a table takes any name as a key (`seen[name] = 1`
// with the name `constructor`).
struct Shadowed {
  std::string_view owner;
  std::span<const std::string_view> members;
};

constexpr std::array<std::string_view, 5> kFunctionMembers = {"constructor", "apply", "bind",
                                                              "call", "toString"};
constexpr std::array<std::string_view, 2> kArrayMembers = {"constructor", "toString"};
constexpr std::array<std::string_view, 4> kErrorMembers = {"constructor", "message", "name",
                                                           "toString"};
// A native error's prototype has no `toString` of its own.
constexpr std::span<const std::string_view> kNativeErrorMembers(kErrorMembers.data(), 3);

constexpr std::array<Shadowed, 12> kShadowed = {{
    {"Object", {}},
    {"Function", kFunctionMembers},
    {"Array", kArrayMembers},
    {"Error", kErrorMembers},
    {"AggregateError", kNativeErrorMembers},
    {"EvalError", kNativeErrorMembers},
    {"InternalError", kNativeErrorMembers},
    {"RangeError", kNativeErrorMembers},
    {"ReferenceError", kNativeErrorMembers},
    {"SyntaxError", kNativeErrorMembers},
    {"TypeError", kNativeErrorMembers},
    {"URIError", kNativeErrorMembers},
}};

// The engine numbers its own classes, and the binding layer's, below this.
constexpr JSClassID kClassIdLimit = 256;

// The value of the own data property `name` of `object`: undefined when there is none (or it
// is an accessor, whose getter is not called), the exception when the engine fails.
Value own_value(JSContext* ctx, JSValueConst object, JSAtom name) {
  if (!JS_IsObject(object)) return {ctx, JS_UNDEFINED};
  JSPropertyDescriptor desc;
  const int has = JS_GetOwnProperty(ctx, &desc, object, name);
  if (has < 0) return {ctx, JS_EXCEPTION};
  if (has == 0) return {ctx, JS_UNDEFINED};
  JS_FreeValue(ctx, desc.getter);
  JS_FreeValue(ctx, desc.setter);
  return {ctx, desc.value};
}

Value own_value(JSContext* ctx, JSValueConst object, std::string_view name) {
  Atom atom(ctx, name);
  if (atom.get() == JS_ATOM_NULL) return {ctx, JS_EXCEPTION};
  return own_value(ctx, object, atom.get());
}

// data: the prototype, the member's key, the built-in value.
JSValue shadowed_get(JSContext* ctx, JSValueConst, int, JSValueConst*, int, JSValueConst* data) {
  return JS_DupValue(ctx, data[2]);
}

JSValue shadowed_set(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int,
                     JSValueConst* data) {
  const JSAtom key = JS_ValueToAtom(ctx, data[1]);
  if (key == JS_ATOM_NULL) return JS_EXCEPTION;
  JSValue result = JS_UNDEFINED;
  const JSValueConst value = argc > 0 ? argv[0] : JS_UNDEFINED;
  if (!JS_IsObject(self) || JS_VALUE_GET_PTR(self) == JS_VALUE_GET_PTR(data[0])) {
    // What the engine throws for an assignment to a read-only property.
    const char* name = JS_AtomToCString(ctx, key);
    result = name != nullptr ? JS_ThrowTypeError(ctx, "'%s' is read-only", name) : JS_EXCEPTION;
    if (name != nullptr) JS_FreeCString(ctx, name);
  } else {
    const int own = JS_GetOwnProperty(ctx, nullptr, self, key);
    const int done = own < 0   ? -1
                     : own > 0 ? JS_SetProperty(ctx, self, key, JS_DupValue(ctx, value))
                               : JS_DefinePropertyValue(ctx, self, key, JS_DupValue(ctx, value),
                                                        JS_PROP_C_W_E | JS_PROP_THROW);
    if (done < 0) result = JS_EXCEPTION;
  }
  JS_FreeAtom(ctx, key);
  return result;
}

class Freezer {
 public:
  explicit Freezer(JSContext* ctx) : ctx_(ctx) {}
  ~Freezer() {
    for (JSValue object : objects_) JS_FreeValue(ctx_, object);
  }
  Freezer(const Freezer&) = delete;
  Freezer& operator=(const Freezer&) = delete;

  bool run() {
    Value global(ctx_, JS_GetGlobalObject(ctx_));
    // The global object holds the rules' own globals and the config: it is never frozen.
    seen_.insert(JS_VALUE_GET_PTR(global.get()));
    for (std::string_view name : kStandardGlobals) {
      Value value = own_value(ctx_, global.get(), name);
      if (value.is_exception()) return false;
      add(value.get());
    }
    JSRuntime* rt = JS_GetRuntime(ctx_);
    for (JSClassID id = 1; id < kClassIdLimit; ++id) {
      if (!JS_IsRegisteredClass(rt, id)) continue;
      Value prototype(ctx_, JS_GetClassProto(ctx_, id));
      add(prototype.get());
    }
    // The members to repair first: the walk freezes what it reaches.
    for (const Shadowed& shadowed : kShadowed) {
      if (!repair(global.get(), shadowed.owner, shadowed.members)) return false;
    }
    if (!walk()) return false;
    return lock_bindings(global.get());
  }

 private:
  void add(JSValueConst value) {
    if (!JS_IsObject(value) || !seen_.insert(JS_VALUE_GET_PTR(value)).second) return;
    objects_.push_back(JS_DupValue(ctx_, value));
  }

  // Freezes the objects added and everything reachable from them: own property values, getters
  // and setters, and prototypes. The list grows while it is walked. A built-in that the engine
  // makes when first read is not made here: it is frozen when it is made.
  bool walk() {
    for (size_t i = 0; i < objects_.size(); ++i) {
      const JSValue object = objects_[i];
      JSValue* values = nullptr;
      uint32_t count = 0;
      if (JS_FreezeObjectLazily(ctx_, object, &values, &count) < 0) return false;
      for (uint32_t k = 0; k < count; ++k) {
        add(values[k]);
        JS_FreeValue(ctx_, values[k]);
      }
      js_free(ctx_, values);
      Value prototype(ctx_, JS_GetPrototype(ctx_, object));
      if (prototype.is_exception()) return false;
      add(prototype.get());
    }
    return true;
  }

  // Turns the listed data members of `globalThis[owner].prototype` (every one when the list is
  // empty) into accessors that let an assignment on an inheriting object make its own property.
  bool repair(JSValueConst global, std::string_view owner,
              std::span<const std::string_view> members) {
    Value constructor = own_value(ctx_, global, owner);
    if (constructor.is_exception()) return false;
    Value prototype = own_value(ctx_, constructor.get(), "prototype");
    if (prototype.is_exception()) return false;
    if (!JS_IsObject(prototype.get())) return true;
    if (!members.empty()) {
      for (std::string_view member : members) {
        Atom atom(ctx_, member);
        if (atom.get() == JS_ATOM_NULL || !repair_member(prototype.get(), atom.get())) {
          return false;
        }
      }
      return true;
    }
    JSPropertyEnum* names = nullptr;
    uint32_t count = 0;
    if (JS_GetOwnPropertyNames(ctx_, &names, &count, prototype.get(), JS_GPN_STRING_MASK) < 0) {
      return false;
    }
    bool repaired = true;
    for (uint32_t k = 0; k < count && repaired; ++k) {
      repaired = repair_member(prototype.get(), names[k].atom);
    }
    JS_FreePropertyEnum(ctx_, names, count);
    return repaired;
  }

  bool repair_member(JSValueConst prototype, JSAtom name) {
    JSPropertyDescriptor desc;
    const int has = JS_GetOwnProperty(ctx_, &desc, prototype, name);
    if (has <= 0) return has == 0;
    JS_FreeValue(ctx_, desc.getter);
    JS_FreeValue(ctx_, desc.setter);
    Value value(ctx_, desc.value);
    // An accessor already, or a member no assignment could change.
    if ((desc.flags & JS_PROP_GETSET) != 0 || (desc.flags & JS_PROP_WRITABLE) == 0 ||
        (desc.flags & JS_PROP_CONFIGURABLE) == 0) {
      return true;
    }
    Value key(ctx_, JS_AtomToValue(ctx_, name));
    if (key.is_exception()) return false;
    std::array<JSValue, 3> data = {JS_DupValue(ctx_, prototype), key.release(), value.release()};
    Value getter(ctx_, JS_NewCFunctionData(ctx_, shadowed_get, 0, 0, 3, data.data()));
    Value setter(ctx_, JS_NewCFunctionData(ctx_, shadowed_set, 1, 0, 3, data.data()));
    for (JSValue held : data) JS_FreeValue(ctx_, held);
    if (getter.is_exception() || setter.is_exception() || !name_accessor(getter, "get ", name) ||
        !name_accessor(setter, "set ", name)) {
      return false;
    }
    add(getter.get());
    add(setter.get());
    const int flags = JS_PROP_HAS_GET | JS_PROP_HAS_SET | JS_PROP_HAS_CONFIGURABLE |
                      JS_PROP_CONFIGURABLE | JS_PROP_HAS_ENUMERABLE |
                      (desc.flags & JS_PROP_ENUMERABLE) | JS_PROP_THROW;
    return JS_DefineProperty(ctx_, prototype, name, JS_UNDEFINED, getter.get(), setter.get(),
                             flags) >= 0;
  }

  // The name a stack trace shows for the accessor: "get toString", "set toString".
  bool name_accessor(const Value& function, std::string_view prefix, JSAtom name) {
    const char* text = JS_AtomToCString(ctx_, name);
    if (text == nullptr) return false;
    std::string full(prefix);
    full += text;
    JS_FreeCString(ctx_, text);
    return JS_DefinePropertyValueStr(ctx_, function.get(), "name",
                                     JS_NewStringLen(ctx_, full.data(), full.size()),
                                     JS_PROP_CONFIGURABLE) >= 0;
  }

  // The standard bindings become non-writable and non-configurable: no rule puts an object of
  // its own where another's code reads `JSON` or `Math`.
  bool lock_bindings(JSValueConst global) {
    for (std::string_view name : kStandardGlobals) {
      Atom atom(ctx_, name);
      if (atom.get() == JS_ATOM_NULL || !lock_binding(global, atom.get())) return false;
    }
    // And the one symbol-keyed binding, `globalThis[Symbol.toStringTag]`.
    Value symbol = own_value(ctx_, global, "Symbol");
    if (symbol.is_exception()) return false;
    Value tag = own_value(ctx_, symbol.get(), "toStringTag");
    if (tag.is_exception()) return false;
    if (!JS_IsSymbol(tag.get())) return true;
    const JSAtom atom = JS_ValueToAtom(ctx_, tag.get());
    if (atom == JS_ATOM_NULL) return false;
    const bool locked = lock_binding(global, atom);
    JS_FreeAtom(ctx_, atom);
    return locked;
  }

  bool lock_binding(JSValueConst global, JSAtom name) {
    JSPropertyDescriptor desc;
    const int has = JS_GetOwnProperty(ctx_, &desc, global, name);
    if (has <= 0) return has == 0;
    JS_FreeValue(ctx_, desc.value);
    JS_FreeValue(ctx_, desc.getter);
    JS_FreeValue(ctx_, desc.setter);
    const int flags = JS_PROP_HAS_CONFIGURABLE | JS_PROP_THROW |
                      ((desc.flags & JS_PROP_GETSET) != 0 ? 0 : JS_PROP_HAS_WRITABLE);
    return JS_DefineProperty(ctx_, global, name, JS_UNDEFINED, JS_UNDEFINED, JS_UNDEFINED, flags) >=
           0;
  }

  JSContext* ctx_;
  std::unordered_set<void*> seen_;
  std::vector<JSValue> objects_;
};

}  // namespace

Result<void, EvalFailure> freeze_intrinsics(JSContext* ctx) {
  Freezer freezer(ctx);
  if (!freezer.run()) return Unexpected(exception_text(ctx));
  return {};
}

}  // namespace ostrivel::js
