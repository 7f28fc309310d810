/*
 * Looks a protocol name up in a fixed table and runs one connection with the framing and the
 * method handlers of its row. `serve` hands the process's standard streams to `serve_on`, which
 * does the work on whatever streams it is given. An unknown name gets an error before a reader or
 * connection exists.
 */
#include "server/serve.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <utility>

#include "server/lsp.h"
#include "server/mcp.h"
#include "server/transport.h"

namespace ostrivel::server {
namespace {

/// A protocol the `server` command speaks: its name, its framing and its method handlers.
struct Protocol {
  std::string_view name;
  Framing framing;
  MethodTable (*methods)();
};

// The names are written out again in the error text of `serve_on`, so a new row needs a change in
// both places.
constexpr std::array kProtocols = {
    Protocol{"lsp", Framing::kContentLength, lsp_methods},
    Protocol{"mcp", Framing::kLine, mcp_methods},
};

std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code error;
  // This overload reports a path that does not exist through `error` instead of throwing.
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

}  // namespace

Result<uint8_t, ServerError> serve_on(ByteSource& input, ByteSink& output,
                                      const std::filesystem::path& root,
                                      const std::optional<std::filesystem::path>& config,
                                      std::string_view protocol) {
  // `Connection` keeps only a reference to these settings, so they must outlive the loop run
  // below.
  const ServerSettings settings{root, canonical_or_given(root), config};
  for (const Protocol& known : kProtocols) {
    if (known.name != protocol) continue;
    MessageReader reader(input);
    Connection connection(output, known.framing, settings);
    return run_connection(reader, connection, known.methods());
  }
  return Unexpected(
      ServerError(fmt::format("unknown --protocol `{}`\n  expected: lsp, mcp", protocol)));
}

Result<uint8_t, ServerError> serve(const std::filesystem::path& root,
                                   const std::optional<std::filesystem::path>& config,
                                   std::string_view protocol) {
  FdSource input(STDIN_FILENO);
  FdSink output(STDOUT_FILENO);
  return serve_on(input, output, root, config, protocol);
}

}  // namespace ostrivel::server
