#pragma once
/// The JSON-RPC 2.0 records of a connection: what the peer sends, what the server writes, and
/// how the two map to text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/json.h"

namespace ostrivel::server {

/// The framing of one connection, for reading and for writing.
enum class Framing : uint8_t {
  kContentLength,  ///< "Content-Length: N" headers, an empty line, then N bytes (the LSP server)
  kLine,           ///< one JSON text per line (the MCP server)
};

/// One message read from the peer.
struct Incoming {
  std::optional<Json> id;  ///< none for a notification (no `id`, or a null one)
  std::string method;      ///< compared by exact bytes
  Json params;             ///< null when the message has none

  friend bool operator==(const Incoming&, const Incoming&) = default;
};

/// The `error` member of a reply.
struct RpcError {
  int32_t code = 0;
  std::string message;

  friend bool operator==(const RpcError&, const RpcError&) = default;
};

/// The error codes in use.
inline constexpr int32_t kParseError = -32700;      ///< the text is not a JSON-RPC message
inline constexpr int32_t kMethodNotFound = -32601;  ///< no handler knows the method
inline constexpr int32_t kInvalidParams = -32602;   ///< bad tool-call parameters
inline constexpr int32_t kInternalError = -32603;   ///< the message could not be serialised

/// One message to the peer. Members are written in field order; absent ones are left out.
struct Outgoing {
  std::string jsonrpc = "2.0";
  std::optional<Json> id;
  std::optional<Json> result;
  std::optional<RpcError> error;
  std::optional<std::string> method;
  std::optional<Json> params;
};

/// What a method answers: a `result` value or an `error`.
using MethodOutcome = std::variant<Json, RpcError>;

/// A reply to `request`: its id and the outcome.
Outgoing reply_to(const Incoming& request, MethodOutcome outcome);

/// A notification from the server: `method` and `params`, no id.
Outgoing notification(std::string method, Json params);

/// The message text of `message`: compact JSON, members in field order, objects inside values
/// in bytewise member order. When it cannot be serialised, the fixed
/// {"jsonrpc":"2.0","error":{"code":-32603,"message":"unserializable"}} takes its place.
std::string serialize_outgoing(const Outgoing& message);

/// The text mapped to an `Incoming`, from the object form (members `id`, `method`, `params` in
/// any order, each at most once, others skipped) or the array form ([id, method] or
/// [id, method, params]). Nothing when the text is not exactly one JSON text in either form, has
/// a byte-order mark, a missing or non-string `method`, a repeated member, a wrong array length,
/// or an array or object nested 128 levels deep inside `id` or `params` (the message itself being
/// the first level). An escape of an unpaired surrogate (`\ud800` alone) reads as U+FFFD.
std::optional<Incoming> deserialize_incoming(std::string_view text);

}  // namespace ostrivel::server
