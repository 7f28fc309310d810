#pragma once
/// The `ctx` object of a `check` handler: built anew over the rule's `FileHost` for every
/// handler call, and stored as the sandbox's global `ctx` before the call.

#include "core/result.h"
#include "js/binding.h"
#include "js/file_host.h"
#include "js/js_error.h"

namespace ostrivel::js {

/// A new `ctx` over `host`: `filePath`, `root`, `fileText`, the node members, the binding
/// queries, `loc`, `report`, `emitFact`, then `readFile` and `fileExists` when the host has a
/// `FileAccess`, `querySubtree` and `closestAncestor` when it has a `Language`, and the
/// non-enumerable getter `today` when it has a date. The engine's error when a step fails.
Result<Value, EvalFailure> build_ctx(const FileHost& host, JSContext* ctx);

/// Assigns `value` to the global `ctx`; the engine's error when the assignment fails.
Result<void, EvalFailure> set_ctx_global(JSContext* ctx, Value value);

}  // namespace ostrivel::js
