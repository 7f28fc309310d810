#pragma once
/// Evaluating a script in a sandbox, for tests and fuzz targets: the program itself evaluates
/// modules, handler calls and scripts whose value it reads (`evaluate_script_text`).

#include <optional>
#include <string_view>
#include <utility>

#include "js/binding.h"
#include "js/sandbox.h"

namespace ostrivel::js::testing {

/// Evaluates `source` as a strict classic script named "eval_script", discarding its value, as
/// `evaluate_script_text` evaluates one. Arms nothing: the caller arms and clears the deadline
/// and names the `armed_timeout` that a per-call timeout failure reports.
inline Result<void, JsError> evaluate_script(Sandbox& sandbox, std::string_view source,
                                             Duration armed_timeout) {
  return run_evaluation(
      sandbox,
      [&]() -> std::optional<EvalFailure> {
        auto value = eval_script(sandbox.context(), source);
        if (!value) return std::move(value).error();
        return std::nullopt;
      },
      armed_timeout);
}

}  // namespace ostrivel::js::testing
