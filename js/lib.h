#pragma once
/// js: the rule runtime. It owns the QuickJS sandbox (intrinsics, prelude, memory ceiling,
/// run budget and per-call deadline), the evaluation of modules and scripts with their
/// classified errors, module resolution and loading (the `ostrivel` module, built-ins through
/// the lookup each sandbox receives, relative files inside the rules root), TypeScript type
/// stripping, and the binding layer that native host APIs are built on. quickjs.h is included
/// only by `js/binding.h`.

#include "js/duration.h"
#include "js/interrupt.h"
#include "js/js_error.h"
#include "js/module_loader.h"
#include "js/rule_path.h"
#include "js/sandbox.h"
#include "js/typescript.h"
