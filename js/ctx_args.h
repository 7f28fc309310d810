#pragma once
/// The argument checks shared by every host function of `ctx`: the argument count, node
/// handles, strings, and arrays of handles.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "js/binding.h"

namespace ostrivel::js {

/// The message of the TypeError that every member of a `ctx` (a `check` handler's or a
/// `reduce` handler's) throws once its handler call has ended.
inline constexpr std::string_view kEndedCallMessage =
    "a ctx belongs to one handler call, and the call of this one has ended: keep the values a "
    "rule needs (texts, positions, node handles), not ctx or its members";

/// A syntax node as rule code sees it: an index into one host's node table.
using NodeHandle = uint32_t;

/// The JavaScript type of a value as the conversion errors name it ("undefined", "null",
/// "boolean", "number", "string", "symbol", "bigint", "array", "function", "object").
std::string_view js_type_name(JSContext* ctx, JSValueConst value);

/// Throws the missing-argument TypeError and returns false when fewer than `expected`
/// arguments were passed.
bool check_arity(const NativeCall& call, int expected);

/// The handle a number stands for: truncated toward zero, NaN as 0. Nothing (and a pending
/// TypeError) for a value that is not a number or lies outside 0..4294967295.
std::optional<NodeHandle> to_handle(JSContext* ctx, JSValueConst value);

/// The same test without throwing: nothing for every value `to_handle` refuses.
std::optional<NodeHandle> as_handle(JSValueConst value);

/// The text of a JavaScript string, as valid UTF-8. Nothing (and a pending TypeError) for a
/// value that is not a string; nothing is converted to text.
std::optional<std::string> to_string_arg(JSContext* ctx, JSValueConst value);

/// A new array of the handles as integer numbers; JS_EXCEPTION (pending) on failure.
JSValue handles_to_array(JSContext* ctx, std::span<const NodeHandle> handles);

/// A handle as a JavaScript number.
inline JSValue handle_value(JSContext* ctx, NodeHandle handle) {
  return JS_NewInt64(ctx, static_cast<int64_t>(handle));
}

}  // namespace ostrivel::js
