#pragma once
// Private to its folder.
/// One handler call in a sandbox, as the per-file check and the reduce phase make it: arm the
/// call deadline, build a fresh `ctx`, make it the global `ctx`, make the call, drop the jobs it
/// queued (handlers are synchronous: none of them ever runs), clear the deadline.

#include <optional>
#include <utility>

#include "js/ctx.h"
#include "js/duration.h"
#include "js/handler_result.h"
#include "js/js_error.h"
#include "js/sandbox.h"

namespace ostrivel::engine {

/// `build_ctx()` gives the `ctx` value or the engine's failure, `call()` the call's result (as
/// `js::evaluate_script` gives it); the result is the classified error of whichever step
/// failed, or nothing.
template <typename BuildCtx, typename Call>
std::optional<js::JsError> call_handler(js::Sandbox& sandbox, BuildCtx&& build_ctx, Call&& call,
                                        js::Duration timeout) {
  js::arm_call_deadline(sandbox.interrupt(), timeout);
  std::optional<js::JsError> failure;
  auto ctx = std::forward<BuildCtx>(build_ctx)();
  if (!ctx) {
    failure = js::classify_eval_error(sandbox, ctx.error(), timeout);
  } else if (auto set = js::set_ctx_global(sandbox.context(), std::move(*ctx)); !set) {
    failure = js::classify_eval_error(sandbox, set.error(), timeout);
  } else if (auto done = std::forward<Call>(call)(); !done) {
    failure = std::move(done).error();
  }
  js::drop_pending_jobs(sandbox);
  js::clear_call_deadline(sandbox.interrupt());
  return failure;
}

}  // namespace ostrivel::engine
