#pragma once
/// js: the rule runtime. It owns the QuickJS sandbox (intrinsics, prelude, memory ceiling,
/// run budget and per-call deadline), the evaluation of modules and scripts with their
/// classified errors, module resolution and loading (the `ostrivel` module, built-ins through
/// the lookup each sandbox receives, relative files inside the rules root), TypeScript type
/// stripping, the binding layer that native host APIs are built on, and the `ctx` host API of
/// `check` handlers (per-file host and node table, navigation, bindings, reports and facts,
/// subtree queries, confined file access) and of `reduce` handlers. quickjs.h is included
/// only by `js/binding.h`.

#include "js/ctx.h"
#include "js/ctx_report.h"
#include "js/duration.h"
#include "js/file_access.h"
#include "js/file_host.h"
#include "js/handler_call.h"
#include "js/interrupt.h"
#include "js/intrinsics.h"
#include "js/js_error.h"
#include "js/module_loader.h"
#include "js/reduce_ctx.h"
#include "js/sandbox.h"
#include "js/subtree_query.h"
#include "js/typescript.h"
