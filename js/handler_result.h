#pragma once
/// One handler call and what its result says about its work: handlers are synchronous, nothing
/// awaits what they return and no job that a call queues ever runs, so the jobs are dropped
/// after the call, and a result that stands for work still to come (or for a failure no one
/// would see) fails the call instead of losing it silently.

#include <optional>
#include <string_view>
#include <utility>

#include "js/binding.h"
#include "js/ctx.h"
#include "js/duration.h"
#include "js/interrupt.h"
#include "js/js_error.h"
#include "js/sandbox.h"

namespace ostrivel::js {

/// The failure of handler `handler` ("check", "reduce") that returned `result`, when it is a
/// pending promise (its continuations would never run), a rejected one (a failure nobody would
/// see) or a generator object (a body that never runs); nothing for every other value, a
/// promise already fulfilled included.
std::optional<EvalFailure> lost_work(JSContext* ctx, JSValueConst result, std::string_view handler);

/// Evaluates `source`, a call of handler `handler`, as `evaluate_script` does, failing it as
/// `lost_work` says.
Result<void, JsError> evaluate_handler_call(Sandbox& sandbox, std::string_view source,
                                            std::string_view handler, Duration armed_timeout);

/// Locks what the handler calls read in a sandbox whose config is evaluated: the global
/// `__ostrivelConfig`, its `rules`, each element of that list and each rule's `check` and
/// `reduce` become non-configurable and, where they are data properties, non-writable, so that
/// no rule's code can replace another rule's handler (a call still reads the handler afresh).
/// A rule's other members stay as they are. The engine's failure when a property refuses.
Result<void, EvalFailure> lock_rule_handlers(JSContext* ctx);

/// Drops every job the sandbox holds, unrun (what a handler call queued: promise reactions, the
/// continuation of an `await`), and with them whatever they hold.
void drop_pending_jobs(Sandbox& sandbox);

/// One handler call in a sandbox, as the per-file check and the reduce phase make it: arm the
/// call deadline, build a fresh `ctx`, make it the global `ctx`, make the call, drop the jobs it
/// queued (`drop_pending_jobs`), clear the deadline. `build_ctx()` gives the `ctx` value or the
/// engine's failure, `call()` the call's result (as `evaluate_handler_call` or
/// `CheckCall::call` gives it, which fail a result that loses work); the result is the
/// classified error of whichever step failed, or nothing.
template <typename BuildCtx, typename Call>
std::optional<JsError> call_handler(Sandbox& sandbox, BuildCtx&& build_ctx, Call&& call,
                                    Duration timeout) {
  arm_call_deadline(sandbox.interrupt(), timeout);
  std::optional<JsError> failure;
  auto ctx = std::forward<BuildCtx>(build_ctx)();
  if (!ctx) {
    failure = classify_eval_error(sandbox, ctx.error(), timeout);
  } else if (auto set = set_ctx_global(sandbox.context(), std::move(*ctx)); !set) {
    failure = classify_eval_error(sandbox, set.error(), timeout);
  } else if (auto done = std::forward<Call>(call)(); !done) {
    failure = std::move(done).error();
  }
  drop_pending_jobs(sandbox);
  clear_call_deadline(sandbox.interrupt());
  return failure;
}

}  // namespace ostrivel::js
