/*
 * Builds a rule sandbox in a fixed order: create it, evaluate the project's config in it, then
 * lock the rule handlers. A step that fails ends the build, and its message is wrapped as a
 * `WorkerStart` error. `SandboxSlot` runs that build on the first request and holds on to the
 * outcome, sandbox or error, while a process-wide atomic counter keeps the tally.
 */
#include "engine/sandbox_slot.h"

#include <atomic>
#include <string>
#include <utility>

#include "config/config_error.h"
#include "config/entry.h"
#include "config/load.h"
#include "js/handler_call.h"

namespace ostrivel::engine {
namespace {

std::atomic<uint64_t> g_built{0};

EngineError worker_start(std::string detail) {
  return EngineError{EngineError::WorkerStart{std::move(detail)}};
}

}  // namespace

Result<js::Sandbox, EngineError> build_worker_sandbox(const Project& project,
                                                      js::RunBudgetRef budget) {
  // Relaxed order is enough, as nothing else here is read on the strength of this count; the
  // atomic add alone keeps concurrent builds from losing a tick.
  g_built.fetch_add(1, std::memory_order_relaxed);
  auto sandbox = js::create_sandbox(
      project.limits, std::move(budget), project.module_source,
      js::Grammars{project.typescript->grammar(), project.javascript->grammar()});
  if (!sandbox) return Unexpected(worker_start(sandbox.error().message()));

  const std::string config_text = config::path_text(project.config_path);
  const std::filesystem::path& rules_root = project.module_source.rules_root;
  const std::optional<std::string> relative =
      config::relative_to_root(rules_root, project.config_path);
  if (!relative) {
    return Unexpected(worker_start(
        config::ConfigError::load(config_text, "the config file must sit inside the rules root")
            .message()));
  }
  if (auto evaluated =
          config::evaluate_config_entry(*sandbox, rules_root, *relative, js::CallDeadline::kNone);
      !evaluated) {
    return Unexpected(worker_start(
        config::ConfigError::evaluate(config_text, evaluated.error().message()).message()));
  }
  // One sandbox serves every rule: none may replace what another's calls read.
  if (auto locked = js::lock_rule_handlers(*sandbox); !locked) {
    return Unexpected(worker_start(
        config::ConfigError::evaluate(
            config_text, js::classify_eval_error(*sandbox, locked.error(), {}).message())
            .message()));
  }
  return std::move(sandbox).value();
}

uint64_t worker_sandboxes_built() { return g_built.load(std::memory_order_relaxed); }

SandboxSlot::SandboxSlot(const Project& project, js::RunBudgetRef budget)
    : project_(project), budget_(std::move(budget)) {}

Result<js::Sandbox*, EngineError> SandboxSlot::obtain_sandbox() {
  if (build_error_) return Unexpected(*build_error_);
  if (sandbox_) return &*sandbox_;
  // Passes a copy of the budget, because `budget()` still hands out the slot's own afterwards.
  auto built = build_worker_sandbox(project_, budget_);
  if (!built) {
    build_error_ = built.error();
    return Unexpected(std::move(built).error());
  }
  sandbox_.emplace(std::move(built).value());
  // Points into the optional, which is filled once and never reset, so the pointer holds for as
  // long as the slot lives.
  return &*sandbox_;
}

}  // namespace ostrivel::engine
