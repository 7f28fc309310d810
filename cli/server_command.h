#pragma once
/// The `server` command: the JSON-RPC connection.

#include "cli/commands.h"
#include "cli/dispatch.h"

namespace ostrivel::cli {

/// Runs the connection of `server` and returns its status, or its error as a `CliError`.
CommandResult run_server(const ServerArgs& args);

}  // namespace ostrivel::cli
