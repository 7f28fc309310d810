/*
 * Finishes with one message before reading the next, so answers leave in the order the requests
 * came. Each text goes one of three ways: a refusal if it does not parse, the handler whose name
 * matches, or an unknown-method reply. A failed read or write leaves the loop with its error.
 */
#include "server/transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace ostrivel::server {

Result<void, ServerError> Connection::send(const Outgoing& message) {
  return write_message(output_, framing_, message);
}

Result<void, ServerError> Connection::reply(const Incoming& request, MethodOutcome outcome) {
  return make_response(output_, framing_, request, std::move(outcome));
}

Result<uint8_t, ServerError> run_connection(MessageReader& input, Connection& connection,
                                            const MethodTable& methods) {
  for (;;) {
    auto text = input.read_message(connection.framing());
    if (!text) return Unexpected(std::move(text).error());
    // A good read that holds no text means end of input, a normal end with status 0.
    if (!*text) return uint8_t{0};

    std::optional<Incoming> incoming = deserialize_incoming(**text);
    if (!incoming) {
      Outgoing refusal;
      refusal.error = RpcError{kParseError, "not a JSON-RPC message"};
      if (auto sent = connection.send(refusal); !sent) return Unexpected(std::move(sent).error());
      continue;
    }

    const auto known = std::find_if(methods.begin(), methods.end(), [&](const Method& method) {
      return method.name == incoming->method;
    });
    if (known != methods.end()) {
      auto flow = known->handle(connection, *incoming);
      if (!flow) return Unexpected(std::move(flow).error());
      if (*flow == Flow::kEnd) return uint8_t{0};
      continue;
    }
    const RpcError unknown{kMethodNotFound, fmt::format("no method `{}`", incoming->method)};
    // For a notification this writes nothing and still succeeds, so the loop goes on.
    if (auto sent = connection.reply(*incoming, unknown); !sent) {
      return Unexpected(std::move(sent).error());
    }
  }
}

}  // namespace ostrivel::server
