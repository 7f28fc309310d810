#pragma once
/// The binding layer over QuickJS: move-only handles for values, atoms and C strings, native
/// functions and getters backed by C++ callables, and conversions that keep every string
/// leaving JavaScript valid UTF-8. It is the one header that includes quickjs.h; the `js/`
/// headers that take or return QuickJS values include it, and so hand both on to their users.

#include <quickjs.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "js/js_error.h"

namespace ostrivel::js {

/// An owned JSValue: freed on destruction, moved but never copied.
class Value {
 public:
  Value() = default;
  /// Takes ownership of `value` (which may be JS_EXCEPTION).
  Value(JSContext* ctx, JSValue value) : ctx_(ctx), value_(value) {}
  /// A new reference to a borrowed value.
  static Value dup(JSContext* ctx, JSValueConst value) { return {ctx, JS_DupValue(ctx, value)}; }
  ~Value() { reset(); }
  Value(Value&& other) noexcept : ctx_(other.ctx_), value_(other.value_) {
    other.ctx_ = nullptr;
    other.value_ = JS_UNDEFINED;
  }
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  JSValueConst get() const { return value_; }
  JSContext* context() const { return ctx_; }
  bool is_exception() const { return JS_IsException(value_); }
  /// Gives up ownership; the caller frees the returned value.
  JSValue release();
  void reset();

 private:
  JSContext* ctx_ = nullptr;
  JSValue value_ = JS_UNDEFINED;
};

/// An owned atom.
class Atom {
 public:
  Atom(JSContext* ctx, std::string_view name)
      : ctx_(ctx), atom_(JS_NewAtomLen(ctx, name.data(), name.size())) {}
  ~Atom() {
    if (atom_ != JS_ATOM_NULL) JS_FreeAtom(ctx_, atom_);
  }
  Atom(const Atom&) = delete;
  Atom& operator=(const Atom&) = delete;
  /// JS_ATOM_NULL when the atom could not be created (an exception is pending).
  JSAtom get() const { return atom_; }

 private:
  JSContext* ctx_;
  JSAtom atom_;
};

/// An owned C string of a value, as the engine converts it (lone surrogates stay as
/// ill-formed bytes: use `to_utf8` for text that leaves JavaScript).
class CString {
 public:
  CString(JSContext* ctx, JSValueConst value) : ctx_(ctx) {
    data_ = JS_ToCStringLen(ctx, &size_, value);
  }
  ~CString() {
    if (data_ != nullptr) JS_FreeCString(ctx_, data_);
  }
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;
  /// False when the conversion threw (an exception is pending).
  bool ok() const { return data_ != nullptr; }
  std::string_view view() const { return {data_, size_}; }

 private:
  JSContext* ctx_;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

/// The value converted to a string (ToString), as valid UTF-8 with U+FFFD for lone
/// surrogates; nothing when the conversion threw (the exception stays pending).
std::optional<std::string> to_utf8(JSContext* ctx, JSValueConst value);

/// A JavaScript string from text; ill-formed UTF-8 becomes U+FFFD first.
Value new_string(JSContext* ctx, std::string_view text);

/// The arguments of one native call: `args` holds exactly the arguments passed.
struct NativeCall {
  JSContext* ctx;
  JSValueConst this_value;
  std::span<JSValueConst> args;
};

/// A native function body: returns a new value, or JS_EXCEPTION after throwing (see
/// `throw_type_error`). A C++ exception that escapes it becomes an InternalError.
using NativeFn = std::function<JSValue(const NativeCall&)>;

/// Native state that a JavaScript object owns; destroyed when the engine finalises the object.
class NativeData {
 public:
  virtual ~NativeData() = default;
};

/// Allocates the binding layer's class ids, once per process; safe from any thread, and done
/// by `create_sandbox` anyway.
void allocate_class_ids();

/// Registers the binding layer's classes on a new runtime; false when the engine refuses.
bool register_native_classes(JSRuntime* rt);

/// Runs `fn` as the engine calls a native function: a C++ exception becomes an InternalError,
/// and a stop the call ran into (a budget passed) ends it with the engine's uncatchable error.
JSValue run_native(const NativeFn& fn, const NativeCall& call);

/// A new function object named `name` whose `length` is `length`, calling `fn`; when `fn`
/// returns, `stop_after_native_call` may still stop the running JavaScript.
/// JS_EXCEPTION (pending) when it cannot be created.
Value new_native_function(JSContext* ctx, std::string_view name, int length, NativeFn fn);

/// After a native function returned: true, with the engine's uncatchable "interrupted" error
/// pending, when the interrupt handler of `ctx`'s sandbox says stop. A long native call (one
/// `ctx.ancestors` on a deep node) is thus stopped when it returns, not some thousand calls
/// later when the engine next polls. False for a runtime that is not a sandbox's.
/// Defined with the interrupt (`js/interrupt.cc`).
bool stop_after_native_call(JSContext* ctx);

/// A new object of the binding layer's class that owns `data`; `native_data` reads it back.
Value new_native_object(JSContext* ctx, std::unique_ptr<NativeData> data);
NativeData* native_data(JSValueConst object);

/// Defines an accessor `name` on `object` with `getter` (its `length` set to `length`) and no
/// setter; `flags` are JS_PROP_* flags (0: neither enumerable nor configurable). False when it
/// throws (the exception stays pending).
bool define_getter(JSContext* ctx, JSValueConst object, std::string_view name, int length,
                   NativeFn getter, int flags = 0);

/// Sets `object[name] = value` as an ordinary assignment; false when it throws.
bool set_property(JSContext* ctx, JSValueConst object, std::string_view name, Value value);

/// Sets a property of the global object; false when it throws.
bool set_global(JSContext* ctx, std::string_view name, Value value);

/// Throws a TypeError whose message is `message` cut to at most 255 bytes at a character
/// boundary; returns JS_EXCEPTION.
JSValue throw_type_error(JSContext* ctx, std::string_view message);

/// Throws `new constructor(message)` with the full message; returns JS_EXCEPTION.
JSValue throw_with(JSContext* ctx, JSValueConst constructor, std::string_view message);

/// Takes the pending exception out of the context and reads it: an Error's `message` (a
/// string, else empty) and `stack` (a string, else absent); any other value is only marked
/// as not an Error.
EvalFailure exception_text(JSContext* ctx);

/// Evaluates `source` as a strict classic script named `name` and gives its completion value,
/// or the failure read with `exception_text` (a NUL byte in the source is an engine failure).
/// Arms no deadline and classifies nothing.
Result<Value, EvalFailure> eval_script(JSContext* ctx, std::string_view source,
                                       std::string_view name = "eval_script");

}  // namespace ostrivel::js
