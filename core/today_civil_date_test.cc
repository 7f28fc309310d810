// Today's date with the wall clock set anywhere from before 1970 to past year 65535. This test
// binary supplies its own clock_gettime: while a test holds a `SetWallClock`, CLOCK_REALTIME
// answers with that reading (for the code of this binary and for the libraries it loads alike);
// every other call goes to the kernel.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "core/civil_date.h"

namespace {

std::atomic<bool> wall_clock_set{false};
std::atomic<int64_t> wall_clock_seconds{0};

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* reading) noexcept {
  if (clock == CLOCK_REALTIME && wall_clock_set.load()) {
    reading->tv_sec = static_cast<time_t>(wall_clock_seconds.load());
    reading->tv_nsec = 999'999'999;  // the last instant of the second
    return 0;
  }
  return static_cast<int>(::syscall(SYS_clock_gettime, clock, reading));
}

namespace ostrivel::core {
namespace {

class SetWallClock {
 public:
  explicit SetWallClock(int64_t seconds) {
    wall_clock_seconds.store(seconds);
    wall_clock_set.store(true);
  }
  ~SetWallClock() { wall_clock_set.store(false); }
  SetWallClock(const SetWallClock&) = delete;
  SetWallClock& operator=(const SetWallClock&) = delete;
};

TEST(TodayCivilDate, FollowsTheWallClockToTheLastDayOfYear65535) {
  struct Case {
    int64_t seconds;
    const char* date;
  };
  const Case cases[] = {
      {-1, "1970-01-01"},
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {951782400, "2000-02-29"},
      {1709251200, "2024-03-01"},
      // Nanoseconds since the epoch stop fitting in 64 bits within this day.
      {9223372036, "2262-04-11"},
      {9223372037, "2262-04-11"},
      {9223372037 + 86400, "2262-04-12"},
      {253402300799, "9999-12-31"},
      {253402300800, "10000-01-01"},
      {2005949145599, "65535-12-31"},
      // Past year 65535 the year reads 1970, the month and day as computed.
      {2005949145600, "1970-01-01"},
      {std::numeric_limits<int64_t>::max(), "1970-12-04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const SetWallClock clock(c.seconds);
    EXPECT_EQ(today_civil_date().str(), c.date);
  }
}

}  // namespace
}  // namespace ostrivel::core
