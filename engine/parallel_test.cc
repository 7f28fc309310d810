/*
 * Exercises the worker pool, the background task and the processor count behind the default number
 * of workers. Checks made inside jobs run on the worker threads, while totals are read after the
 * threads have been joined.
 */
#include "engine/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace ostrivel::engine {
namespace {

TEST(Parallel, EveryItemOnceWithPerWorkerStateOnItsOwnThread) {
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    const size_t count = 1000;
    std::vector<int> seen(count, 0);
    std::vector<std::thread::id> owner(count);
    std::atomic<int> states{0};
    struct State {
      std::thread::id made_on;
      size_t last = 0;
      bool increasing = true;
    };
    ASSERT_TRUE(parallel_for_each(
        count, threads,
        [&] {
          ++states;
          return State{std::this_thread::get_id()};
        },
        [&](State& s, size_t i) {
          EXPECT_EQ(s.made_on, std::this_thread::get_id());
          // The shared counter only grows, so a worker's indices rise, with gaps where other
          // workers claimed items.
          if (i < s.last) s.increasing = false;
          EXPECT_TRUE(s.increasing);
          s.last = i;
          // Plain, unsynchronised elements suffice: each is written by the one worker that claimed
          // its index and read only after the join.
          seen[i] += 1;
          owner[i] = std::this_thread::get_id();
        }));
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << i;
    // An upper bound, not an equality: a worker that finds no index left returns before making its
    // state.
    EXPECT_LE(states.load(), static_cast<int>(threads));
    EXPECT_EQ(std::set<std::thread::id>(owner.begin(), owner.end()).size() <= threads, true);
  }
}

TEST(Parallel, NoItemsMakeNoState) {
  int states = 0;
  EXPECT_TRUE(parallel_for_each(
      0, 4, [&] { return ++states; }, [](int&, size_t) {}));
  EXPECT_EQ(states, 0);
  EXPECT_EQ(worker_count(0, 0), 1u);
  EXPECT_EQ(worker_count(3, 8), 3u);
}

TEST(BackgroundTask, RunsBesideTheCallerAndPassesOnWhatItThrew) {
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};
  {
    BackgroundTask task;
    // The job spins until `release`, which is set only after `start` returns, so the test can end
    // only if the job runs on another thread.
    task.start([&] {
      while (!release.load()) std::this_thread::yield();
      done = true;
    });
    // The caller goes on while the job waits for it.
    release = true;
    task.finish();
    EXPECT_TRUE(done.load());
  }
  BackgroundTask failing;
  failing.start([] { throw std::runtime_error("no space left"); });
  try {
    failing.finish();
    ADD_FAILURE() << "finish returned";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "no space left");
  }
  // The first `finish` took the stored exception out and joined the thread, so a second call has
  // nothing to throw.
  EXPECT_NO_THROW(failing.finish());
  // Left without `finish`, it is waited for, and what it threw is dropped.
  done = false;
  {
    // The inner block makes the destructor join the thread before `done` is read below.
    BackgroundTask task;
    task.start([&] {
      done = true;
      throw std::runtime_error("dropped");
    });
  }
  EXPECT_TRUE(done.load());
}

TEST(UsableCpus, QuotaTextsRoundUpAndIgnoreNoLimit) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<unsigned> cpus;
  };
  // With an empty period, the first text holds both numbers. 150000 / 100000 is 1.5 and rounds up
  // to 2; 50000 / 100000 rounds up to 1. "max", -1, a zero or absent period and unreadable text
  // all give no limit.
  const Case cases[] = {
      {"max 100000\n", "", std::nullopt},
      {"200000 100000\n", "", 2u},
      {"150000 100000", "", 2u},
      {"50000 100000", "", 1u},
      {"-1\n", "100000\n", std::nullopt},
      {"400000\n", "100000\n", 4u},
      {"", "", std::nullopt},
      {"x 100000", "", std::nullopt},
      {"100000 0", "", std::nullopt},
      {"100000", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quota);
    EXPECT_EQ(quota_cpus(c.quota, c.period), c.cpus);
  }
  EXPECT_GE(usable_cpus(), 1u);
  EXPECT_EQ(worker_count(3, 0), std::min(3u, usable_cpus()));
  // Even zero items count as one, so the requested 5 is cut to 1, not 0.
  EXPECT_EQ(worker_count(0, 5), 1u);
}

}  // namespace
}  // namespace ostrivel::engine
