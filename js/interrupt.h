#pragma once
/// The two wall-clock limits of JavaScript: a run's shared budget and a sandbox's per-call
/// deadline, both measured in nanoseconds since the budget's start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "js/duration.h"

namespace ostrivel::js {

/// A run's start instant and wall-clock limit; immutable, shared by every sandbox of the run.
struct RunBudget {
  std::chrono::steady_clock::time_point start;
  Duration limit;
};

using RunBudgetRef = std::shared_ptr<const RunBudget>;

/// A budget of `limit` that starts now.
RunBudgetRef start_run_budget(Duration limit);

/// Nanoseconds since the budget's start, saturating; 0 when the clock reads earlier.
uint64_t elapsed_ns(const RunBudget& budget);

/// Why the interrupt handler last stopped JavaScript (the `reason` word).
enum class StopReason : uint64_t { kNone = 0, kCallDeadline = 1, kRunBudget = 2 };

/// Bits of `InterruptState::allocation`: JavaScript runs on behalf of a call (set and cleared on
/// the sandbox's thread), and a limit has passed (set by the thread that watches the sandbox,
/// cleared where the stop is delivered).
inline constexpr uint32_t kRunningCall = 1;
inline constexpr uint32_t kLimitPassed = 2;

/// One sandbox's interrupt state, shared by the sandbox and its interrupt handler and touched
/// only on the sandbox's thread (relaxed atomics), but for the `kLimitPassed` bit of
/// `allocation`, which the watching thread sets.
struct InterruptState {
  explicit InterruptState(RunBudgetRef run_budget);

  RunBudgetRef budget;
  /// The budget's limit in nanoseconds, computed once.
  uint64_t total_ns;
  /// The current call's deadline in nanoseconds since the budget's start; 0 means none.
  std::atomic<uint64_t> deadline_ns{0};
  /// A `StopReason` value.
  std::atomic<uint64_t> reason{0};
  /// `kRunningCall` and `kLimitPassed`: both set, the sandbox's allocator refuses the next
  /// allocation (`refuse_allocation`). One relaxed load per allocation.
  std::atomic<uint32_t> allocation{0};
};

/// For the watching thread: a limit of `state` has passed, so the next allocation of JavaScript
/// running on behalf of a call is refused.
void note_limit_passed(InterruptState& state);

/// For the allocator, when both bits of `allocation` are set: true to refuse, with the reason
/// recorded as `interrupt_check` records it; the watch's note is taken either way, so that the
/// engine can make the error it throws and unwind. False when no limit has passed after all (the
/// deadline was re-armed or moved on since the note).
bool refuse_allocation(InterruptState& state);

/// Marks JavaScript running on behalf of a call on `state` (or not) while it lives, and puts back
/// what was marked before when it ends.
class RunningCall {
 public:
  RunningCall(InterruptState& state, bool running);
  ~RunningCall();
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  InterruptState& state_;
  bool was_running_;
};

/// True to stop the running JavaScript: the run budget is tested first (reason 2), then the
/// call deadline (reason 1). Reads the clock once; allocates nothing.
bool interrupt_check(InterruptState& state);

/// True when `interrupt_check` would stop the running JavaScript, without recording why: for a
/// thread that watches a sandbox it does not run. Reads the clock once; allocates nothing.
bool interrupt_due(const InterruptState& state);

/// Arms the per-call deadline at the elapsed time plus `timeout` (saturating, at least 1) and
/// resets the reason and any note of a limit passed.
void arm_call_deadline(InterruptState& state, Duration timeout);

/// Clears the per-call deadline; the reason stays for classification.
void clear_call_deadline(InterruptState& state);

/// Moves an armed per-call deadline `ns` nanoseconds later (saturating); none stays none.
void extend_call_deadline(InterruptState& state, uint64_t ns);

}  // namespace ostrivel::js
