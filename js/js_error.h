#pragma once
/// How rule code fails: the raw failure read from the engine (`EvalFailure`) and the
/// classified, user-facing `JsError`.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "js/duration.h"

namespace ostrivel::js {

/// A failed evaluation as read right after the failure, before classification.
struct EvalFailure {
  /// JavaScript threw a value (or rejected a promise with one).
  struct Caught {
    std::string message;
    std::optional<std::string> stack;
    bool is_error = false;
  };
  /// The engine or the binding layer failed without a thrown value.
  struct Engine {
    std::string detail;
  };
  /// A handler returned what would lose work without a word: `what` says so, `advice` what to
  /// do; `reason` is a rejected promise's reason, as if it had been thrown.
  struct Unsettled {
    std::string what;
    std::string advice;
    std::optional<Caught> reason;
  };
  std::variant<Caught, Engine, Unsettled> value;
};

/// A failure of rule code; `message()` is the text the user reads.
struct JsError {
  /// The per-call deadline passed; `budget` is the failed call's per-call timeout.
  struct RuleTimeout {
    Duration budget;
  };
  /// The run budget ran out after `elapsed`.
  struct RunTimeout {
    Duration budget;
    Duration elapsed;
  };
  /// The memory ceiling (`bytes`) was reached.
  struct MemoryLimit {
    uint64_t bytes = 0;
  };
  /// Rule code threw an Error object.
  struct Thrown {
    std::string message;
    std::optional<std::string> stack;
  };
  /// Rule code threw something that is not an Error object.
  struct NonError {};
  /// An engine failure that is not a thrown value.
  struct Engine {
    std::string detail;
  };
  /// A handler's result would have lost work (`EvalFailure::Unsettled`); `what` holds a
  /// rejection's message, `stack` its stack.
  struct Unsettled {
    std::string what;
    std::optional<std::string> stack;
    std::string advice;
  };
  using Kind =
      std::variant<RuleTimeout, RunTimeout, MemoryLimit, Thrown, NonError, Engine, Unsettled>;

  Kind kind;

  std::string message() const;
};

/// The display text of a `JsError` (the same as `message()`).
std::string fmt_js_error(const JsError& error);

/// The engine error for a failure of the binding layer with the given detail.
inline JsError engine_error(std::string detail) { return {JsError::Engine{std::move(detail)}}; }

}  // namespace ostrivel::js
