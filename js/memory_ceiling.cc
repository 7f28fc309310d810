#include "js/memory_ceiling.h"

#include <malloc.h>

#include <cstdlib>
#include <limits>
#include <optional>

#include "js/binding.h"
#include "js/sandbox.h"

namespace ostrivel::js {
namespace {

constexpr size_t kMallocOverhead = 8;
// From this size on, a block is mapped on its own, and growing it may move it.
constexpr size_t kMovedBlock = size_t{1} << 20;

// The engine's allocator with the sandbox's ceiling. The engine counts its allocations the same
// way (usable size plus 8), but its own ceiling refuses without a word: ours is enforced here,
// with the engine's left unset, so that a request refused at the ceiling is recorded (a large
// single allocation fails far below 90 % use, and only this flag tells it apart) and what native
// code holds for rule code (reports, fixes, facts) counts toward the ceiling too. True, with the
// refusal recorded, when `bytes` more than is held would pass the ceiling; a request so large
// that the sum would wrap passes it too.
bool over_limit(MemoryState* memory, uint64_t bytes) {
  if (memory->limit == 0) return false;
  const uint64_t held = memory->size + memory->native;
  if (held <= memory->limit && bytes <= memory->limit - held) return false;
  memory->refused = true;
  return true;
}

// The engine asks for the usable size of each block it has just been given and of each block
// it is about to give back, and so do we: the last size asked for on this thread is kept, so
// that each block's size is looked up once. A block's usable size stays as it is while the block
// lives, and every block of a sandbox is got and given back here, so a kept size is the block's
// own until we free the block (the size is then let go).
struct KnownSize {
  const void* ptr = nullptr;
  size_t size = 0;
};
thread_local KnownSize g_known;

size_t usable_size(const void* ptr) {
  if (ptr != g_known.ptr) g_known = {ptr, malloc_usable_size(const_cast<void*>(ptr))};
  return g_known.size;
}

size_t counted(void* ptr) { return usable_size(ptr) + kMallocOverhead; }

// Once a limit has passed, the next allocation that JavaScript running on behalf of a call asks
// for is refused, and the engine throws its out-of-memory error, which the call's classification
// takes for the stop it is. A native loop that builds a result allocates as it goes, so it stops
// there whether or not it polls the interrupt handler: with buffers that grow by a factor, the
// work to the next allocation is at most about what was done before it. Loops that allocate
// nothing (searches, comparisons, sorts in place) still stop only where they poll. Only the next
// allocation is refused: the error and the unwinding after it can allocate, and the watch notes
// the limit again a few milliseconds later.
bool stop_due(const MemoryState* memory) {
  InterruptState* interrupt = memory->interrupt;
  return interrupt != nullptr &&
         __builtin_expect(
             interrupt->allocation.load(std::memory_order_relaxed) == (kRunningCall | kLimitPassed),
             0) &&
         refuse_allocation(*interrupt);
}

void note_allocated(MemoryState* memory, size_t bytes) {
  memory->size += bytes;
  memory->allocated += bytes;
}

void* sandbox_malloc(void* opaque, size_t size) {
  auto* memory = static_cast<MemoryState*>(opaque);
  if (stop_due(memory) || over_limit(memory, size)) return nullptr;
  void* ptr = std::malloc(size);
  if (ptr != nullptr) note_allocated(memory, counted(ptr));
  return ptr;
}

void* sandbox_calloc(void* opaque, size_t count, size_t size) {
  auto* memory = static_cast<MemoryState*>(opaque);
  // The engine has checked that count * size does not overflow.
  if (stop_due(memory) || over_limit(memory, count * size)) return nullptr;
  void* ptr = std::calloc(count, size);
  if (ptr != nullptr) note_allocated(memory, counted(ptr));
  return ptr;
}

void note_low_water(MemoryState* memory) {
  if (memory->size < memory->low_water) memory->low_water = memory->size;
}

void sandbox_free(void* opaque, void* ptr) {
  if (ptr == nullptr) return;
  auto* memory = static_cast<MemoryState*>(opaque);
  memory->size -= counted(ptr);
  note_low_water(memory);
  g_known = {};
  std::free(ptr);
}

void* sandbox_realloc(void* opaque, void* ptr, size_t size) {
  auto* memory = static_cast<MemoryState*>(opaque);
  if (ptr == nullptr) return size == 0 ? nullptr : sandbox_malloc(opaque, size);
  const size_t old_size = usable_size(ptr);
  if (size == 0) {
    sandbox_free(opaque, ptr);
    return nullptr;
  }
  // A large block that grows is moved as often as not: while it is copied the process holds
  // both, and so does the count.
  const size_t transient = old_size >= kMovedBlock ? size : size - old_size;
  if (size > old_size && (stop_due(memory) || over_limit(memory, transient))) return nullptr;
  g_known = {};
  void* grown = std::realloc(ptr, size);
  if (grown == nullptr) return nullptr;
  const size_t new_size = usable_size(grown);
  memory->size += new_size;
  memory->size -= old_size;
  memory->allocated += new_size;
  note_low_water(memory);
  return grown;
}

size_t sandbox_usable_size(const void* ptr) { return usable_size(ptr); }

}  // namespace

const JSMallocFunctions kMallocFunctions = {sandbox_calloc, sandbox_malloc, sandbox_free,
                                            sandbox_realloc, sandbox_usable_size};

MemoryState* memory_state(JSRuntime* rt) {
  return static_cast<MemoryState*>(JS_GetRuntimeOpaque(rt));
}

bool hold_native_memory(JSContext* ctx, uint64_t bytes) {
  MemoryState* memory = memory_state(JS_GetRuntime(ctx));
  if (memory == nullptr) return true;
  if (over_limit(memory, bytes)) return false;
  memory->native += bytes;
  return true;
}

void release_native_memory(Sandbox& sandbox) { memory_state(sandbox.runtime())->native = 0; }

void collect_before_call(JSRuntime* rt) {
  MemoryState* memory = memory_state(rt);
  if (memory == nullptr) return;
  if (memory->arguments_noted) {
    // A handler call. Its arguments are no garbage, and the last call's `ctx` and `m` have been
    // let go, unless rule code keeps them (then they count). More held apart from the arguments
    // than the floor is something a call allocated and kept, or something it dropped that only
    // the collector frees.
    memory->arguments_noted = false;
    // What earlier calls kept and a call lets go in cycles, keeping no more, is not seen. A
    // note of each reference count that falls without reaching zero would see it, but every
    // call makes such falls, of objects older than the last collection too (what rule code
    // reads is held on the interpreter's stack for a moment, and the last call's `ctx` is let
    // go), so a test of them would collect before every call.
    const auto held = [memory] {
      return memory->size > memory->arguments ? memory->size - memory->arguments : 0;
    };
    if (held() > memory->held_floor) {
      JS_RunGC(rt);
      memory->low_water = memory->size;
    }
    memory->held_floor = held();
  } else {
    // A script or a module: rule code that runs outside a handler call's steps, whose garbage the
    // next handler call's measure would not tell from the engine's own steps.
    memory->after_call_valid = false;
    // A heap that went below what it holds now and grew again has allocated since: only then
    // can it hold garbage.
    if (memory->size > memory->low_water) {
      JS_RunGC(rt);
      memory->low_water = memory->size;
    }
  }
  // The collector's next run, from what is held now rather than from wherever an earlier call's
  // heap stood at its last collection, and below the room the ceiling leaves the engine.
  const size_t native = static_cast<size_t>(memory->native);
  JS_SetGCCeiling(rt, memory->limit == 0 ? 0 : memory->limit > native ? memory->limit - native : 1);
}

namespace {

size_t moved(size_t floor, int64_t by) {
  if (by >= 0) {
    const auto up = static_cast<size_t>(by);
    return floor > std::numeric_limits<size_t>::max() - up ? std::numeric_limits<size_t>::max()
                                                           : floor + up;
  }
  const auto down = static_cast<size_t>(-(by + 1)) + 1;
  return floor > down ? floor - down : 0;
}

int64_t difference(size_t now, size_t then) {
  return now >= then ? static_cast<int64_t>(now - then) : -static_cast<int64_t>(then - now);
}

}  // namespace

void begin_handler_arguments(JSRuntime* rt) {
  MemoryState* memory = memory_state(rt);
  if (memory == nullptr) return;
  // Since the last call's end only the engine's own steps ran (builders and hosts made and let
  // go), which make no garbage of what rule code reached: what they made or let go moves the
  // floor. After a script, nothing is known, and the next call collects.
  memory->held_floor = memory->after_call_valid
                           ? moved(memory->held_floor, difference(memory->size, memory->after_call))
                           : 0;
  memory->after_call_valid = false;
  memory->arguments_noted = false;
  memory->allocated_from = memory->allocated;
  memory->kept_allocated = 0;
  memory->kept_net = 0;
}

void note_handler_arguments(JSRuntime* rt) {
  MemoryState* memory = memory_state(rt);
  if (memory == nullptr) return;
  // All they allocated, whatever was let go on the way (a collection, say): what was let go is
  // no longer held, and what the engine keeps is held.
  const uint64_t made = memory->allocated - memory->allocated_from - memory->kept_allocated;
  memory->arguments = made > memory->size ? memory->size : static_cast<size_t>(made);
  memory->held_floor = moved(memory->held_floor, memory->kept_net);
  memory->arguments_noted = true;
}

void end_handler_arguments(JSRuntime* rt) {
  MemoryState* memory = memory_state(rt);
  if (memory == nullptr) return;
  memory->arguments_noted = false;
  memory->after_call = memory->size;
  memory->after_call_valid = true;
}

KeptByEngine::KeptByEngine(JSRuntime* rt) : memory_(memory_state(rt)) {
  if (memory_ == nullptr) return;
  size_ = memory_->size;
  allocated_ = memory_->allocated;
}

KeptByEngine::~KeptByEngine() {
  if (memory_ == nullptr) return;
  memory_->kept_allocated += memory_->allocated - allocated_;
  memory_->kept_net += difference(memory_->size, size_);
}

// Everything input making makes is live until it returns, so a collection on the way would only
// walk the heap to free what was garbage before: while it lasts, the engine's collection waits,
// and the first allocation after it collects at the threshold the engine had.
class DeferredCollection {
 public:
  explicit DeferredCollection(JSRuntime* rt) : rt_(rt), threshold_(JS_GetGCThreshold(rt)) {
    JS_SetGCThreshold(rt_, std::numeric_limits<size_t>::max());
  }
  ~DeferredCollection() { JS_SetGCThreshold(rt_, threshold_); }
  DeferredCollection(const DeferredCollection&) = delete;
  DeferredCollection& operator=(const DeferredCollection&) = delete;

