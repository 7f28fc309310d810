#pragma once
/// One handler call in a sandbox, as the per-file check and the reduce phase make it: arm the
/// call deadline, build a fresh `ctx`, make it the global `ctx`, evaluate the call text, clear
/// the deadline.

#include <optional>
#include <string_view>
#include <utility>

#include "js/ctx.h"
#include "js/duration.h"
#include "js/js_error.h"
#include "js/sandbox.h"

namespace ostrivel::engine {

/// `build_ctx()` gives the `ctx` value or the engine's failure; the result is the classified
/// error of whichever step failed, or nothing.
template <typename BuildCtx>
std::optional<js::JsError> call_handler(js::Sandbox& sandbox, BuildCtx&& build_ctx,
                                        std::string_view call, js::Duration timeout) {
  js::arm_call_deadline(sandbox.interrupt(), timeout);
  std::optional<js::JsError> failure;
  auto ctx = std::forward<BuildCtx>(build_ctx)();
  if (!ctx) {
    failure = js::classify_eval_error(sandbox, ctx.error(), timeout);
  } else if (auto set = js::set_ctx_global(sandbox.context(), std::move(*ctx)); !set) {
    failure = js::classify_eval_error(sandbox, set.error(), timeout);
  } else if (auto done = js::evaluate_script(sandbox, call, timeout); !done) {
    failure = std::move(done).error();
  }
  js::clear_call_deadline(sandbox.interrupt());
  return failure;
}

}  // namespace ostrivel::engine
