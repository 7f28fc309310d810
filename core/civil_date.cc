#include "core/civil_date.h"

#include <fmt/format.h>
#include <time.h>

namespace ostrivel::core {

std::string CivilDate::str() const { return fmt::format("{:04}-{:02}-{:02}", year, month, day); }

CivilDate civil_from_days(uint64_t days) {
  // The era algorithm, in unsigned arithmetic throughout.
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  uint64_t y = yoe + era * 400;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) y += 1;
  CivilDate date;
  date.year = y <= 65535 ? static_cast<uint16_t>(y) : 1970;
  date.month = static_cast<uint8_t>(month);
  date.day = static_cast<uint8_t>(day);
  return date;
}

CivilDate civil_from_unix_seconds(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  return civil_from_days(static_cast<uint64_t>(seconds) / 86400);
}

CivilDate today_civil_date() {
  // Whole seconds straight from the wall clock: a reading in nanoseconds since the epoch, as the
  // standard clocks hold it, would overflow 64 bits after 2262-04-11.
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) now.tv_sec = 0;
  return civil_from_unix_seconds(static_cast<int64_t>(now.tv_sec));
}

}  // namespace ostrivel::core
