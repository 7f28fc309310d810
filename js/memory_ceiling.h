#pragma once
// Private to its folder.
/// A sandbox's memory ceiling: the engine's allocator, which counts what the engine holds and
/// refuses what would pass the ceiling, the bytes native code keeps for rule code, and the input
/// that is made with the ceiling lifted.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "js/interrupt.h"

struct JSContext;
struct JSRuntime;
struct JSMallocFunctions;

namespace ostrivel::js {

/// What the ceiling of one sandbox counts; the runtime's opaque pointer, owned by the sandbox.
struct MemoryState {
  bool refused = false;
  uint64_t native = 0;
  size_t size = 0;   // bytes the engine holds, as it counts them
  size_t limit = 0;  // the ceiling in force (0: none)
  // The least `size` has been since the collector last ran before a call: more than that at the
  // start of a call is something allocated since and still held, which may be garbage.
  size_t low_water = 0;
  // Every byte the engine was given, counted as `size` counts it (a block grown by `realloc`
  // counts whole again): what a stretch allocated, whatever it freed on the way.
  uint64_t allocated = 0;
  // The accounts of the collection before a handler call (`collect_before_call`):
  // The heap held apart from a handler call's own arguments when it started, least since the
  // collector last ran there, moved on by what the engine's own steps between calls added or
  // let go (0: nothing to measure from, and the next call collects).
  size_t held_floor = 0;
  // Where the last handler call's steps ended (its arguments let go), and whether only the
  // engine's own steps have run since (no script, no module).
  size_t after_call = 0;
  bool after_call_valid = false;
  // While a call's arguments are made: `allocated` before, and what of it the engine keeps past
  // the call (`KeptByEngine`): allocated, and net of what it let go.
  uint64_t allocated_from = 0;
  uint64_t kept_allocated = 0;
  int64_t kept_net = 0;
  // Set once the arguments are made, for the call about to start: what they hold.
  bool arguments_noted = false;
  size_t arguments = 0;
  // The sandbox's interrupt state, for the refusal once a limit has passed and for
  // `stop_after_native_call` (the runtime's opaque pointer leads here).
  InterruptState* interrupt = nullptr;
};

/// The engine's allocator with the ceiling of the `MemoryState` it is given as opaque pointer
/// (`JS_NewRuntime2`).
extern const JSMallocFunctions kMallocFunctions;

/// The `MemoryState` of `rt`: its opaque pointer; null for a runtime that is not a sandbox's.
MemoryState* memory_state(JSRuntime* rt);

/// Counts `bytes` that native code keeps for the rule code of `ctx`'s sandbox (reports, fixes,
/// facts) toward its memory ceiling. False, with nothing counted and the refusal recorded as an
/// allocation refused at the ceiling, when they would pass it.
bool hold_native_memory(JSContext* ctx, uint64_t bytes);

/// What an entry of the ordered (tree) container `Tree` keeps, for `hold_native_memory`: its node
/// (three links and a colour), its value, and `text_bytes` of text held beside it.
template <typename Tree>
constexpr uint64_t tree_entry_bytes(uint64_t text_bytes) {
  return 4 * sizeof(void*) + sizeof(typename Tree::value_type) + text_bytes;
}

/// Before a call: when the engine may hold garbage, runs the collector, so that what earlier
/// calls dropped (cycles, which only the collector frees) does not count against this call's
/// ceiling. Before a handler call (its arguments noted, `note_handler_arguments`) that is when
/// the heap held apart from the call's arguments is above the floor of the earlier calls' starts;
/// before a script or a module, when the heap holds anything allocated since the collector last
/// ran here. Not seen: objects that earlier calls kept and that a later call lets go in cycles
/// while it keeps no more than it lets go (a net size cannot tell them from what it lets go
/// for good); they are collected once a call keeps more, or by the engine's own trigger. Then
/// sets the collector's own trigger from
/// what is held, so that when it runs during the call depends on the call alone, and below the
/// ceiling, so that the call's own cycles are collected before the ceiling is met.
void collect_before_call(JSRuntime* rt);

/// The steps of a handler call around its arguments, for `collect_before_call`:
/// `begin_handler_arguments` before they are made, `note_handler_arguments` once they are and
/// before anything else is let go, `end_handler_arguments` once the call is over and they are
/// let go. The collection then looks at the heap held apart from those arguments (the last
/// call's `ctx` is let go by then, or rule code keeps it and it counts): when that is no more
/// than the least it was at the start of a call since the collector ran there, with what the
/// engine's own steps between the calls made or let go added, nothing the calls allocated is
/// held, and nothing is collected.
void begin_handler_arguments(JSRuntime* rt);
void note_handler_arguments(JSRuntime* rt);
void end_handler_arguments(JSRuntime* rt);

/// While it lives, what the engine makes as a call's arguments and keeps past the call (names,
/// models of shapes, a builder's scope) counts as held, not as the call's arguments. Objects
/// made here are ones that rule code never reaches.
class KeptByEngine {
 public:
  explicit KeptByEngine(JSRuntime* rt);
  ~KeptByEngine();
  KeptByEngine(const KeptByEngine&) = delete;
  KeptByEngine& operator=(const KeptByEngine&) = delete;

 private:
  MemoryState* memory_;
  size_t size_ = 0;
  uint64_t allocated_ = 0;
};

/// Runs `materialise`, which makes values that are the run's input rather than what rule code
/// accumulated, with the ceiling of `ctx`'s sandbox lifted, then raises the ceiling by the bytes
/// it took and moves an armed call deadline on by the time it took: rule code keeps exactly the
/// headroom and the time it had. The run budget is not moved.
void materialise_input(JSContext* ctx, const std::function<void()>& materialise);

}  // namespace ostrivel::js
