#pragma once
/// What a handler's result says about its work: handlers are synchronous, nothing awaits what
/// they return and no job that a call queues ever runs, so a result that stands for work still
/// to come (or for a failure no one would see) fails the call instead of losing it silently.

#include <optional>
#include <string_view>

#include "js/binding.h"
#include "js/duration.h"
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

}  // namespace ostrivel::js
