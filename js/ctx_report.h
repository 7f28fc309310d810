#pragma once
/// What `ctx.report` and `ctx.emitFact` of a `check` handler record for the check engine.

#include <cstdint>
#include <optional>
#include <string>

#include "core/violation.h"
#include "js/ctx_args.h"

namespace ostrivel::js {

/// One successful `ctx.report` call.
struct RuleReport {
  /// Absent: the violation takes the rule card's message.
  std::optional<std::string> message;
  /// The edit offered: the byte range of one node of the same file and its replacement.
  std::optional<core::Fix> fix;
  /// 1-based line of the reported node's first byte (saturating).
  uint32_t line = 0;
  /// 1-based byte column of the reported node's first byte (saturating).
  uint32_t column = 0;
  /// The reported node.
  NodeHandle node = 0;
  friend bool operator==(const RuleReport&, const RuleReport&) = default;
};

/// One successful `ctx.emitFact` call.
struct Fact {
  /// The fact's `kind` member, never empty.
  std::string kind;
  /// The whole fact object as compact JSON text, `kind` included.
  std::string json;
  friend bool operator==(const Fact&, const Fact&) = default;
};

}  // namespace ostrivel::js
