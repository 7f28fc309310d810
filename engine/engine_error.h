#pragma once
/// The check engine's error: one user-facing text per case, made by the project loading, the
/// per-file check, the worker sandbox build and the reduce phase.

#include <string>
#include <variant>

#include "core/gates.h"
#include "core/glob.h"
#include "core/rule_id.h"
#include "js/js_error.h"

namespace ostrivel::languages {
struct QueryError;
}  // namespace ostrivel::languages

namespace ostrivel::engine {

/// Every variant holds texts only, so a copy renders the same message on any thread.
struct EngineError {
  /// The project root can no longer be made canonical; `detail` is the system's error text.
  struct RootUnreadable {
    std::string root;
    std::string detail;
    friend bool operator==(const RootUnreadable&, const RootUnreadable&) = default;
  };
  /// An include or exclude pattern does not compile; `kind` is "include" or "exclude".
  struct Discover {
    std::string kind;
    std::string pattern;
    std::string detail;
    friend bool operator==(const Discover&, const Discover&) = default;
  };
  /// A rule's query does not compile for one of its languages; `detail` is the query error.
  struct InvalidQuery {
    std::string rule;
    std::string detail;
    friend bool operator==(const InvalidQuery&, const InvalidQuery&) = default;
  };
  /// A rule names a language that is not registered; `known` lists the ids joined by ", ".
  struct UnknownLanguage {
    std::string rule;
    std::string language;
    std::string known;
    friend bool operator==(const UnknownLanguage&, const UnknownLanguage&) = default;
  };
  /// A path gate pattern of a rule does not compile.
  struct InvalidGates {
    std::string rule;
    std::string detail;
    friend bool operator==(const InvalidGates&, const InvalidGates&) = default;
  };
  /// A handler failed; `file` is the file's path as listed, or "<reduce>".
  struct RuleFailed {
    std::string rule;
    std::string file;
    std::string detail;
    friend bool operator==(const RuleFailed&, const RuleFailed&) = default;
  };
  /// A file's syntax tree is deeper than the query matcher can follow.
  struct TooDeep {
    std::string file;
    uint32_t depth = 0;
    friend bool operator==(const TooDeep&, const TooDeep&) = default;
  };
  /// A worker's sandbox could not be built.
  struct WorkerStart {
    std::string detail;
    friend bool operator==(const WorkerStart&, const WorkerStart&) = default;
  };

  using Kind = std::variant<RootUnreadable, Discover, InvalidQuery, UnknownLanguage, InvalidGates,
                            RuleFailed, TooDeep, WorkerStart>;
  Kind kind;

  /// "cannot read project root `{}`: {}", "invalid {} pattern `{}`: {}",
  /// "rule `{}` has an invalid query\n{}",
  /// "rule `{}` targets unknown language `{}`\n  known languages: {}",
  /// "rule `{}` has invalid gates: {}", "rule `{}` failed on `{}`\n{}",
  /// "cannot check `{}`: its syntax tree is {} levels deep, and rule queries follow at most {}
  /// levels" or
  /// "could not start a worker: {}"; no trailing newline.
  std::string message() const;
  friend bool operator==(const EngineError&, const EngineError&) = default;
};

/// The file text of a reduce handler's failure.
inline constexpr std::string_view kReduceFile = "<reduce>";

/// The display text of an engine error (the same as `message()`).
std::string fmt_engine_error(const EngineError& error);

/// `RuleFailed` for `rule` on `file` with the rule runtime's error text.
EngineError rule_failed_error(const core::RuleId& rule, std::string file, const js::JsError& error);

/// `InvalidGates` for `rule` with the gate error's text as detail.
EngineError gate_pattern_error(const core::RuleId& rule, const core::GateError& error);

/// `Discover` from a pattern error of the include or exclude list.
EngineError discover_error(const core::DiscoverError& error);

/// `InvalidQuery` for `rule` with the query error's text as detail.
EngineError invalid_query_error(const core::RuleId& rule, const languages::QueryError& error);

}  // namespace ostrivel::engine
