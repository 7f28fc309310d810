#pragma once
// Private to its folder.
/// The process's interrupt watch: one thread that looks at the limits of every sandbox and, once
/// one has passed, hastens the sandbox's stop.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "js/interrupt.h"

struct JSContext;

namespace ostrivel::js {

/// The engine polls its interrupt handler once per 10,000 branches and calls, whatever they
/// cost: a loop over a built-in that takes milliseconds (filling a large typed array, say) would
/// poll once in many seconds. The watch looks at the limits of every sandbox of the process
/// every few milliseconds (`interrupt_due`) and, once a limit has passed, has the engine poll at
/// its next branch, call or poll of a long native loop (`JS_RequestInterrupt`, one relaxed
/// atomic store), where the handler stops the JavaScript as usual, and notes the limit for the
/// sandbox's allocator (`note_limit_passed`), which refuses the next allocation of a call (a
/// native loop that polls nowhere stops there). It costs the engine nothing on its way; it only
/// moves the next poll closer, and every stop is still decided on the sandbox's own thread
/// (`InterruptState` says which fields each thread touches).
///
/// The watch touches a sandbox's state and context only under its lock, so a sandbox is added
/// once both are made and removed before its context is freed; the state outlives the context.
class InterruptWatch {
 public:
  /// The process's one watch; its thread starts with the first sandbox added.
  static InterruptWatch& instance();

  void add(InterruptState* state, JSContext* ctx);

  /// Once this returns, the watch no longer touches the context or its state.
  void remove(JSContext* ctx);

 private:
  struct Watched {
    InterruptState* state;
    JSContext* ctx;
  };
  static constexpr std::chrono::milliseconds kPeriod{5};

  InterruptWatch() = default;
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Watched> watched_;
  bool started_ = false;
};

}  // namespace ostrivel::js
