#pragma once
/// What a run gives back: the sorted violations, two file counts and, when profiling, the time
/// and work of each rule.

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/file_dependency.h"
#include "core/position.h"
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

/// The largest representable span.
inline constexpr ProfileDuration kMaxProfileDuration{std::numeric_limits<uint64_t>::max(),
                                                     999'999'999};

/// `a + b`, held at `kMaxProfileDuration` when the sum does not fit.
constexpr ProfileDuration saturating_add(ProfileDuration a, ProfileDuration b) {
  uint64_t nanos = uint64_t{a.nanos} + b.nanos;
  const uint64_t carry = nanos / 1'000'000'000;
  nanos %= 1'000'000'000;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  if (a.seconds > max - b.seconds || a.seconds + b.seconds > max - carry) {
    return kMaxProfileDuration;
  }
  return {a.seconds + b.seconds + carry, static_cast<uint32_t>(nanos)};
}

/// A measured span of the steady clock (negative spans count as zero).
constexpr ProfileDuration to_profile_duration(std::chrono::steady_clock::duration span) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  if (nanos <= 0) return {};
  const auto n = static_cast<uint64_t>(nanos);
  return {n / 1'000'000'000, static_cast<uint32_t>(n % 1'000'000'000)};
}

/// One rule's work over a run (or one file): query matches, time in its query and time in its
/// `check` handler calls.
struct RuleProfile {
  uint64_t matches = 0;
  ProfileDuration query;
  ProfileDuration handler;

  friend bool operator==(const RuleProfile&, const RuleProfile&) = default;
};

/// Adds `row` into `total`: matches summed, both durations with saturation.
constexpr void add_profile(RuleProfile& total, const RuleProfile& row) {
  total.matches += row.matches;
  total.query = saturating_add(total.query, row.query);
  total.handler = saturating_add(total.handler, row.handler);
}

/// A file of a run that no rule could run on, and why: the file was read, but, for instance,
/// its parse did not end.
struct NotCheckedFile {
  core::ProjectPath path;
  /// What happened, lower-case, without a final full stop ("its parse did not end (…)").
  std::string reason;

  friend bool operator==(const NotCheckedFile&, const NotCheckedFile&) = default;
};

/// "`{path}` was not checked — {reason}": the sentence every front end says of such a file.
std::string not_checked_sentence(const NotCheckedFile& file);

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
  /// The files that the run could not check (counted in neither figure above but the first),
  /// sorted by path; every front end tells its user of them.
  std::vector<NotCheckedFile> not_checked;
  /// The BLAKE3 digest of the bytes each file was checked as, for every file one of whose
  /// violations carries a fix: the fix offsets hold for exactly those bytes.
  std::map<core::ProjectPath, core::Digest> checked_digests;
};

}  // namespace ostrivel::engine
