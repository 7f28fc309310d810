#pragma once
/// The `check` command: one run over the whole project or the files git reports as changed,
/// its report on stdout and its exit status.

#include "cli/commands.h"
#include "cli/dispatch.h"

namespace ostrivel::cli {

/// Validates `--format` and `--timeout`, loads the project, selects the files, runs the engine,
/// writes the report to stdout and returns 0 or 1 from the violations' severities (always 0
/// with `--warn-only`). With a selection, cross-file rules do not run and a note on stderr
/// names them. With `--fix` the safe fixes are written, and when a file was rewritten the
/// whole project is checked again and that outcome is reported. With `--profile` the per-rule
/// table follows the report on stderr.
CommandResult run_check(const CheckArgs& args, const Selection& selection);

}  // namespace ostrivel::cli
