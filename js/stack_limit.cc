#include "js/stack_limit.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "quickjs.h"

namespace ostrivel::js {
namespace {

// The lowest address of the calling thread's stack (it grows down), read once per thread: for
// the main thread the C library reads the process's memory map to find it.
std::optional<uintptr_t> stack_bottom() {
  thread_local const std::optional<uintptr_t> bottom = []() -> std::optional<uintptr_t> {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
    void* low = nullptr;
    size_t size = 0;
    const int read = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (read != 0 || low == nullptr || size == 0) return std::nullopt;
    return reinterpret_cast<uintptr_t>(low);
  }();
  return bottom;
}

// The bytes of the calling thread's stack below the caller's frame, or nothing when the
// thread's stack cannot be read.
std::optional<size_t> stack_room() {
  const std::optional<uintptr_t> bottom = stack_bottom();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (!bottom || here <= *bottom) return std::nullopt;
  return here - *bottom;
}

}  // namespace

std::optional<size_t> engine_stack_size(std::optional<size_t> room) {
  if (!room) return std::nullopt;
  const size_t usable = std::min(*room, kRuleThreadStackBytes);
  const size_t margin = std::min(kStackMarginBytes, usable / 4);
  // Never 0, which the engine takes for no limit at all.
  return std::max<size_t>(usable - margin, 1);
}

void set_engine_stack_limit(JSRuntime* rt) {
  const std::optional<size_t> size = engine_stack_size(stack_room());
  if (!size) return;
  // The engine measures its limit down from a top it records: recorded here, next to where the
  // room was measured, the limit falls where the room says (to within a frame).
  JS_UpdateStackTop(rt);
  JS_SetMaxStackSize(rt, *size);
}

}  // namespace ostrivel::js
