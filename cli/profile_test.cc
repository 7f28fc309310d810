/*
 * Checks duration texts at their rounding and unit boundaries, then whole tables against stored
 * golden files. Both tests build their times from plain nanosecond counts through one helper,
 * which keeps the boundary values readable.
 */
#include "cli/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/test_files.h"

namespace ostrivel::cli {
namespace {

using testing::golden;

// The remainder is below one billion, so it fits in 32 bits.
engine::ProfileDuration nanos(uint64_t n) {
  return {n / 1'000'000'000, static_cast<uint32_t>(n % 1'000'000'000)};
}

TEST(ProfileTest, DurationsTakeTheirUnitBeforeRounding) {
  struct Case {
    engine::ProfileDuration duration;
    std::string text;
  };
  // Neighbouring values sit on both sides of a boundary: 12,249,999 ns rounds down to 12.2 and one
  // more nanosecond rounds up to 12.3. The largest duration carries into a seconds count of 2^64,
  // one more than 64 bits can hold.
  const std::vector<Case> cases = {
      {nanos(0), "0.0ns"},
      {nanos(15), "15.0ns"},
      {nanos(999), "999.0ns"},
      {nanos(1'000), "1.0\u00b5s"},
      {nanos(1'050), "1.1\u00b5s"},
      {nanos(999'999), "1000.0\u00b5s"},
      {nanos(1'000'000), "1.0ms"},
      {nanos(12'249'999), "12.2ms"},
      {nanos(12'250'000), "12.3ms"},
      {nanos(999'960'000), "1000.0ms"},
      {nanos(2'000'000'000), "2.0s"},
      {nanos(2'950'000'000), "3.0s"},
      {engine::kMaxProfileDuration, "18446744073709551616.0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_duration(c.duration), c.text);
  }
}

TEST(ProfileTest, TableIsCostliestFirstWithCharacterWidths) {
  // The prefix has 6 characters, so the ids have 40 and 41: one fills the first column exactly,
  // the other overflows it by one.
  const std::string id40 = "local/" + std::string(34, 'a');
  const std::string id41 = "local/" + std::string(35, 'b');
  ASSERT_EQ(id40.size(), 40u);
  Profile profile;
  // The total is 1,999 ns, which rounds up to 2.0 microseconds and ranks below the two rules at
  // 5,000 ns.
  profile[core::RuleId{"local", "tiny"}] = {3, nanos(999), nanos(1'000)};
  profile[core::RuleId{"local", "query-heavy"}] = {120, nanos(12'250'000), nanos(1'000'000)};
  profile[core::RuleId{"local", "slow"}] = {7, nanos(999'960'000), nanos(2'000'000'000)};
  // Equal totals: listed in id order ("b-same" before "c-same"), whatever the parts.
  profile[core::RuleId{"local", "c-same"}] = {1, nanos(5'000), nanos(0)};
  profile[core::RuleId{"local", "b-same"}] = {2, nanos(0), nanos(5'000)};
  profile[core::RuleId{"local", std::string(34, 'a')}] = {0, nanos(1), nanos(1)};
  profile[core::RuleId{"local", std::string(35, 'b')}] = {0, nanos(1), nanos(0)};
  EXPECT_EQ(profile_table(profile), golden("profile.txt"));
  // With no rules the table still has its titles and footer.
  EXPECT_EQ(profile_table({}), golden("profile_empty.txt"));
}

}  // namespace
}  // namespace ostrivel::cli
