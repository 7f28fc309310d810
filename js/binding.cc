/*
 * Carries text, calls and errors between C++ and QuickJS. A C++ callable is wrapped in a
 * FunctionData owned by an object of the native class, and a C function object carries that object
 * as its data; the engine then enters at call_native, which reaches the callable through
 * run_native. The shared class id ties these steps together, so register_native_classes must have
 * run on a runtime before native objects are made there. Engine failures travel back as
 * JS_EXCEPTION with the exception pending, until exception_text turns it into plain C++ data.
 */
#include "js/binding.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/text.h"

namespace ostrivel::js {

Value& Value::operator=(Value&& other) noexcept {
  // Moving a value onto itself must change nothing: reset() would free the very value about to be
  // taken.
  if (this != &other) {
    reset();
    ctx_ = std::exchange(other.ctx_, nullptr);
    value_ = std::exchange(other.value_, JS_UNDEFINED);
  }
  return *this;
}

JSValue Value::release() {
  // A null context makes later resets and the destructor skip the free, so the reference is handed
  // over exactly once.
  ctx_ = nullptr;
  return std::exchange(value_, JS_UNDEFINED);
}

void Value::reset() {
  if (ctx_ != nullptr) JS_FreeValue(ctx_, value_);
  ctx_ = nullptr;
  value_ = JS_UNDEFINED;
}

std::optional<std::string> to_utf8(JSContext* ctx, JSValueConst value) {
  CString text(ctx, value);
  if (!text.ok()) return std::nullopt;
  const std::string_view raw = text.view();
  if (core::is_valid_utf8(raw)) return std::string(raw);
  // The engine writes a lone surrogate as its three-byte encoding; each such code unit
  // becomes one U+FFFD, not three.
  std::string out;
  // Each replacement is as long as the three bytes it replaces, so `out` ends up exactly this
  // size.
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(raw[k]); };
    // Surrogates U+D800 to U+DFFF encode as ED A0 80 to ED BF BF. U+D7FF, a valid character, is ED
    // 9F BF: its second byte is below A0, so it is copied unchanged.
    if (byte(i) == 0xED && i + 2 < raw.size() && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF &&
        (byte(i + 2) & 0xC0) == 0x80) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += raw[i];
    }
  }
  // Other ill-formed bytes were copied as they were and are left to this pass.
  return core::decode_utf8_lossy(out);
}

Value new_string(JSContext* ctx, std::string_view text) {
  if (core::is_valid_utf8(text)) return {ctx, JS_NewStringLen(ctx, text.data(), text.size())};
  const std::string valid = core::decode_utf8_lossy(text);
  return {ctx, JS_NewStringLen(ctx, valid.data(), valid.size())};
}

namespace {

JSClassID g_native_class = 0;
std::once_flag g_class_once;

void finalize_native(JSRuntime*, JSValue value) {
  delete static_cast<NativeData*>(JS_GetOpaque(value, g_native_class));
}

class FunctionData final : public NativeData {
 public:
  explicit FunctionData(NativeFn fn) : fn_(std::move(fn)) {}
  const NativeFn& fn() const { return fn_; }

 private:
  NativeFn fn_;
};

JSValue call_native(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv,
                    int /*magic*/, JSValue* data) {
  // The cast relies on new_native_function, which pairs call_native with an object holding a
  // FunctionData.
  auto* function = static_cast<FunctionData*>(JS_GetOpaque(data[0], g_native_class));
  if (function == nullptr) return JS_ThrowInternalError(ctx, "native function lost its data");
  return run_native(
      function->fn(),
      NativeCall{ctx, this_value, std::span<JSValueConst>(argv, static_cast<size_t>(argc))});
}

}  // namespace

JSValue run_native(const NativeFn& fn, const NativeCall& call) {
  // No C++ exception may unwind through the engine's frames.
  JSValue result;
  try {
    result = fn(call);
  } catch (...) {
    return JS_ThrowInternalError(call.ctx, "native function failed");
  }
  // A result that is already an exception keeps its own error; the stop is asked about only after
  // success.
  if (!JS_IsException(result) && stop_after_native_call(call.ctx)) {
    // The caller gets the pending stop instead of this result, so its reference is dropped here.
    JS_FreeValue(call.ctx, result);
    return JS_EXCEPTION;
  }
  return result;
}

void allocate_class_ids() {
  // The engine numbers classes per runtime, each from the same first free id, and the binding
  // layer registers no other class: the id one runtime gives is every runtime's.
  std::call_once(g_class_once, [] {
    // A throwaway runtime, needed only to learn the id.
    JSRuntime* rt = JS_NewRuntime();
    if (rt == nullptr) std::abort();
    JS_NewClassID(rt, &g_native_class);
    JS_FreeRuntime(rt);
  });
}

bool register_native_classes(JSRuntime* rt) {
  allocate_class_ids();
  // No gc_mark is set: engine references held inside a NativeData are invisible to the cycle
  // collector.
  JSClassDef def{};
  def.class_name = "NativeData";
  def.finalizer = finalize_native;
  return JS_NewClass(rt, g_native_class, &def) == 0;
}

Value new_native_object(JSContext* ctx, std::unique_ptr<NativeData> data) {
  JSValue object = JS_NewObjectClass(ctx, static_cast<int>(g_native_class));
  if (JS_IsException(object)) return {ctx, object};
  // From here the finalizer owns the data; on the failure return above, the unique_ptr still did
  // and deletes it.
  JS_SetOpaque(object, data.release());
  return {ctx, object};
}

