/*
 * Checks the small value helpers of core with fixed inputs and expected results: dates from clock
 * readings, project paths, positions and the search for directive words. Most tests walk a table
 * of cases and name the failing input through a scoped trace. They share no state, so they can run
 * in any order, and only one assertion depends on the real clock.
 */
#include <gtest/gtest.h>

#include "core/civil_date.h"
#include "core/directive.h"
#include "core/position.h"

namespace ostrivel::core {
namespace {

// Readings before the epoch clamp to 1970-01-01 rather than giving a 1969 date. 2000 has a 29
// February and 2100 does not, which covers both century rules.
TEST(CivilDate, FromClockReadings) {
  struct Case {
    int64_t seconds;
    const char* date;
  };
  const Case cases[] = {
      {0, "1970-01-01"},          {86399, "1970-01-01"},
      {-1, "1970-01-01"},         {-86400 * 400, "1970-01-01"},
      {951782400, "2000-02-29"},  {951868800, "2000-03-01"},
      {1709251200, "2024-03-01"}, {1709164800, "2024-02-29"},
      {4107542400, "2100-03-01"}, {4107456000, "2100-02-28"},
      {946684799, "1999-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(civil_from_unix_seconds(c.seconds).str(), c.date);
  }
}

TEST(CivilDate, YearsPast65535FallBackTo1970KeepingMonthAndDay) {
  // 65535-12-31 is the last representable day; the day after is 65536-01-01.
  const uint64_t last = 23217003;  // days from 1970-01-01 to 65535-12-31
  EXPECT_EQ(civil_from_days(last).str(), "65535-12-31");
  EXPECT_EQ(civil_from_days(last + 1).str(), "1970-01-01");
  // Day last + 1 is 1 January 65536, so last + 60 is the 60th day of that leap year: 31 days of
  // January plus 29. Only the year is replaced, which gives a date that 1970 never had.
  EXPECT_EQ(civil_from_days(last + 60).str(), "1970-02-29");
}

TEST(CivilDate, TextAndOrder) {
  EXPECT_EQ((CivilDate{999, 12, 31}).str(), "0999-12-31");
  EXPECT_EQ((CivilDate{10000, 1, 2}).str(), "10000-01-02");
  EXPECT_EQ((CivilDate{2025, 3, 7}).str(), "2025-03-07");
  EXPECT_LT((CivilDate{2024, 12, 31}), (CivilDate{2025, 1, 1}));
  EXPECT_LT((CivilDate{2025, 1, 31}), (CivilDate{2025, 2, 1}));
  const CivilDate today = today_civil_date();
  // Just a lower bound, since the date moves on; a machine whose clock is set before 2024 fails
  // here.
  EXPECT_GE(today.year, 2024);
}

TEST(ProjectPath, Normalisation) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"src\\app.ts", "src/app.ts"},
      {"./src/a.ts", "src/a.ts"},
      {".\\a.ts", "a.ts"},
      {"a/./b", "a/./b"},
      {"src//a.ts", "src//a.ts"},
      {"././a", "./a"},
      {"A.TS", "A.TS"},
      {"a\xFF.ts", "a\xEF\xBF\xBD.ts"},
      {"../a.ts", "../a.ts"},
      {".hidden/a", ".hidden/a"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_project_path(c.in), c.out);
    // In normal form exactly when normalising changes nothing.
    EXPECT_EQ(is_project_path(c.in), c.out == c.in);
    // The output need not be in normal form itself, because one call drops a single leading "./":
    // "././a" gives "./a", which a second call would turn into "a".
    EXPECT_EQ(is_project_path(c.out), to_project_path(c.out) == c.out);
  }
  EXPECT_EQ((Location{"src/a.ts", {3, 9}}).str(), "src/a.ts:3:9");
  EXPECT_EQ((Position{12, 5}).str(), "12:5");
}

// UINT32_MAX - 1 is the last input with an exact answer. For UINT64_MAX, adding one before the
// range check would wrap to 0.
TEST(Position, OneBasedSaturatesAtTheLargest32BitNumber) {
  struct Case {
    uint64_t zero_based;
    uint32_t one_based;
  };
  const Case cases[] = {
      {0, 1},
      {41, 42},
      {UINT32_MAX - 1, UINT32_MAX},
      {UINT32_MAX, UINT32_MAX},
      {uint64_t{UINT32_MAX} + 1, UINT32_MAX},
      {UINT64_MAX, UINT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zero_based);
    EXPECT_EQ(core::one_based(c.zero_based), c.one_based);
  }
}

TEST(Directive, FindsTheWordOnlyAsAWordOfItsOwn) {
  const std::string next(kIgnoreNextLine), file(kIgnoreFile);
  struct Case {
    std::string text;
    std::string_view word;
    // A byte offset, where 0 is a match at the very start and nullopt means no match.
    std::optional<size_t> at;
  };
  // A hyphen may precede the word but not follow it. In the doubled case the first copy is
  // therefore rejected and the search goes on to the second, at 20 + 1 = 21. Bytes outside ASCII
  // end a word, even when they are not valid UTF-8.
  const Case cases[] = {
      {"// ostrivel-ignore-next-line local/x reason: legacy", kIgnoreNextLine, 3},
      {"// ostrivel-ignore-next-line local/x reason: legacy", kIgnoreFile, std::nullopt},
      {file, kIgnoreFile, 0},
      {file + " local/x", kIgnoreFile, 0},
      {"x-" + file, kIgnoreFile, 2},
      {"x" + file, kIgnoreFile, std::nullopt},
      {"_" + file, kIgnoreFile, std::nullopt},
      {"9" + file, kIgnoreFile, std::nullopt},
      {file + "s", kIgnoreFile, std::nullopt},
      {file + "-x", kIgnoreFile, std::nullopt},
      {file + "_x", kIgnoreFile, std::nullopt},
      {file + ": x", kIgnoreFile, 0},
      {file + ",", kIgnoreFile, 0},
      {file + "\xC3\xA4", kIgnoreFile, 0},
      {"\xC3\xA4" + file, kIgnoreFile, 2},
      {file + "-" + file, kIgnoreFile, 21},
      {"# " + next + " ...", kIgnoreFile, std::nullopt},
      {"# " + file + " ...", kIgnoreNextLine, std::nullopt},
      {"/*" + next + "*/", kIgnoreNextLine, 2},
      {"", kIgnoreFile, std::nullopt},
      {"\xFF\xFE" + file, kIgnoreFile, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_directive(c.text, c.word), c.at);
  }
}

TEST(Directive, HugeLine) {
  std::string line(1 << 20, 'x');
  // Without the space, the preceding x would make this no match.
  line += " " + std::string(kIgnoreFile);
  EXPECT_EQ(find_directive(line, kIgnoreFile), (1u << 20) + 1);
}

}  // namespace
}  // namespace ostrivel::core
