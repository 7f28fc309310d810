/*
 * Keeps a list of sandboxes and has one detached thread check their limits in passes, with one
 * mutex guarding the list and each pass.
 */
#include "js/interrupt_watch.h"

#include <thread>

#include "js/binding.h"

namespace ostrivel::js {

InterruptWatch& InterruptWatch::instance() {
  // Never destroyed: its thread may still wait when the process exits.
  static auto* const watch = new InterruptWatch();
  return *watch;
}

void InterruptWatch::add(InterruptState* state, JSContext* ctx) {
  const std::lock_guard lock(mutex_);
  watched_.push_back({state, ctx});
  if (!started_) {
    started_ = true;
    std::thread([this] { run(); }).detach();
  }
  wake_.notify_one();
}

void InterruptWatch::remove(JSContext* ctx) {
  const std::lock_guard lock(mutex_);
  std::erase_if(watched_, [ctx](const Watched& w) { return w.ctx == ctx; });
}

void InterruptWatch::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !watched_.empty(); });
    for (const Watched& w : watched_) {
      if (interrupt_due(*w.state) != StopReason::kNone) {
        note_limit_passed(*w.state);
        JS_RequestInterrupt(w.ctx);
      }
    }
    // Waiting releases the mutex, so `add` and `remove` get their turn between passes. A sandbox
    // still listed and still due is asked again on the next pass.
    wake_.wait_for(lock, kPeriod);
  }
}

}  // namespace ostrivel::js