NativeData* native_data(JSValueConst object) {
  return static_cast<NativeData*>(JS_GetOpaque(object, g_native_class));
}

Value new_native_function(JSContext* ctx, std::string_view name, int length, NativeFn fn) {
  Value data = new_native_object(ctx, std::make_unique<FunctionData>(std::move(fn)));
  if (data.is_exception()) return data;
  JSValue data_value = data.get();
  // The engine takes its own reference to the data object, so `data` can drop its one on return.
  Value function(ctx, JS_NewCFunctionData(ctx, call_native, length, 0, 1, &data_value));
  if (function.is_exception()) return function;
  Value name_value = new_string(ctx, name);
  if (name_value.is_exception()) return name_value;
  // Defined, not assigned, because a function's `name` is not writable. The engine consumes the
  // value even on failure, hence release().
  if (JS_DefinePropertyValueStr(ctx, function.get(), "name", name_value.release(),
                                JS_PROP_CONFIGURABLE) < 0) {
    return {ctx, JS_EXCEPTION};
  }
  return function;
}

bool define_getter(JSContext* ctx, JSValueConst object, std::string_view name, int length,
                   NativeFn getter, int flags) {
  Value function =
      new_native_function(ctx, std::string("get ").append(name), length, std::move(getter));
  if (function.is_exception()) return false;
  // Made before the function is released, so a failure here still frees the function through its
  // handle.
  Atom atom(ctx, name);
  if (atom.get() == JS_ATOM_NULL) return false;
  return JS_DefinePropertyGetSet(ctx, object, atom.get(), function.release(), JS_UNDEFINED,
                                 flags) >= 0;
}

bool set_property(JSContext* ctx, JSValueConst object, std::string_view name, Value value) {
  Atom atom(ctx, name);
  if (atom.get() == JS_ATOM_NULL) return false;
  return JS_SetProperty(ctx, object, atom.get(), value.release()) >= 0;
}

bool set_global(JSContext* ctx, std::string_view name, Value value) {
  Value global(ctx, JS_GetGlobalObject(ctx));
  return set_property(ctx, global.get(), name, std::move(value));
}

JSValue throw_type_error(JSContext* ctx, std::string_view message) {
  const std::string valid = core::decode_utf8_lossy(message);
  // Cut after decoding, since replacement lengthens text: 100 bytes of 0xFF become 300 bytes, then
  // 255, which is 85 whole characters.
  const std::string_view cut = core::cut_at_char_boundary(valid, core::kMaxMessageBytes);
  if (cut.find('\0') == std::string_view::npos) {
    // The precision bounds the read, as `cut` need not end at a NUL, and a percent sign in the
    // message stays plain text.
    return JS_ThrowTypeError(ctx, "%.*s", static_cast<int>(cut.size()), cut.data());
  }
  // A NUL would end the formatted text early: make the error, then give it the whole message.
  JS_ThrowTypeError(ctx, "%s", "");
  // Taken out of the context to be changed, then given back by JS_Throw, which consumes the
  // reference.
  JSValue error = JS_GetException(ctx);
  JS_DefinePropertyValueStr(ctx, error, "message", JS_NewStringLen(ctx, cut.data(), cut.size()),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  return JS_Throw(ctx, error);
}

JSValue throw_with(JSContext* ctx, JSValueConst constructor, std::string_view message) {
  Value text = new_string(ctx, message);
  if (text.is_exception()) return JS_EXCEPTION;
  JSValueConst args[] = {text.get()};
  Value error(ctx, JS_CallConstructor(ctx, constructor, 1, args));
  // When the constructor itself throws, its exception stays pending in place of the intended one.
  if (error.is_exception()) return JS_EXCEPTION;
  return JS_Throw(ctx, error.release());
}

EvalFailure exception_text(JSContext* ctx) {
  Value exception(ctx, JS_GetException(ctx));
  if (!JS_IsError(ctx, exception.get())) return {EvalFailure::Caught{{}, std::nullopt, false}};
  EvalFailure::Caught caught{{}, std::nullopt, true};
  Value message(ctx, JS_GetPropertyStr(ctx, exception.get(), "message"));
  if (message.is_exception()) {
    // Reading a property can run a getter that throws; that second exception is discarded so it
    // does not stay pending, and the message stays empty.
    JS_FreeValue(ctx, JS_GetException(ctx));
  } else if (JS_IsString(message.get())) {
    caught.message = to_utf8(ctx, message.get()).value_or(std::string());
  }
  Value stack(ctx, JS_GetPropertyStr(ctx, exception.get(), "stack"));
  if (stack.is_exception()) {
    JS_FreeValue(ctx, JS_GetException(ctx));
  } else if (JS_IsString(stack.get())) {
    caught.stack = to_utf8(ctx, stack.get());
  }
  return {std::move(caught)};
}

Result<Value, EvalFailure> eval_script(JSContext* ctx, std::string_view source,
                                       std::string_view name) {
  if (source.find('\0') != std::string_view::npos) {
    return Unexpected(EvalFailure{EvalFailure::Engine{"script source contains a NUL byte"}});
  }
  // The engine gets the name as a C string, which would end at the first NUL.
  if (name.find('\0') != std::string_view::npos) {
    return Unexpected(EvalFailure{EvalFailure::Engine{"script name contains a NUL byte"}});
  }
  // The parser needs a terminating NUL after the text.
  const std::string text(source);
  const std::string file(name);
  Value result(ctx, JS_Eval(ctx, text.c_str(), text.size(), file.c_str(),
                            JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT));
  if (result.is_exception()) return Unexpected(exception_text(ctx));
  return result;
}

}  // namespace ostrivel::js
