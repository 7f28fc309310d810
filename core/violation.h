#pragma once
/// The unit of every output: a violation of a rule at a location, with an optional fix.

#include <cstdint>
#include <optional>
#include <string>

#include "core/position.h"
#include "core/rule_id.h"
#include "core/severity.h"

namespace ostrivel::core {

/// Replace the bytes [start, end) of one file with `replacement`; only `safe` fixes are
/// written by `--fix`.
struct Fix {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string replacement;
  bool safe = false;
  friend bool operator==(const Fix&, const Fix&) = default;
};

struct Violation {
  RuleId rule_id;
  Location location;
  std::string message;
  std::string remediation;
  std::optional<Fix> fix;
  Severity severity = Severity::Error;
  friend bool operator==(const Violation&, const Violation&) = default;
};

}  // namespace ostrivel::core
