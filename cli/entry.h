#pragma once
/// The program's entry: process set-up, the parse, the dispatch and the top-level error line.

#include <span>
#include <string>

#include "cli/dispatch.h"

namespace ostrivel::cli {

/// Ignores the broken-pipe signal, so a write to a closed pipe fails as an ordinary error, and
/// opens any of the standard input, output and error that is closed on the null device.
void prepare_process();

/// Parses `args` (the first being the invoked path) and runs the command. Help, version and
/// usage errors are printed here, each on its stream with the colours that stream allows; the
/// command's result is returned unchanged.
CommandResult run(std::span<const std::string> args, const CommandHandlers& handlers);

/// Runs the program and returns its exit status: a `CliError` is written to stderr as
/// "ostrivel: " and its display text and a newline, and gives status 2.
ExitStatus program_main(int argc, char** argv);

}  // namespace ostrivel::cli
