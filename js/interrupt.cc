/*
 * Measures time as nanoseconds since a run's shared start and turns it into the decision to stop
 * JavaScript. `interrupt_due` compares the elapsed time with both limits, `interrupt_check` adds
 * the recorded reason, and `deliver_stop` also takes the watch's note, for the engine's poll and
 * `stop_after_native_call` alike. A deadline is armed before a call and cleared after it; the
 * recorded reason lasts until the next arming.
 */
#include "js/interrupt.h"

#include <limits>
#include <utility>

#include "js/binding.h"
#include "js/memory_ceiling.h"

namespace ostrivel::js {

RunBudgetRef start_run_budget(Duration limit) {
  return std::make_shared<const RunBudget>(RunBudget{std::chrono::steady_clock::now(), limit});
}

uint64_t elapsed_ns(const RunBudget& budget) {
  const auto now = std::chrono::steady_clock::now();
  if (now <= budget.start) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - budget.start).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

// `total_ns` reads the member `budget`, since `run_budget` is already moved from; this relies on
// `budget` being declared first.
InterruptState::InterruptState(RunBudgetRef run_budget)
    : budget(std::move(run_budget)), total_ns(budget->limit.saturating_nanos()) {}

StopReason interrupt_due(const InterruptState& state) {
  const uint64_t elapsed = elapsed_ns(*state.budget);
  // At or past the limit counts as spent, so a zero budget stops at once, and a call late on both
  // limits reports the run budget.
  if (elapsed >= state.total_ns) return StopReason::kRunBudget;
  const uint64_t deadline = state.deadline_ns.load(std::memory_order_relaxed);
  if (deadline != 0 && elapsed >= deadline) return StopReason::kCallDeadline;
  return StopReason::kNone;
}

bool interrupt_check(InterruptState& state) {
  const StopReason due = interrupt_due(state);
  if (due == StopReason::kNone) return false;
  state.reason.store(static_cast<uint64_t>(due), std::memory_order_relaxed);
  return true;
}

bool deliver_stop(InterruptState& state) {
  if (!interrupt_check(state)) return false;
  state.allocation.fetch_and(~kLimitPassed, std::memory_order_relaxed);
  return true;
}

int interrupt_hook(JSRuntime*, void* opaque) {
  return deliver_stop(*static_cast<InterruptState*>(opaque)) ? 1 : 0;
}

bool stop_after_native_call(JSContext* ctx) {
  const MemoryState* memory = memory_state(JS_GetRuntime(ctx));
  if (memory == nullptr || memory->interrupt == nullptr || !deliver_stop(*memory->interrupt)) {
    return false;
  }
  // The error the engine's own interrupt poll throws.
  JS_ThrowInternalError(ctx, "interrupted");
  // Taken back out to be marked uncatchable, so that a script's `catch` cannot swallow the stop,
  // then thrown again.
  JSValue error = JS_GetException(ctx);
  JS_SetUncatchableError(ctx, error);
  JS_Throw(ctx, error);
  return true;
}

void arm_call_deadline(InterruptState& state, Duration timeout) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t span = timeout.saturating_nanos();
  const uint64_t elapsed = elapsed_ns(*state.budget);
  // Compared by subtraction because the sum could wrap: with 5 ns elapsed and a span of `kMax`,
  // the deadline is `kMax`, not 4.
  uint64_t deadline = span > kMax - elapsed ? kMax : elapsed + span;
  // A zero timeout at zero elapsed would otherwise store 0, which means no deadline.
  if (deadline == 0) deadline = 1;
  state.deadline_ns.store(deadline, std::memory_order_relaxed);
  state.reason.store(0, std::memory_order_relaxed);
  state.allocation.fetch_and(~kLimitPassed, std::memory_order_relaxed);
}

void note_limit_passed(InterruptState& state) {
  state.allocation.fetch_or(kLimitPassed, std::memory_order_relaxed);
}

bool refuse_allocation(InterruptState& state) {
  state.allocation.fetch_and(~kLimitPassed, std::memory_order_relaxed);
  return interrupt_check(state);
}

// The fetch operations return the word as it was before the change, so the mask keeps the earlier
// mark for the destructor.
RunningCall::RunningCall(InterruptState& state, bool running)
    : state_(state),
      was_running_((running
                        ? state.allocation.fetch_or(kRunningCall, std::memory_order_relaxed)
                        : state.allocation.fetch_and(~kRunningCall, std::memory_order_relaxed)) &
                   kRunningCall) {}

RunningCall::~RunningCall() {
  if (was_running_) {
    state_.allocation.fetch_or(kRunningCall, std::memory_order_relaxed);
  } else {
    state_.allocation.fetch_and(~kRunningCall, std::memory_order_relaxed);
  }
}

void clear_call_deadline(InterruptState& state) {
  state.deadline_ns.store(0, std::memory_order_relaxed);
}

void extend_call_deadline(InterruptState& state, uint64_t ns) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t deadline = state.deadline_ns.load(std::memory_order_relaxed);
  // Adding to 0 would arm a deadline `ns` after the run's start, perhaps long past.
  if (deadline == 0) return;
  state.deadline_ns.store(ns > kMax - deadline ? kMax : deadline + ns, std::memory_order_relaxed);
}

BudgetClock::BudgetClock(RunBudgetRef budget) : state_(std::move(budget)) {}

// `payload` must point to a `BudgetClock`; `interrupt_due` suits the const state because it
// records no reason.
bool BudgetClock::stop(void* payload) {
  return interrupt_due(static_cast<const BudgetClock*>(payload)->state_) != StopReason::kNone;
}

}  // namespace ostrivel::js
