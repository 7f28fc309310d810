/*
 * Hands the parsed arguments to the server and turns its failure into the command line's error
 * type.
 */
#include "cli/server_command.h"

#include "server/serve.h"

namespace ostrivel::cli {

CommandResult run_server(const ServerArgs& args) {
  auto status = server::serve(args.path, args.config, args.protocol);
  if (!status) return Unexpected(CliError::from(status.error()));
  return *status;
}

}  // namespace ostrivel::cli
