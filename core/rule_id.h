#pragma once
/// Rule identifiers: a namespace and a name, each lowercase ASCII letters and digits in runs
/// joined by single hyphens, written "namespace/name".

#include <compare>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ostrivel::core {

struct RuleId {
  std::string namespace_;
  std::string name;

  /// "namespace/name".
  std::string str() const;

  friend bool operator==(const RuleId&, const RuleId&) = default;
  /// By namespace, then name, each bytewise.
  friend std::strong_ordering operator<=>(const RuleId& a, const RuleId& b);
};

/// Why a text is not a rule id; `message()` is the user-facing text.
struct RuleIdError {
  enum class Kind { MissingNamespace, ExtraSlash, InvalidNamespace, EmptyName, InvalidName };
  Kind kind;
  std::string id;       ///< the whole text being parsed, as passed in
  std::string segment;  ///< the offending namespace or name (InvalidNamespace, InvalidName)
  std::string reason;   ///< one of the segment rule's reasons (InvalidNamespace, InvalidName)

  std::string message() const;
  friend bool operator==(const RuleIdError&, const RuleIdError&) = default;
};

Result<RuleId, RuleIdError> parse_rule_id(std::string_view text);

/// Checks one half of a rule id; `id` is only carried into the error. Gives `EmptyName` or
/// `InvalidName` on failure.
Result<void, RuleIdError> validate_id_segment(std::string_view segment, std::string_view id);

}  // namespace ostrivel::core
