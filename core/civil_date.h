#pragma once
/// Calendar dates in the proleptic Gregorian calendar, and today's UTC date.

#include <compare>
#include <cstdint>
#include <string>

namespace ostrivel::core {

struct CivilDate {
  uint16_t year = 1970;
  uint8_t month = 1;
  uint8_t day = 1;

  /// "YYYY-MM-DD", the year zero-padded to at least four digits.
  std::string str() const;
  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

/// The date `days` after 1970-01-01; a year past 65535 is written as 1970 with the computed
/// month and day.
CivilDate civil_from_days(uint64_t days);

/// The date of a wall-clock reading in whole seconds since the epoch (negative reads as 0).
CivilDate civil_from_unix_seconds(int64_t seconds);

/// Today's date in UTC from the system clock.
CivilDate today_civil_date();

}  // namespace ostrivel::core
