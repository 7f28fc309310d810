#pragma once
/// The sandbox that rule code runs in: one QuickJS runtime and context with an explicit list
/// of intrinsics, a memory ceiling, the two wall-clock limits and the module hooks; and the
/// evaluation of modules and scripts in it, with every failure classified into a `JsError`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "js/duration.h"
#include "js/interrupt.h"
#include "js/js_error.h"
#include "js/module_loader.h"
#include "js/typescript.h"

struct JSRuntime;
struct JSContext;

namespace ostrivel::js {

class RuleHandlers;
class Value;

/// A sandbox's limits, copied into it.
struct SandboxLimits {
  /// The allocation ceiling in bytes (0: none).
  uint64_t memory_limit = 64ull * 1024 * 1024;
  /// The default per-call timeout: every module evaluation, and handler calls of rules
  /// without a timeout of their own.
  Duration rule_timeout{1, 0};
  /// The configured run timeout (the enforced one is the `RunBudget`'s limit).
  Duration global_timeout{15, 0};
};

/// One runtime and context for rule code. Created, used and dropped on one thread.
class Sandbox {
 public:
  Sandbox(Sandbox&&) noexcept;
  Sandbox& operator=(Sandbox&&) noexcept;
  ~Sandbox();

  /// The engine handles, for the binding layer (`js/binding.h`).
  JSContext* context() const;
  JSRuntime* runtime() const;

  const SandboxLimits& limits() const;
  InterruptState& interrupt() const;
  const RunBudget& budget() const;
  /// What the loader resolved and loaded so far (the record it replays, when it was given one).
  const ModuleRecord& module_record() const;
  /// Every module the loader supplied, with the JavaScript text it compiled, in path order.
  const ModuleSourceMap& module_sources() const;
  /// What the handler calls call (`js/handler_call.h`): empty until `lock_rule_handlers`.
  RuleHandlers& rule_handlers() const;
  /// The engine's own getter of the name of the module or script a function was compiled in,
  /// which rule code does not see (empty when the engine has none): called with a function
  /// as `this`, it gives that name, and undefined for a function with no compiled code (bound,
  /// native, a proxy). It runs no rule code.
  const Value& function_origin() const;

 private:
  friend Result<Sandbox, JsError> create_sandbox(const SandboxLimits&, RunBudgetRef, ModuleSource,
                                                 const Grammars&);
  struct Impl;
  explicit Sandbox(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Creates a sandbox: intrinsics (base objects, BigInt, eval, RegExp, JSON, Proxy, Map and
/// Set, typed arrays, Promise; no Date, and none of the engine's hooks into itself such as
/// `queueMicrotask`), the prelude that deletes `Math.random`,
/// `SharedArrayBuffer` and `Atomics`, the interrupt handler over `budget`, and the module
/// resolver and loader over `source` (TypeScript stripped with `grammars`).
Result<Sandbox, JsError> create_sandbox(const SandboxLimits& limits, RunBudgetRef budget,
                                        ModuleSource source,
                                        const Grammars& grammars = builtin_grammars());

/// Whether an evaluation arms the per-call deadline first.
enum class CallDeadline {
  /// Armed with the sandbox's `rule_timeout` and cleared afterwards (config loading).
  kArm,
  /// Bounded by the run budget alone (a worker's entry module).
  kNone,
};

/// Evaluates `source` as a strict module named `name`, resolving and loading its imports, and
/// runs the pending jobs until the module's promise settles (its top level may `await`).
Result<void, JsError> evaluate_module(Sandbox& sandbox, std::string_view name,
                                      std::string_view source,
                                      CallDeadline deadline = CallDeadline::kArm);

/// Runs `evaluate` as a handler call or a script is run: `evaluate` runs JavaScript in the
/// sandbox and gives the failure it read with `exception_text`, or nothing. Arms nothing: the
/// caller arms and clears the deadline and names the `armed_timeout` that a per-call timeout
/// failure reports.
Result<void, JsError> run_evaluation(Sandbox& sandbox,
                                     const std::function<std::optional<EvalFailure>()>& evaluate,
                                     Duration armed_timeout);

/// Evaluates `source` as a strict classic script named "eval_script" (`run_evaluation`), giving
/// its completion value converted to a string (valid UTF-8).
Result<std::string, JsError> evaluate_script_text(Sandbox& sandbox, std::string_view source,
                                                  Duration armed_timeout);

/// Forgets the native bytes counted toward the sandbox's memory ceiling so far
/// (`js/memory_ceiling.h`): the engine has taken what they counted.
void release_native_memory(Sandbox& sandbox);

/// Sets the sandbox's ceiling back to its `memory_limit`, taking back what the run's input
/// added (`js/memory_ceiling.h`): before each handler call.
void reset_memory_ceiling(Sandbox& sandbox);

/// Classifies a failure: a stop of the interrupt handler first (the reason is reset), then an
/// engine failure, then the memory ceiling, then the thrown value.
JsError classify_eval_error(Sandbox& sandbox, const EvalFailure& failure, Duration armed_timeout);

}  // namespace ostrivel::js
