#include "js/interrupt.h"

#include <limits>
#include <utility>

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

InterruptState::InterruptState(RunBudgetRef run_budget)
    : budget(std::move(run_budget)), total_ns(budget->limit.saturating_nanos()) {}

bool interrupt_check(InterruptState& state) {
  const uint64_t elapsed = elapsed_ns(*state.budget);
  if (elapsed >= state.total_ns) {
    state.reason.store(static_cast<uint64_t>(StopReason::kRunBudget), std::memory_order_relaxed);
    return true;
  }
  const uint64_t deadline = state.deadline_ns.load(std::memory_order_relaxed);
  if (deadline != 0 && elapsed >= deadline) {
    state.reason.store(static_cast<uint64_t>(StopReason::kCallDeadline), std::memory_order_relaxed);
    return true;
  }
  return false;
}

bool interrupt_due(const InterruptState& state) {
  const uint64_t elapsed = elapsed_ns(*state.budget);
  const uint64_t deadline = state.deadline_ns.load(std::memory_order_relaxed);
  return elapsed >= state.total_ns || (deadline != 0 && elapsed >= deadline);
}

void arm_call_deadline(InterruptState& state, Duration timeout) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t span = timeout.saturating_nanos();
  const uint64_t elapsed = elapsed_ns(*state.budget);
  uint64_t deadline = span > kMax - elapsed ? kMax : elapsed + span;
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
  if (deadline == 0) return;
  state.deadline_ns.store(ns > kMax - deadline ? kMax : deadline + ns, std::memory_order_relaxed);
}

}  // namespace ostrivel::js
