#pragma once
/// The `check` command: one run over the whole project or the files git reports as changed,
/// its report on stdout and its exit status.

#include "cli/commands.h"
#include "cli/dispatch.h"

namespace ostrivel::cli {

/// Validates `--format` and `--timeout`, loads the project, selects the files, runs the engine,
/// writes the report to stdout and returns 0 or 1 from the violations' severities (always 0
/// with `--warn-only`). With a selection, cross-file rules do not run and a note on stderr
/// names them.
CommandResult run_check(const CheckArgs& args, const Selection& selection);

}  // namespace ostrivel::cli
