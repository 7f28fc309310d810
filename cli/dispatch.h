#pragma once
/// The route from a parsed command line to the routine that runs its command.

#include <cstdint>
#include <functional>

#include "cli/cli_error.h"
#include "cli/commands.h"
#include "core/result.h"

namespace ostrivel::cli {

/// The process exit status.
using ExitStatus = std::uint8_t;

/// What a command routine returns: an exit status, or the one error that `main` prints.
using CommandResult = Result<ExitStatus, CliError>;

/// One routine per command; `check` with `--watch` goes to `watch`, without it to `check`
/// together with the selection its `--since` and `--staged` give.
struct CommandHandlers {
  std::function<CommandResult(const CheckArgs&, const Selection&)> check;
  std::function<CommandResult(const CheckArgs&)> watch;
  std::function<CommandResult(const ServerArgs&)> server;
  std::function<CommandResult(const InitArgs&)> init;
  std::function<CommandResult(const RulesArgs&)> rules;
  std::function<CommandResult(const ExplainArgs&)> explain;
};

/// The program's command routines.
CommandHandlers program_handlers();

/// Hands the command to exactly one handler and returns what it returned, unchanged.
CommandResult dispatch(const Cli& cli, const CommandHandlers& handlers);

}  // namespace ostrivel::cli
