#pragma once
/// The run with an explicit worker count, for tests and benchmarks; `run_check_files` is this
/// with one worker per processor.

#include <span>

#include "core/position.h"
#include "core/result.h"
#include "engine/engine_error.h"
#include "engine/outcome.h"
#include "engine/project.h"

namespace ostrivel::engine {

struct RunMemo;
class CacheReadAhead;

struct RunSettings {
  /// Worker threads of the per-file pass; 0 means one per processor.
  unsigned threads = 0;
  /// What earlier runs found that this one may reuse (`check_project`); none.
  RunMemo* memo = nullptr;
  /// The cache file of a run over a selection, read ahead; none: the run reads it.
  CacheReadAhead* cache_file = nullptr;
};

/// `run_check_files` with `settings`.
Result<RunOutcome, EngineError> run_check_files_with(const Project& project,
                                                     std::span<const core::ProjectPath> files,
                                                     bool partial, RunSettings settings);

}  // namespace ostrivel::engine
