#include "js/duration.h"

#include <gtest/gtest.h>

#include <limits>

#include "js/interrupt.h"

namespace ostrivel::js {
namespace {

TEST(Duration, Text) {
  struct Case {
    Duration duration;
    const char* text;
  };
  const Case cases[] = {
      {{1, 0}, "1s"},
      {{1, 500000000}, "1.5s"},
      {{120, 0}, "120s"},
      {{1, 1}, "1.000000001s"},
      {Duration::from_millis(250), "250ms"},
      {Duration::from_nanos(2500000), "2.5ms"},
      {Duration::from_nanos(1500), "1.5\xC2\xB5s"},
      {Duration::from_nanos(999), "999ns"},
      {{}, "0ns"},
      {{15, 412000}, "15.000412s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fmt_duration(c.duration), c.text);
  }
}

TEST(Duration, NanosSaturate) {
  EXPECT_EQ((Duration{2, 5}).saturating_nanos(), 2000000005u);
  EXPECT_EQ(Duration::from_millis(std::numeric_limits<uint64_t>::max()).saturating_nanos(),
            std::numeric_limits<uint64_t>::max());
}

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

RunBudgetRef budget_started(steady_clock::duration ago, Duration limit) {
  return std::make_shared<const RunBudget>(RunBudget{steady_clock::now() - ago, limit});
}

TEST(Interrupt, RunBudgetWinsOverDeadline) {
  // 14.5 s into a 15 s run, a 1 s call deadline lands at 15.5 s.
  InterruptState state(budget_started(milliseconds(14500), {15, 0}));
  arm_call_deadline(state, {1, 0});
  EXPECT_GE(state.deadline_ns.load(), 15500000000u);
  EXPECT_LT(state.deadline_ns.load(), 16500000000u);
  EXPECT_FALSE(interrupt_check(state));

  InterruptState late(budget_started(seconds(20), {15, 0}));
  arm_call_deadline(late, {});
  late.deadline_ns = 1;
  EXPECT_EQ(interrupt_due(late), StopReason::kRunBudget);
  EXPECT_EQ(late.reason.load(), 0u);  // the test alone records nothing
  EXPECT_TRUE(interrupt_check(late));
  EXPECT_EQ(late.reason.load(), 2u);
}

// A stop delivered takes the watch's note, so that the error thrown for it is not refused; with
// no limit passed the note stays, for the allocator to drop.
TEST(Interrupt, DeliveryTakesTheNoteOnlyWhenItStops) {
  InterruptState state(budget_started(seconds(1), {15, 0}));
  note_limit_passed(state);
  EXPECT_FALSE(deliver_stop(state));
  EXPECT_EQ(state.allocation.load(), kLimitPassed);
  EXPECT_EQ(state.reason.load(), 0u);

  arm_call_deadline(state, {});
  EXPECT_EQ(state.allocation.load(), 0u);  // arming drops a note
  EXPECT_EQ(interrupt_due(state), StopReason::kCallDeadline);
  note_limit_passed(state);
  EXPECT_TRUE(deliver_stop(state));
  EXPECT_EQ(state.allocation.load(), 0u);
  EXPECT_EQ(state.reason.load(), 1u);
}

// The clock of a parse or a query: the run's budget alone.
TEST(Interrupt, BudgetClockStopsAtTheRunBudget) {
  BudgetClock running(budget_started(seconds(1), {15, 0}));
  EXPECT_FALSE(BudgetClock::stop(&running));
  BudgetClock spent(budget_started(seconds(20), {15, 0}));
  EXPECT_TRUE(BudgetClock::stop(&spent));
  EXPECT_EQ(spent.budget().limit.saturating_nanos(), 15000000000u);
}

TEST(Interrupt, DeadlineArmingAndClock) {
  // A start in the future reads as elapsed 0: the deadline is the timeout itself.
  InterruptState future(budget_started(-seconds(3600), {15, 0}));
  arm_call_deadline(future, {2, 0});
  EXPECT_EQ(future.deadline_ns.load(), 2000000000u);
  EXPECT_FALSE(interrupt_check(future));
  arm_call_deadline(future, {});
  EXPECT_EQ(future.deadline_ns.load(), 1u);

  InterruptState state(budget_started(seconds(1), {15, 0}));
  arm_call_deadline(state, Duration::from_millis(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(state.deadline_ns.load(), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(interrupt_check(state));

  arm_call_deadline(state, {});  // zero timeout: passes as soon as any time has gone by
  EXPECT_TRUE(interrupt_check(state));
  EXPECT_EQ(state.reason.load(), 1u);
  arm_call_deadline(state, {5, 0});
  EXPECT_EQ(state.reason.load(), 0u);  // arming clears an earlier stop
  clear_call_deadline(state);
  EXPECT_EQ(state.deadline_ns.load(), 0u);

  InterruptState empty(budget_started(milliseconds(0), {}));
  EXPECT_TRUE(interrupt_check(empty));
  EXPECT_EQ(empty.reason.load(), 2u);
}

}  // namespace
}  // namespace ostrivel::js
