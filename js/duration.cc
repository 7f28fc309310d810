/*
 * Turns a Duration into one nanosecond count, capped instead of wrapping, or into exact short text
 * in the largest unit that fits.
 */
#include "js/duration.h"

#include <fmt/format.h>

#include <limits>

namespace ostrivel::js {

uint64_t Duration::saturating_nanos() const {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kGiga = 1000000000u;
  // Dividing first keeps the test itself from overflowing; past it, the sum below is at most kMax.
  if (seconds > (kMax - nanos) / kGiga) return kMax;
  return seconds * kGiga + nanos;
}

namespace {

std::string with_fraction(uint64_t whole, uint64_t fraction, int digits, const char* unit) {
  std::string text = fmt::format("{}", whole);
  if (fraction != 0) {
    // Zero padding keeps the place value: 412000 with 9 digits gives "000412000", trimmed to
    // "000412".
    std::string part = fmt::format("{:0{}}", fraction, digits);
    part.erase(part.find_last_not_of('0') + 1);
    text += '.';
    text += part;
  }
  text += unit;
  return text;
}

}  // namespace

std::string fmt_duration(Duration duration) {
  const uint64_t n = duration.nanos;
  if (duration.seconds > 0) return with_fraction(duration.seconds, n, 9, "s");
  if (n >= 1000000) return with_fraction(n / 1000000, n % 1000000, 6, "ms");
  if (n >= 1000) return with_fraction(n / 1000, n % 1000, 3, "\xC2\xB5s");
  return with_fraction(n, 0, 0, "ns");
}

}  // namespace ostrivel::js
