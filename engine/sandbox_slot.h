#pragma once
/// The worker sandbox: a rule sandbox with the project's config evaluated into the global
/// `__ostrivelConfig`, and the per-job slot of the parallel pass that builds it on first need.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "engine/engine_error.h"
#include "engine/project.h"
#include "js/ctx.h"
#include "js/interrupt.h"
#include "js/sandbox.h"
#include "languages/syntax.h"

namespace ostrivel::engine {

/// A new sandbox with the project's limits and module source whose `__ostrivelConfig` holds
/// the config module's default export. Every failure is `WorkerStart`.
Result<js::Sandbox, EngineError> build_worker_sandbox(const Project& project,
                                                      js::RunBudgetRef budget);

/// The number of worker sandboxes built by this process so far (for tests and benchmarks).
uint64_t worker_sandboxes_built();

/// One job's sandbox, or the error of its failed build, and its parser. Made, used and dropped
/// on one thread.
class SandboxSlot {
 public:
  SandboxSlot(const Project& project, js::RunBudgetRef budget);
  SandboxSlot(const SandboxSlot&) = delete;
  SandboxSlot& operator=(const SandboxSlot&) = delete;

  /// The job's sandbox, built on the first call. A failed build is kept: this and every later
  /// call give a copy of its error.
  Result<js::Sandbox*, EngineError> obtain_sandbox();
  /// The shapes of the `ctx` objects of the job's sandbox.
  js::CtxShapes& ctx_shapes() { return ctx_shapes_; }
  /// The job's parser, reused for every file it checks.
  languages::Parser& parser() { return parser_; }
  /// The buffer the job reads each file into. A file whose text goes to the rules takes the
  /// bytes with it and leaves the buffer empty; the others leave it for the next file to reuse.
  std::string& read_buffer() { return read_buffer_; }
  /// The run's budget, which the job's queries run under as well as its sandbox.
  const js::RunBudgetRef& budget() const { return budget_; }

 private:
  languages::Parser parser_;
  std::string read_buffer_;
  std::optional<EngineError> build_error_;
  std::optional<js::Sandbox> sandbox_;
  // Hold values of the sandbox: declared after it, so destroyed before it.
  js::CtxShapes ctx_shapes_;
  const Project& project_;
  js::RunBudgetRef budget_;
};

}  // namespace ostrivel::engine
