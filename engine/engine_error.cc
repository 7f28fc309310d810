/*
 * Turns the engine's error values into the text shown to the user, and builds such values from the
 * errors of the layers below. `message()` visits the variant and the matching `Render` overload
 * formats that case. The builder functions render the lower error at once, so the result owns
 * plain strings and no longer depends on the error it came from.
 */
#include "engine/engine_error.h"

#include <fmt/format.h>

#include <utility>

#include "languages/compiled_query.h"
#include "languages/query_run.h"

namespace ostrivel::engine {
namespace {

// There is no generic fallback overload, so a new alternative in `Kind` that gets no overload here
// stops `std::visit` from compiling.
struct Render {
  std::string operator()(const EngineError::RootUnreadable& e) const {
    return fmt::format("cannot read project root `{}`: {}", e.root, e.detail);
  }
  std::string operator()(const EngineError::Discover& e) const {
    return fmt::format("invalid {} pattern `{}`: {}", e.kind, e.pattern, e.detail);
  }
  std::string operator()(const EngineError::InvalidQuery& e) const {
    return fmt::format("rule `{}` has an invalid query\n{}", e.rule, e.detail);
  }
  std::string operator()(const EngineError::UnknownLanguage& e) const {
    return fmt::format("rule `{}` targets unknown language `{}`\n  known languages: {}", e.rule,
                       e.language, e.known);
  }
  std::string operator()(const EngineError::InvalidGates& e) const {
    return fmt::format("rule `{}` has invalid gates: {}", e.rule, e.detail);
  }
  std::string operator()(const EngineError::RuleFailed& e) const {
    return fmt::format("rule `{}` failed on `{}`\n{}", e.rule, e.file, e.detail);
  }
  // The error stores just the tree's depth; the limit in the text is the matcher's own constant,
  // read when the message is made.
  std::string operator()(const EngineError::TooDeep& e) const {
    return fmt::format(
        "cannot check `{}`: its syntax tree is {} levels deep, and rule queries follow at most "
        "{} levels",
        e.file, e.depth, languages::kMaxMatchDepth);
  }
  std::string operator()(const EngineError::WorkerStart& e) const {
    return fmt::format("could not start a worker: {}", e.detail);
  }
};

}  // namespace

std::string EngineError::message() const { return std::visit(Render{}, kind); }

std::string fmt_engine_error(const EngineError& error) { return error.message(); }

EngineError rule_failed_error(const core::RuleId& rule, std::string file,
                              const js::JsError& error) {
  return {EngineError::RuleFailed{rule.str(), std::move(file), js::fmt_js_error(error)}};
}

EngineError gate_pattern_error(const core::RuleId& rule, const core::GateError& error) {
  return {EngineError::InvalidGates{rule.str(), error.message()}};
}

// The error must hold a `BadPattern`: with another alternative, `std::get` throws
// `std::bad_variant_access`.
EngineError discover_error(const core::DiscoverError& error) {
  const auto& bad = std::get<core::DiscoverError::BadPattern>(error.error);
  return {EngineError::Discover{std::string(bad.kind), bad.pattern, bad.detail}};
}

EngineError invalid_query_error(const core::RuleId& rule, const languages::QueryError& error) {
  return {EngineError::InvalidQuery{rule.str(), languages::fmt_query_error(error)}};
}

}  // namespace ostrivel::engine
