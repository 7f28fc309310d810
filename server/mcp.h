#pragma once
// Private to its folder.
/// The MCP server (protocol version "2024-11-05"): its methods, and the three tools that check
/// the project, list its rules and explain one rule.

#include <string>
#include <string_view>

#include "server/json.h"
#include "server/message.h"
#include "server/transport.h"

namespace ostrivel::engine {
struct RunMemo;
}  // namespace ostrivel::engine

namespace ostrivel::server {

/// The MCP protocol version the server speaks.
inline constexpr std::string_view kMcpProtocolVersion = "2024-11-05";

/// The methods of the MCP server, for the line-framed connection.
MethodTable mcp_methods();

/// The answer to "initialize": the tools capability, the protocol version and the server's name
/// and version.
Json mcp_initialize_result();

/// The answer to "tools/list": the three tools, each with its description and input schema.
Json mcp_tool_list();

/// A tool result: one text content, a second one when `note` is not empty, and the error flag.
Json mcp_text_result(std::string_view text, bool is_error, std::string_view note = {});

/// The outcome of "tools/call" with `params`: a tool result, or -32602 when the call itself is
/// malformed ("`name` is required", "no tool `{}`", "`ostrivel_explain` needs a `rule`
/// argument"). The project is loaded afresh for every call; a check run keeps what it may in
/// `memo` (`engine::RunMemo`) for the next.
MethodOutcome mcp_call_tool(const ServerSettings& settings, const Json& params,
                            engine::RunMemo* memo = nullptr);

}  // namespace ostrivel::server
