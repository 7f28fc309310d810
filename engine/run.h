#pragma once
/// The run: a whole project, or a given list of its files, checked into one `RunOutcome`.

#include <span>

#include "core/position.h"
#include "core/result.h"
#include "engine/engine_error.h"
#include "engine/outcome.h"
#include "engine/project.h"

namespace ostrivel::engine {

/// Discovers the project's files and checks all of them.
Result<RunOutcome, EngineError> check_project(const Project& project);

/// Checks `files` (sorted bytewise, without duplicates). `partial` marks a selection of the
/// project's files: the cache file then keeps the entries of the other files.
Result<RunOutcome, EngineError> run_check_files(const Project& project,
                                                std::span<const core::ProjectPath> files,
                                                bool partial);

}  // namespace ostrivel::engine
