#pragma once
/// The engine's stack limit: the engine checks its native stack against a limit measured down
/// from where its runtime was created, and that limit must lie inside the stack the creating
/// thread really has (a worker's 16 MiB, the main thread's own), with room left below it for the
/// native code that runs between two of the engine's checks.

#include <cstddef>
#include <optional>

struct JSRuntime;

namespace ostrivel::js {

/// How many times more stack the same code needs in a build with the address sanitizer, whose
/// frames hold their variables apart with guard zones (the interpreter's frame is 14 times its
/// size): such a build gives rule code that much more stack, margin included, so that it runs
/// what the shipped build runs.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kStackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr size_t kStackScale = 8;
#else
inline constexpr size_t kStackScale = 1;
#endif
#else
inline constexpr size_t kStackScale = 1;
#endif

/// The stack of a thread made to run rule code (the check engine's workers), and the most of any
/// thread's stack that the engine's limit takes in: stack memory is not counted by the memory
/// ceiling.
inline constexpr size_t kRuleThreadStackBytes = kStackScale * (size_t{16} << 20);

/// The room kept below the engine's limit, for the native code that runs between two of its
/// checks: 1 MiB (scaled), or a quarter of a smaller stack's room.
inline constexpr size_t kStackMarginBytes = kStackScale * (size_t{1} << 20);

/// The engine's maximum stack size for a runtime made with `room` bytes of stack below it
/// (`room` at most `kRuleThreadStackBytes`, less the margin); nothing when the room is unknown.
std::optional<size_t> engine_stack_size(std::optional<size_t> room);

/// Sets `rt`'s stack limit from the calling thread's stack; `rt` is then to be used on this
/// thread, from this frame or one above it. Leaves the engine's default when the stack cannot be
/// read.
void set_engine_stack_limit(JSRuntime* rt);

}  // namespace ostrivel::js
