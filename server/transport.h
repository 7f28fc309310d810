#pragma once
// Private to its folder.
/// The connection loop: read a message, map it to an `Incoming`, hand it to the protocol's
/// method handler or answer it, until the input ends or a handler ends the connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "server/framing.h"
#include "server/message.h"
#include "server/server_error.h"

namespace ostrivel::server {

/// The `server` command's settings, fixed for the connection.
struct ServerSettings {
  std::filesystem::path path;            ///< the project path as given
  std::filesystem::path canonical_root;  ///< `path` made canonical, or as given when that failed
  std::optional<std::filesystem::path> config;  ///< `--config` as given
};

/// What a method handler has at hand: the output in the connection's framing and the settings.
class Connection {
 public:
  Connection(ByteSink& output, Framing framing, const ServerSettings& settings)
      : output_(output), framing_(framing), settings_(settings) {}

  Framing framing() const { return framing_; }
  ByteSink& output() { return output_; }
  const ServerSettings& settings() const { return settings_; }

  /// `write_message` in the connection's framing.
  Result<void, ServerError> send(const Outgoing& message);
  /// `make_response` in the connection's framing: nothing for a request without an id.
  Result<void, ServerError> reply(const Incoming& request, MethodOutcome outcome);

 private:
  ByteSink& output_;
  Framing framing_;
  const ServerSettings& settings_;
};

/// Whether the loop reads on after a handler.
enum class Flow : uint8_t { kContinue, kEnd };

/// Handles one message of its method, writing its replies and notifications before it returns.
/// A write failure is returned and ends the connection.
using MethodHandler = std::function<Result<Flow, ServerError>(Connection&, const Incoming&)>;

/// One method a protocol knows, compared with the message's method by exact bytes.
struct Method {
  std::string_view name;
  MethodHandler handle;
};

using MethodTable = std::vector<Method>;

/// The connection loop over `input`: 0 at end of input or when a handler ends the connection;
/// a read or write failure ends it at once and is returned. A text that is not a message is
/// answered with -32700 "not a JSON-RPC message" without id; an unknown method with an id with
/// -32601 "no method `{}`".
Result<uint8_t, ServerError> run_connection(MessageReader& input, Connection& connection,
                                            const MethodTable& methods);

}  // namespace ostrivel::server
