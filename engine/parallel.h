#pragma once
// Private to its folder.
/// The parallel pass: a small set of worker threads with an explicit stack size that claim item
/// indices from one atomic counter. Each worker makes its own per-job state on its own thread
/// before its first item and drops it there after its last, so thread-bound state (a JavaScript
/// sandbox) never moves between threads. Results go into a slot per item, keeping input order.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/cpu_count.h"
#include "js/stack_limit.h"

namespace ostrivel::engine {

/// Stack size of every worker thread; the JavaScript engine's stack limit stays below it.
inline constexpr size_t kWorkerStackBytes = js::kRuleThreadStackBytes;

/// The number of workers for `items` items when `requested` is 0 (one per processor the
/// process may use), never more than the items.
inline unsigned worker_count(size_t items, unsigned requested) {
  unsigned n = requested != 0 ? requested : usable_cpus();
  return static_cast<unsigned>(std::min<size_t>(n, std::max<size_t>(items, 1)));
}

namespace detail {

struct WorkerStart {
  void (*run)(void*);
  void* arg;
};

inline void* worker_entry(void* p) {
  auto* start = static_cast<WorkerStart*>(p);
  start->run(start->arg);
  return nullptr;
}

}  // namespace detail

/// Calls `job(state, i)` for every i in [0, count), where `state` is made by `make_state()` once
/// per worker on that worker's thread; each worker takes increasing indices. Returns false
/// (having run nothing further) only when not even one worker thread could be started; when some
/// start, they do all the work.
template <typename MakeState, typename Job>
bool parallel_for_each(size_t count, unsigned threads, MakeState make_state, Job job) {
  std::atomic<size_t> next{0};
  struct Shared {
    std::atomic<size_t>* next;
    size_t count;
    MakeState* make_state;
    Job* job;
  } shared{&next, count, &make_state, &job};
  auto run = [](void* p) {
    auto* s = static_cast<Shared*>(p);
    size_t i = s->next->fetch_add(1, std::memory_order_relaxed);
    if (i >= s->count) return;
    auto state = (*s->make_state)();
    for (; i < s->count; i = s->next->fetch_add(1, std::memory_order_relaxed)) (*s->job)(state, i);
  };
  detail::WorkerStart start{run, &shared};

  const unsigned n = worker_count(count, threads);
  std::vector<pthread_t> started;
  started.reserve(n);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  for (unsigned t = 0; t < n; ++t) {
    pthread_t id;
    if (pthread_create(&id, &attr, detail::worker_entry, &start) != 0) break;
    started.push_back(id);
  }
  pthread_attr_destroy(&attr);
  for (pthread_t id : started) pthread_join(id, nullptr);
  return !started.empty() || count == 0;
}

/// Runs `job` for each index of `count` on the default number of threads, or on the calling
/// thread alone when there are few (fewer than 64 are done faster than threads start) or no
/// thread starts; for jobs whose outcome does not depend on the thread that runs them.
inline void run_on_workers(size_t count, const std::function<void(size_t)>& job) {
  constexpr size_t kSmall = 64;
  const bool started =
      count >= kSmall && parallel_for_each(
                             count, 0, [] { return 0; }, [&](int&, size_t i) { job(i); });
  if (!started) {
    for (size_t i = 0; i < count; ++i) job(i);
  }
}

/// A job run on a thread of its own while the caller goes on, or at once on the calling thread
/// when no thread starts. `finish` waits for it and throws what it threw; the destructor only
/// waits.
class BackgroundTask {
 public:
  BackgroundTask() = default;
  ~BackgroundTask() {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  void start(std::function<void()> job) {
    job_ = std::move(job);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      run();
    }
  }

  void finish() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void run() {
    try {
      job_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  std::function<void()> job_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace ostrivel::engine
