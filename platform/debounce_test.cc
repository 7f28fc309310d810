// The debouncer over a made-up clock: hold-back, paths that keep changing, grouping into
// batches, the longest hold and errors.
#include "platform/debounce.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace ostrivel::platform {
namespace {

using std::chrono::milliseconds;
using Clock = Debouncer::Clock;
using Lines = std::vector<std::string>;

// Well below the one-second longest hold, so the table cases, which end by 400 ms, deliver only
// when all held paths are due.
constexpr milliseconds kTimeout{150};

// Counts from the clock's epoch without reading the clock, so no test sleeps or depends on real
// time.
Clock::time_point at(int ms) { return Clock::time_point{} + milliseconds(ms); }

/// One message as a line: "batch a b" or "error text".
std::string line_of(const WatchMessage& message) {
  if (const auto* error = std::get_if<WatchError>(&message)) return "error " + error->message();
  std::string text = "batch";
  for (const auto& path : std::get<WatchBatch>(message)) text += " " + path.string();
  return text;
}

// One call on the debouncer in a scripted case. For an error, the time only labels the trace,
// since errors are added without one.
struct Step {
  enum Kind { kPath, kError, kTake } kind;
  int ms;
  std::string text = {};  // the path or the error
  Lines expected = {};    // what `take` delivers
};

Step path(int ms, std::string name) { return {Step::kPath, ms, std::move(name)}; }
Step error(int ms, std::string text) { return {Step::kError, ms, std::move(text)}; }
// With no expected lines, the step asserts that nothing is delivered at that moment.
Step take(int ms, Lines expected = {}) { return {Step::kTake, ms, {}, std::move(expected)}; }

struct Case {
  std::string name;
  std::vector<Step> steps;
};

// Plays the steps in order on a fresh debouncer. Each case must end with everything delivered,
// because the checks after the loop require an empty debouncer.
void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  Debouncer debouncer(kTimeout);
  for (const Step& step : c.steps) {
    SCOPED_TRACE(step.ms);
    switch (step.kind) {
      case Step::kPath:
        debouncer.add_path(step.text, at(step.ms));
        break;
      case Step::kError:
        debouncer.add_error(WatchError(step.text));
        break;
      case Step::kTake: {
        Lines got;
        for (const WatchMessage& message : debouncer.take(at(step.ms))) {
          got.push_back(line_of(message));
        }
        EXPECT_EQ(got, step.expected);
        break;
      }
    }
  }
  EXPECT_EQ(debouncer.held(), 0u);
  // Also catches an undelivered error, which the count of held paths would not show.
  EXPECT_EQ(debouncer.next_due(), std::nullopt);
}

// Takes just before and at the due time pin the boundary: a path seen at 0 is absent at 149 and
// delivered at 150. In the case with a second batch, the path seen at 151 is due by itself at 301,
// yet waits until 350 for the one seen at 200.
TEST(DebouncerTest, DeliversPathsAndErrorsWhenDue) {
  const std::vector<Case> cases = {
      {"a path is held back for the timeout",
       {path(0, "/p/a"), take(0), take(149), take(150, {"batch /p/a"}), take(400)}},
      {"a path that keeps changing goes out the timeout after it was first seen",
       {path(0, "/p/a"), path(50, "/p/a"), path(100, "/p/a"), take(100), path(149, "/p/a"),
        take(150, {"batch /p/a"}), path(160, "/p/a"), take(309), take(310, {"batch /p/a"})}},
      {"paths that fall due close together form one batch, in the order first seen",
       {path(0, "/p/b"), path(40, "/p/a"), path(60, "/p/b"), path(100, "/p/c"), take(150),
        take(249), take(250, {"batch /p/b /p/a /p/c"})}},
      {"a burst of writes is one batch",
       {path(0, "/p/x"), path(1, "/p/y"), path(99, "/p/x"), path(100, "/p/y"), take(100),
        take(250, {"batch /p/x /p/y"})}},
      {"paths that come after a batch start a new one",
       {path(0, "/p/a"), take(150, {"batch /p/a"}), path(151, "/p/a"), path(200, "/p/b"), take(301),
        take(350, {"batch /p/a /p/b"})}},
      {"an error goes out at once, on its own, and leaves the held paths held",
       {path(0, "/p/a"), error(10, "first"), error(20, "second"),
        take(20, {"error first", "error second"}), take(149), take(150, {"batch /p/a"})}},
      {"errors come before the batch due with them",
       {path(0, "/p/a"), error(150, "late"), take(150, {"error late", "batch /p/a"})}},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(DebouncerTest, NewPathsArrivingWithoutPauseGetABatchAfterTheLongestHold) {
  // One new path every 100 ms, for ever: all are never due at once, so after the longest
  // hold the due ones go out and the rest wait on.
  Debouncer debouncer(kTimeout);
  const int longest =
      static_cast<int>(std::chrono::duration_cast<milliseconds>(Debouncer::kLongestHold).count());
  std::vector<Lines> batches;
  // Each path is added before the take at the same time, so the newest is never due and only the
  // longest hold can release a batch.
  for (int ms = 0; ms <= 2 * longest; ms += 100) {
    debouncer.add_path("/p/" + std::to_string(ms), at(ms));
    for (const WatchMessage& message : debouncer.take(at(ms))) {
      // One entry per message, so the size checked below counts deliveries.
      batches.push_back({line_of(message)});
    }
  }
  // The first batch leaves at 1000, when the path from 0 has waited one second; paths seen by 850
  // are due, so 0 to 800 go. The path from 900 then leads, and at 1900 those seen by 1750 go,
  // which is 900 to 1700.
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0],
            Lines{"batch /p/0 /p/100 /p/200 /p/300 /p/400 /p/500 /p/600 /p/700 /p/800"});
  EXPECT_EQ(batches[1], Lines{"batch /p/900 /p/1000 /p/1100 /p/1200 /p/1300 /p/1400 /p/1500 "
                              "/p/1600 /p/1700"});
  EXPECT_EQ(debouncer.held(), 3u);  // 1800, 1900 and 2000
  // The newest path gives 2150, earlier than the 2800 at which the path from 1800 reaches the
  // longest hold.
  EXPECT_EQ(debouncer.next_due(), at(2000 + 150));
}

TEST(DebouncerTest, NextDueIsWhenTakeHasSomething) {
  Debouncer debouncer(kTimeout);
  EXPECT_EQ(debouncer.next_due(), std::nullopt);
  debouncer.add_path("/p/a", at(0));
  EXPECT_EQ(debouncer.next_due(), at(150));
  debouncer.add_path("/p/b", at(100));
  // The due time moves with the newest path: 100 + 150 comes before the first path's limit of
  // 1000.
  EXPECT_EQ(debouncer.next_due(), at(250));
  debouncer.add_path("/p/a", at(120));  // held already: nothing moves
  EXPECT_EQ(debouncer.next_due(), at(250));
  debouncer.add_error(WatchError("e"));
  ASSERT_TRUE(debouncer.next_due().has_value());
  // Only asks that the error is due no later than the start of the test's time, without fixing the
  // exact value returned.
  EXPECT_LE(*debouncer.next_due(), at(0));
}

}  // namespace
}  // namespace ostrivel::platform
