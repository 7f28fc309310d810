#pragma once
/// The engine's stack limit: the engine checks its native stack against a limit measured down
/// from where its runtime was created, and that limit must lie inside the stack the creating
/// thread really has (a worker's 16 MiB, the main thread's own), with room left below it for the
/// native code that runs between two of the engine's checks.

#include <cstddef>
#include <optional>

struct JSRuntime;

namespace ostrivel::js {

/// The most native stack rule code may use: stack memory is not counted by the memory ceiling.
inline constexpr size_t kMaxEngineStackBytes = size_t{16} << 20;

/// The room kept below the engine's limit: 1 MiB, or a quarter of a smaller stack's room.
inline constexpr size_t kStackMarginBytes = size_t{1} << 20;

/// The bytes of the calling thread's stack below the caller's frame, or nothing when the
/// thread's stack cannot be read.
std::optional<size_t> stack_room();

/// The engine's maximum stack size for a runtime made with `room` bytes of stack below it
/// (`room` at most `kMaxEngineStackBytes`, less the margin); nothing when the room is unknown.
std::optional<size_t> engine_stack_size(std::optional<size_t> room);

/// Sets `rt`'s stack limit from the calling thread's stack; `rt` is then to be used on this
/// thread, from this frame or one above it. Leaves the engine's default when the stack cannot be
/// read.
void set_engine_stack_limit(JSRuntime* rt);

}  // namespace ostrivel::js
