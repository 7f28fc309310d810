#pragma once
/// The `server` command: one JSON-RPC connection over standard input and standard output in the
/// protocol the command names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "server/framing.h"
#include "server/server_error.h"

namespace ostrivel::server {

/// Runs one connection on standard input and standard output. "lsp" speaks the Content-Length
/// framing and the LSP methods, "mcp" the line framing and the MCP methods; any other protocol is
/// "unknown --protocol `{}`\n  expected: lsp, mcp" before anything is read or written. Returns 0 at
/// end of input, or the read or write failure.
Result<uint8_t, ServerError> serve(const std::filesystem::path& root,
                                   const std::optional<std::filesystem::path>& config,
                                   std::string_view protocol);

/// `serve` over the given streams.
Result<uint8_t, ServerError> serve_on(ByteSource& input, ByteSink& output,
                                      const std::filesystem::path& root,
                                      const std::optional<std::filesystem::path>& config,
                                      std::string_view protocol);

}  // namespace ostrivel::server
