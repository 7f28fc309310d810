/*
 * Checks and converts the arguments that script code passes to native functions, and turns node
 * handles back into a script array. A failed check or conversion leaves a TypeError pending and
 * returns false or an empty optional, so the caller has only to return the exception; `as_handle`
 * alone fails without throwing. Both handle conversions share one set of range rules, so they
 * accept the same values.
 */
#include "js/ctx_args.h"

#include <fmt/format.h>

#include <cmath>

namespace ostrivel::js {

std::string_view js_type_name(JSContext* ctx, JSValueConst value) {
  switch (JS_VALUE_GET_TAG(value)) {
    case JS_TAG_UNDEFINED:
      return "undefined";
    case JS_TAG_NULL:
      return "null";
    case JS_TAG_BOOL:
      return "boolean";
    case JS_TAG_STRING:
      return "string";
    case JS_TAG_SYMBOL:
      return "symbol";
    case JS_TAG_BIG_INT:
      return "bigint";
    // Arrays and functions are objects too, so they are told apart before the general answer.
    case JS_TAG_OBJECT:
      if (JS_IsArray(ctx, value) > 0) return "array";
      if (JS_IsFunction(ctx, value)) return "function";
      return "object";
    default:
      return JS_IsNumber(value) ? "number" : "value";
  }
}

// Only too few arguments fail: with 2 expected, 1 throws and 3 pass, the extra one ignored here.
bool check_arity(const NativeCall& call, int expected) {
  const size_t given = call.args.size();
  if (given >= static_cast<size_t>(expected)) return true;
  throw_type_error(call.ctx, fmt::format("Error calling function with {} argument(s) while {} "
                                         "where expected",
                                         given, expected));
  return false;
}

namespace {

enum class HandleFault { kNotNumber, kUnderflow, kOverflow };

// Takes numbers only, with no coercion: "5" and true are kNotNumber. `fault` is written only on
// failure.
std::optional<NodeHandle> convert_handle(JSValueConst value, HandleFault* fault) {
  double number = 0;
  if (JS_VALUE_GET_TAG(value) == JS_TAG_INT) {
    number = JS_VALUE_GET_INT(value);
  } else if (JS_TAG_IS_FLOAT64(JS_VALUE_GET_TAG(value))) {
    number = JS_VALUE_GET_FLOAT64(value);
  } else {
    *fault = HandleFault::kNotNumber;
    return std::nullopt;
  }
  // NaN passes both range comparisons below, and casting it to an integer is undefined, so it
  // becomes 0 first.
  if (std::isnan(number)) return 0;
  if (number < 0) {
    *fault = HandleFault::kUnderflow;
    return std::nullopt;
  }
  if (number > 4294967295.0) {
    *fault = HandleFault::kOverflow;
    return std::nullopt;
  }
  // The cast drops the fraction, after the range checks: 3.7 gives 3, but -0.5 has already failed
  // as an underflow.
  return static_cast<NodeHandle>(number);
}

}  // namespace

std::optional<NodeHandle> to_handle(JSContext* ctx, JSValueConst value) {
  HandleFault fault = HandleFault::kNotNumber;
  if (auto handle = convert_handle(value, &fault)) return handle;
  switch (fault) {
    case HandleFault::kNotNumber:
      throw_type_error(ctx, fmt::format("cannot convert {} to a number: a node handle is a number",
                                        js_type_name(ctx, value)));
      break;
    case HandleFault::kUnderflow:
      throw_type_error(ctx, "number too small for an unsigned 32-bit node handle (underflow)");
      break;
    case HandleFault::kOverflow:
      throw_type_error(ctx, "number too large for an unsigned 32-bit node handle (overflow)");
      break;
  }
  return std::nullopt;
}

std::optional<NodeHandle> as_handle(JSValueConst value) {
  HandleFault fault = HandleFault::kNotNumber;
  return convert_handle(value, &fault);
}

std::optional<std::string> to_string_arg(JSContext* ctx, JSValueConst value) {
  // Refusing non-strings, rather than coercing them, keeps an object's own `toString` from
  // running.
  if (!JS_IsString(value)) {
    throw_type_error(ctx, fmt::format("cannot convert {} to a string", js_type_name(ctx, value)));
    return std::nullopt;
  }
  return to_utf8(ctx, value);
}

JSValue handles_to_array(JSContext* ctx, std::span<const NodeHandle> handles) {
  Value array(ctx, JS_NewArray(ctx));
  if (array.is_exception()) return JS_EXCEPTION;
  for (size_t i = 0; i < handles.size(); ++i) {
    // The engine takes over the element value even when the store fails, so only the array is left
    // to free, which `Value` does on return.
    if (JS_SetPropertyUint32(ctx, array.get(), static_cast<uint32_t>(i),
                             handle_value(ctx, handles[i])) < 0) {
      return JS_EXCEPTION;
    }
  }
  return array.release();
}

}  // namespace ostrivel::js
