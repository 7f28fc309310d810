#pragma once
/// Suppression directives: the scan of a file's text, the matching of violations against the
/// directives, the violations of malformed and expired directives, and the report of
/// directives that silenced nothing. Every violation made here is under `ostrivel/suppression`
/// and is never itself matched against a directive.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/civil_date.h"
#include "core/position.h"
#include "core/rule_id.h"
#include "core/suppression.h"
#include "core/violation.h"

namespace ostrivel::engine {

/// The reserved rule id of every directive violation: `ostrivel/suppression`.
core::RuleId suppression_rule_id();

/// A directive that failed a test; it silences nothing.
struct DirectiveProblem {
  std::string message;  ///< the whole problem message
  uint32_t line = 0;    ///< 1-based line of the directive (saturating)
  uint32_t column = 0;  ///< 1-based byte column of the directive word (saturating)
  friend bool operator==(const DirectiveProblem&, const DirectiveProblem&) = default;
};

/// The outcome of one file's scan, both lists in line order.
struct DirectiveScan {
  std::vector<core::Suppression> suppressions;
  std::vector<DirectiveProblem> problems;
};

/// Reads every line of `text` (valid UTF-8) for a directive. Lines end at a line feed, which is
/// dropped together with one carriage return right before it. Never fails.
DirectiveScan scan_directives(std::string_view text);

/// Matches the violations of one file against its suppressions, indexed by rule and line, so
/// each violation costs a lookup rather than a pass over the list.
class SuppressionMatcher {
 public:
  /// Over `suppressions`, crediting into `used` (whose indices may be there already); both
  /// must outlive the matcher.
  SuppressionMatcher(std::span<const core::Suppression> suppressions, std::vector<uint32_t>& used);

  /// False when a suppression covers `violation` (same rule id, and the file-wide flag or the
  /// line after the directive's): the first covering one's index is then appended to `used`
  /// unless it is there already. True when none covers it, also for an empty list.
  bool is_unsuppressed(const core::Violation& violation);

 private:
  // The first suppression (list order) naming a rule: file-wide, and per covered line.
  std::map<core::RuleId, uint32_t> file_wide_;
  std::map<std::pair<uint64_t, core::RuleId>, uint32_t> by_line_;
  std::vector<uint32_t>& used_;
  std::vector<bool> credited_;
};

/// `SuppressionMatcher(suppressions, used).is_unsuppressed(violation)`, for one violation.
bool is_unsuppressed(std::span<const core::Suppression> suppressions, std::vector<uint32_t>& used,
                     const core::Violation& violation);

/// One error violation per problem, then one per suppression whose expiry lies before `today`.
std::vector<core::Violation> directive_violations(const core::ProjectPath& file,
                                                  std::span<const DirectiveProblem> problems,
                                                  std::span<const core::Suppression> suppressions,
                                                  core::CivilDate today);

/// One file's suppressions and the indices of those that silenced something in this run.
struct SuppressionEntry {
  std::vector<core::Suppression> suppressions;
  std::vector<uint32_t> used;
};

/// For one run, the entries of every file with at least one suppression, by path (bytewise).
using SuppressionMap = std::map<core::ProjectPath, SuppressionEntry>;

/// The reduce phase's violations that no suppression of their file covers, in their order;
/// coverage is recorded in the map's used lists.
std::vector<core::Violation> suppress_reduce_violations(SuppressionMap& map,
                                                        std::vector<core::Violation> violations);

/// What the unused-suppression report must know of the reduce phase.
struct ReduceCoverage {
  /// Whether the reduce phase ran in this run.
  bool ran = true;
  /// The ids of the rules with a reduce step.
  std::span<const core::RuleId> reduce_rules;
};

/// One warn violation per suppression, in path order and then list order, whose index is not in
/// its entry's used list. When the reduce phase did not run, a suppression whose every rule has
/// a reduce step is left out: only that phase could have shown whether it still silences.
std::vector<core::Violation> unused_suppression_violations(const SuppressionMap& map,
                                                           ReduceCoverage reduce);

}  // namespace ostrivel::engine
