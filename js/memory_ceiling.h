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

/// Before a call: when the engine holds anything allocated since the collector last ran here,
/// runs the collector, so that what earlier calls dropped (cycles, which only the collector
/// frees) never counts against this call's ceiling; then sets the collector's own trigger from
/// what is held, so that when it runs during the call depends on the call alone, and below the
/// ceiling, so that the call's own cycles are collected before the ceiling is met.
void collect_before_call(JSRuntime* rt);

/// Runs `materialise`, which makes values that are the run's input rather than what rule code
/// accumulated, with the ceiling of `ctx`'s sandbox lifted, then raises the ceiling by the bytes
/// it took and moves an armed call deadline on by the time it took: rule code keeps exactly the
/// headroom and the time it had. The run budget is not moved.
void materialise_input(JSContext* ctx, const std::function<void()>& materialise);

}  // namespace ostrivel::js
