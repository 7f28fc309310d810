#pragma once
/// A valid suppression directive of a source file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/civil_date.h"
#include "core/rule_id.h"

namespace ostrivel::core {

/// One `ostrivel-ignore-next-line` or `ostrivel-ignore-file` directive that passed every test.
struct Suppression {
  std::vector<RuleId> rules;  ///< in written order, never empty; repeats kept
  std::string reason;         ///< trimmed, never empty
  uint32_t line = 0;          ///< 1-based line of the directive (saturating)
  uint32_t column = 0;        ///< 1-based byte column of the directive word (saturating)
  std::optional<CivilDate> expires;
  bool file_wide = false;  ///< true for `ostrivel-ignore-file`
  friend bool operator==(const Suppression&, const Suppression&) = default;
};

}  // namespace ostrivel::core
