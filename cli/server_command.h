#pragma once
/// The `server` command: the JSON-RPC connection, with the project loading it needs.

#include "cli/commands.h"
#include "cli/dispatch.h"
#include "server/project_loader.h"

namespace ostrivel::cli {

/// `load_project` for the servers: a failure is the loading error's message.
server::ProjectLoader server_project_loader();

/// Runs the connection of `server` and returns its status, or its error as a `CliError`.
CommandResult run_server(const ServerArgs& args);

}  // namespace ostrivel::cli
