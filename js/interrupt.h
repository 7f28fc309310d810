#pragma once
/// The interrupt: the two wall-clock limits of JavaScript (a run's shared budget and a sandbox's
/// per-call deadline, both measured in nanoseconds since the budget's start), the one test of
/// whether a limit has passed, and the stop's delivery to the engine; and the clock that native
/// work outside JavaScript (a parse, a query) polls the run's budget with. The thread that
/// watches every sandbox's limits is `js/interrupt_watch.h`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "js/duration.h"

struct JSContext;
struct JSRuntime;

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
/// the sandbox's thread), and a limit has passed (set by the interrupt watch, cleared on the
/// sandbox's thread where the stop is delivered, an allocation is refused or a deadline armed).
inline constexpr uint32_t kRunningCall = 1;
inline constexpr uint32_t kLimitPassed = 2;

/// One sandbox's interrupt state, shared by the sandbox, its interrupt handler and allocator, and
/// the process's interrupt watch (`js/interrupt_watch.h`). Two threads touch it:
/// - the sandbox's own thread writes `deadline_ns` (armed, moved, cleared), writes and reads
///   `reason`, sets and clears `kRunningCall`, and clears `kLimitPassed`;
/// - the watch reads `budget`, `total_ns` and `deadline_ns` (`interrupt_due`) and sets
///   `kLimitPassed`.
/// `budget` and `total_ns` never change; they are made before the state is handed to the watch
/// under its lock, which orders the watch's reads of them after. The atomic words are all read
/// and written relaxed, which is enough: each is a value of its own that publishes no other
/// memory, and the watch only hastens a stop that the sandbox's thread decides by itself, from
/// its own latest values (`interrupt_check`). A note made from a deadline read before it was
/// re-armed or moved refuses nothing, since the allocator tests the limits again before it
/// refuses (`refuse_allocation`), and a limit that one round of the watch missed is noted on the
/// next. The bits of `allocation` are changed only by atomic read-modify-writes, so that neither
/// thread's change loses the other's.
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

/// Which limit of `state` has passed, the run budget tested first, then the call deadline; none
/// when neither has. Records nothing, so any thread may ask. Reads the clock once; allocates
/// nothing.
StopReason interrupt_due(const InterruptState& state);

/// True to stop the running JavaScript, with the reason `interrupt_due` gives recorded in
/// `reason`: for the sandbox's thread. Reads the clock once; allocates nothing.
bool interrupt_check(InterruptState& state);

/// True to stop the running JavaScript now (`interrupt_check`), with the watch's note taken: the
/// error the engine throws for the stop is then allocated, not refused. When no limit has
/// passed, any note stays, for the allocator to drop or the next arming to clear. For the
/// sandbox's thread.
bool deliver_stop(InterruptState& state);

/// The engine's interrupt handler over the `InterruptState` it is given as opaque pointer
/// (`JS_SetInterruptHandler`): 1 to stop, through `deliver_stop`.
int interrupt_hook(JSRuntime* rt, void* opaque);

/// For the watch: a limit of `state` has passed, so the next allocation of JavaScript running
/// on behalf of a call is refused.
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

/// Arms the per-call deadline at the elapsed time plus `timeout` (saturating, at least 1) and
/// resets the reason and any note of a limit passed.
void arm_call_deadline(InterruptState& state, Duration timeout);

/// Clears the per-call deadline; the reason stays for classification.
void clear_call_deadline(InterruptState& state);

/// Moves an armed per-call deadline `ns` nanoseconds later (saturating); none stays none.
void extend_call_deadline(InterruptState& state, uint64_t ns);

/// The run's budget for native work outside JavaScript that polls it: a file's parse and a
/// rule's query, which no per-call deadline bounds (a rule's timeout bounds its handler calls).
/// `stop` is the function of a `languages::ParseStop` or `languages::MatchStop` whose payload
/// is the clock: true once the budget is spent, one clock read each time. A clock belongs to
/// the thread that polls it.
class BudgetClock {
 public:
  explicit BudgetClock(RunBudgetRef budget);
  static bool stop(void* payload);
  const RunBudget& budget() const { return *state_.budget; }

 private:
  // Never armed: only the run's budget can pass.
  InterruptState state_;
};

}  // namespace ostrivel::js
