#pragma once
/// A fact as the run, the cache and the reduce phase hold it.

#include <cstdint>
#include <string>

#include "core/position.h"
#include "core/rule_id.h"

namespace ostrivel::core {

/// One fact that a `check` handler emitted for the reduce phase.
struct StoredFact {
  RuleId rule_id;    ///< the rule whose handler emitted it
  ProjectPath file;  ///< the file being checked, as the run's list gives it
  std::string kind;  ///< the fact's `kind` member, non-empty
  std::string json;  ///< the whole fact object as compact JSON text, `kind` included
  /// The fact's position among the facts that the same rule emitted on the same file, from 0 in
  /// emission order; saturates at the largest 32-bit value.
  uint32_t sequence = 0;
  friend bool operator==(const StoredFact&, const StoredFact&) = default;
};

}  // namespace ostrivel::core