 private:
  JSRuntime* rt_;
  size_t threshold_;
};

void materialise_input(JSContext* ctx, const std::function<void()>& materialise) {
  MemoryState* memory = memory_state(JS_GetRuntime(ctx));
  // The time it takes is not the call's either: its deadline moves on by as much.
  InterruptState* interrupt = memory != nullptr ? memory->interrupt : nullptr;
  const uint64_t started = interrupt != nullptr ? elapsed_ns(*interrupt->budget) : 0;
  const auto credit_time = [&] {
    if (interrupt == nullptr) return;
    const uint64_t now = elapsed_ns(*interrupt->budget);
    if (now > started) extend_call_deadline(*interrupt, now - started);
  };
  // Nor is it JavaScript: no allocation of it is refused for a limit passed, so that the input
  // is made whole or not at all, as at the ceiling.
  std::optional<RunningCall> input;
  if (interrupt != nullptr) input.emplace(*interrupt, false);
  const auto make = [&] {
    const DeferredCollection deferred(JS_GetRuntime(ctx));
    materialise();
  };
  if (memory == nullptr || memory->limit == 0) {
    make();
    credit_time();
    return;
  }
  const size_t limit = memory->limit;
  const size_t before = memory->size;
  memory->limit = 0;
  make();
  credit_time();
  // What it let go on the way may be more than it made: then nothing is added.
  const size_t grown = memory->size > before ? memory->size - before : 0;
  memory->limit = limit > std::numeric_limits<size_t>::max() - grown
                      ? std::numeric_limits<size_t>::max()
                      : limit + grown;
}

void reset_memory_ceiling(Sandbox& sandbox) {
  memory_state(sandbox.runtime())->limit = static_cast<size_t>(sandbox.limits().memory_limit);
}

}  // namespace ostrivel::js
