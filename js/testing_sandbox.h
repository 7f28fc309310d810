#pragma once
/// Sandboxes for tests: one made with given limits and run budget, the text of a script's value
/// as the program reads it, and how a module's evaluation ends. Header-only, for tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "js/sandbox.h"

namespace ostrivel::js::testing {

/// A sandbox with `limits` and a run budget of `run`, over a module source with no files.
inline Sandbox make_sandbox(SandboxLimits limits = {}, Duration run = {15, 0}) {
  auto sandbox = create_sandbox(limits, start_run_budget(run), ModuleSource{"/", {}, {}, {}});
  EXPECT_TRUE(sandbox.has_value());
  return std::move(sandbox).value();
}

/// The text of the value of `script` (`evaluate_script_text`, under the sandbox's per-call
/// timeout), or "FAILED " and the failure's message.
inline std::string text_of(Sandbox& sandbox, std::string_view script) {
  auto text = evaluate_script_text(sandbox, script, sandbox.limits().rule_timeout);
  return text ? *text : "FAILED " + text.error().message();
}

/// "ok" when `source` evaluates as the module "/m.js", else the failure's message.
inline std::string module_error(Sandbox& sandbox, std::string_view source) {
  auto result = evaluate_module(sandbox, "/m.js", source);
  return result ? std::string("ok") : result.error().message();
}

}  // namespace ostrivel::js::testing
