#pragma once
/// What a run gives back: the sorted violations, two file counts and, when profiling, the time
/// and work of each rule.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/rule_id.h"
#include "core/violation.h"

namespace ostrivel::engine {

/// A span of time as whole seconds and the nanoseconds below one second; sums of them saturate
/// at the largest representable value.
struct ProfileDuration {
  uint64_t seconds = 0;
  uint32_t nanos = 0;  ///< always below 1'000'000'000

  friend constexpr auto operator<=>(const ProfileDuration&, const ProfileDuration&) = default;
};

/// One rule's work over a run (or one file): query matches, time in its query and time in its
/// `check` handler calls.
struct RuleProfile {
  uint64_t matches = 0;
  ProfileDuration query;
  ProfileDuration handler;

  friend bool operator==(const RuleProfile&, const RuleProfile&) = default;
};

/// The result of one run.
struct RunOutcome {
  /// Per rule, the totals over all files of the run, ordered by rule id; present exactly when
  /// profiling was switched on (then possibly empty).
  std::optional<std::map<core::RuleId, RuleProfile>> profile;
  /// Every violation of the run, in the final order.
  std::vector<core::Violation> violations;
  /// The number of files the run was given.
  uint64_t files_discovered = 0;
  /// The number of files parsed in the run or taken from the cache.
  uint64_t files_parsed = 0;
};

}  // namespace ostrivel::engine
