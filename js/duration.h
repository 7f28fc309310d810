#pragma once
/// Durations of the rule runtime: whole seconds and nanoseconds, wide enough for any
/// configured millisecond count, and their compact text form ("1.5s", "250ms").

#include <compare>
#include <cstdint>
#include <string>

namespace ostrivel::js {

/// A span of time: `seconds` and `nanos` (0 to 999999999).
struct Duration {
  uint64_t seconds = 0;
  uint32_t nanos = 0;

  static constexpr Duration from_millis(uint64_t millis) {
    return {millis / 1000, static_cast<uint32_t>(millis % 1000) * 1000000u};
  }
  static constexpr Duration from_nanos(uint64_t nanos) {
    return {nanos / 1000000000u, static_cast<uint32_t>(nanos % 1000000000u)};
  }
  /// seconds × 10^9 + nanos, saturating at 2^64 − 1.
  uint64_t saturating_nanos() const;

  friend auto operator<=>(const Duration&, const Duration&) = default;
};

/// The text of a duration: whole part, an optional "." and fraction without trailing zeros,
/// and the unit "s", "ms", "µs" or "ns" (1.5s, 250ms, 1.000000001s, 0ns).
std::string fmt_duration(Duration duration);

}  // namespace ostrivel::js
