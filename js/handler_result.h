#pragma once
/// One handler call and what its result says about its work: handlers are synchronous, nothing
/// awaits what they return and no job that a call queues ever runs, so the jobs are dropped
/// after the call, and a result that stands for work still to come (or for a failure no one
/// would see) fails the call instead of losing it silently.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "js/binding.h"
#include "js/ctx.h"
#include "js/duration.h"
#include "js/interrupt.h"
#include "js/js_error.h"
#include "js/sandbox.h"

namespace ostrivel::js {

/// The handlers of a sandbox's rules as its config left them, read once by
/// `lock_rule_handlers` and called for the sandbox's whole life: for each element of
/// `__ostrivelConfig.rules`, its entry and a call of the `check` and of the `reduce` that the
/// entry had then, own or inherited (a getter's value as it was read then). A call reads
/// nothing rule code can reach: not the entry's members, its prototype, the config or any
/// global (the `ctx` it passes is `set_call_ctx`'s), and no built-in such as
/// `Function.prototype.call`; it runs the handler with
/// the entry as `this`, and a stack line of its frame reads as that of the call script
/// ("globalThis.__ostrivelConfig.rules[i].check(ctx, m)", "….reduce(ctx)") would. Emptied
/// before the sandbox's context goes.
class RuleHandlers {
 public:
  struct Rule {
    uint32_t index = 0;
    // The element of `rules`, and the calls: `check` with the argument `m`, `reduce` with none,
    // each to be called with `entry` as `this`.
    Value entry;
    Value check;
    Value reduce;
  };
  /// Rule `index`'s handlers; nothing before `lock_rule_handlers` or for an index with no
  /// object in `rules`.
  const Rule* find(uint32_t index) const;
  /// The `ctx` the calls pass, the one `set_call_ctx` last set (undefined before).
  JSValueConst ctx() const { return ctx_.get(); }
  void clear() {
    rules_.clear();
    ctx_.reset();
  }

 private:
  friend Result<void, EvalFailure> lock_rule_handlers(Sandbox& sandbox);
  friend Result<void, EvalFailure> set_call_ctx(Sandbox& sandbox, Value value);
  // By index: at position `index` for the rules of an array without holes.
  std::vector<Rule> rules_;
  Value ctx_;
};

/// Makes `value` the global `ctx` and the `ctx` that the sandbox's handler calls pass: a call
/// reads no global, so a rule that takes the global over (a getter, a setter) changes what it
/// reads, not what another rule's handler gets. The engine's error when the assignment fails.
Result<void, EvalFailure> set_call_ctx(Sandbox& sandbox, Value value);

/// The failure of handler `handler` ("check", "reduce") that returned `result`, when it is a
/// pending promise (nothing settles it once the call has ended), a rejected one (a failure
/// nobody would see) or a generator object (a body that never runs); nothing for every other
/// value, a promise already fulfilled included.
std::optional<EvalFailure> lost_work(JSContext* ctx, JSValueConst result, std::string_view handler);

/// Calls rule `index`'s `check` as `RuleHandlers` keeps it, with the call's `ctx` and `m`,
/// failing the call as `lost_work` says: the failure read with `exception_text`, or nothing.
/// Arms nothing.
std::optional<EvalFailure> call_check_handler(Sandbox& sandbox, uint32_t index, JSValueConst m);

/// Calls rule `index`'s `reduce` with the call's `ctx`, as `evaluate_script` evaluates a script
/// (arming nothing), failing the call as `lost_work` says.
Result<void, JsError> call_reduce_handler(Sandbox& sandbox, uint32_t index, Duration armed_timeout);

/// Fixes what the handler calls of a sandbox whose config is evaluated run: reads each rule's
/// `check` and `reduce` into the sandbox's `RuleHandlers`, and makes the global
/// `__ostrivelConfig`, its `rules`, each element of that list and each rule's own `check` and
/// `reduce` non-configurable and, where they are data properties, non-writable, so that an
/// assignment to what a call once read throws. A rule's other members stay as they are. The
/// engine's failure when a property refuses or a read throws.
Result<void, EvalFailure> lock_rule_handlers(Sandbox& sandbox);

/// Drops every job the sandbox holds, unrun (what a handler call queued: promise reactions, the
/// continuation of an `await`), and with them whatever they hold.
void drop_pending_jobs(Sandbox& sandbox);

/// One handler call in a sandbox, as the per-file check and the reduce phase make it: arm the
/// call deadline, build a fresh `ctx`, make it the global `ctx`, make the call, drop the jobs it
/// queued (`drop_pending_jobs`), clear the deadline. `build_ctx()` gives the `ctx` value or the
/// engine's failure, `call()` the call's result (as `call_reduce_handler` or `CheckCall::call`
/// gives it, which fail a result that loses work); the result is the
/// classified error of whichever step failed, or nothing.
template <typename BuildCtx, typename Call>
std::optional<JsError> call_handler(Sandbox& sandbox, BuildCtx&& build_ctx, Call&& call,
                                    Duration timeout) {
  arm_call_deadline(sandbox.interrupt(), timeout);
  std::optional<JsError> failure;
  auto ctx = std::forward<BuildCtx>(build_ctx)();
  if (!ctx) {
    failure = classify_eval_error(sandbox, ctx.error(), timeout);
  } else if (auto set = set_call_ctx(sandbox, std::move(*ctx)); !set) {
    failure = classify_eval_error(sandbox, set.error(), timeout);
  } else if (auto done = std::forward<Call>(call)(); !done) {
    failure = std::move(done).error();
  }
  drop_pending_jobs(sandbox);
  clear_call_deadline(sandbox.interrupt());
  return failure;
}

}  // namespace ostrivel::js
