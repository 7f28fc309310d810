#pragma once
/// `check --watch`: one check, then another after every batch of changes below the project
/// path outside the ignored folders, until the process is interrupted.

#include <filesystem>

#include "cli/commands.h"
#include "cli/dispatch.h"

namespace ostrivel::cli {

/// Sets up the watcher on the project path (its failure is "cannot watch `{}`: {}"), runs one
/// check, then re-runs it after every batch that holds a change outside the ignored folders.
/// Returns 0 when the watcher stops for good; Ctrl-C ends the process by the signal's default
/// action.
CommandResult run_watch(const CheckArgs& args);

/// One run of the loop: `run_check` with a fresh selection; an error is printed after
/// "ostrivel: " and dropped, the exit status ignored.
void rerun_check(const CheckArgs& args);

/// Whether a change of `changed` asks for a re-run: no component of it below `root` is one of
/// the ignored folder names. A path outside `root` has all its components tested.
bool triggers_rerun(const std::filesystem::path& changed, const std::filesystem::path& root);

}  // namespace ostrivel::cli
