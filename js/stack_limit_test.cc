#include "js/stack_limit.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "js/sandbox.h"

namespace ostrivel::js {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Runs `job` on a thread of its own with a stack of `bytes`, as the check engine runs its
// workers; false when no such thread starts.
bool run_on_stack(size_t bytes, const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  auto entry = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  pthread_t id;
  const bool started =
      pthread_create(&id, &attr, entry, const_cast<std::function<void()>*>(&job)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(id, nullptr);
  return started;
}

// A per-call timeout and run budget that no test reaches: the stack check decides, never the
// clock (deep recursion is slow under the sanitizers).
constexpr Duration kUnreachable{24 * 3600, 0};

// `script`'s completion value in a fresh sandbox made on the calling thread, with room for the
// long chains below.
std::string evaluate_here(std::string_view script) {
  SandboxLimits limits;
  limits.rule_timeout = kUnreachable;
  limits.memory_limit = 512 * kMiB;
  auto sandbox =
      create_sandbox(limits, start_run_budget(kUnreachable), ModuleSource{"/", {}, {}, {}});
  if (!sandbox) return "no sandbox: " + sandbox.error().message();
  auto text = evaluate_script_text(*sandbox, script, kUnreachable);
  return text ? *text : "FAILED " + text.error().message();
}

// `evaluate_here` on a thread with a stack of `bytes`, or on the calling thread when 0.
std::string evaluate_on(size_t bytes, std::string_view script) {
  if (bytes == 0) return evaluate_here(script);
  std::string out = "no thread";
  run_on_stack(bytes, [&] { out = evaluate_here(script); });
  return out;
}

TEST(StackLimit, TheLimitLeavesAMarginBelowIt) {
  struct Case {
    std::optional<size_t> room;
    std::optional<size_t> size;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {kRuleThreadStackBytes, kRuleThreadStackBytes - kStackMarginBytes},
      // The rest of a huge stack (a main thread without a limit) is not for rule code.
      {64 * kRuleThreadStackBytes, kRuleThreadStackBytes - kStackMarginBytes},
      // A quarter of a small stack.
      {kStackMarginBytes * 2, kStackMarginBytes * 3 / 2},
      {4, 3},
      // Never 0: the engine's "no limit".
      {1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room.value_or(0));
    EXPECT_EQ(engine_stack_size(c.room), c.size);
  }
}

// The greatest depth a plain recursion reaches, found by bisection, then a recursion far deeper.
constexpr std::string_view kRecursion =
    "function depth(n) { return n === 0 ? 0 : 1 + depth(n - 1); }\n"
    "const fits = (n) => { try { depth(n); return true; } catch (e) { return false; } };\n"
    "let lo = 1, hi = 1000000;\n"
    "while (lo < hi) { const mid = Math.ceil((lo + hi) / 2); if (fits(mid)) lo = mid; else hi = "
    "mid "
    "- 1; }\n"
    "let deeper; try { depth(1e7); deeper = 'no error'; } catch (e) { deeper = e.name + ': ' + "
    "e.message; }\n"
    "lo + ' ' + deeper";

// Every thread gets the depth its own stack allows, the RangeError beyond it and never a crash:
// a stack smaller than the engine's default once overflowed, and the default held a worker's
// 16 MiB to the same depth as 1 MiB.
TEST(StackLimit, RecursionReachesTheDepthOfTheThreadsOwnStack) {
  const size_t stacks[] = {256 * 1024, 2 * kMiB, kRuleThreadStackBytes, 0};
  long depths[std::size(stacks)] = {};
  for (size_t i = 0; i < std::size(stacks); ++i) {
    SCOPED_TRACE(stacks[i] == 0 ? "the main thread" : std::to_string(stacks[i]));
    const std::string out = evaluate_on(stacks[i], kRecursion);
    const size_t space = out.find(' ');
    ASSERT_NE(space, std::string::npos) << out;
    EXPECT_EQ(out.substr(space + 1), "RangeError: Maximum call stack size exceeded");
    depths[i] = std::stol(out.substr(0, space));
  }
  // 2 MiB leaves 1.5 MiB to the engine, a worker's 16 MiB leaves 15 MiB (times the sanitizer
  // build's scale).
  EXPECT_GT(depths[2], 8 * depths[1]) << depths[1] << " " << depths[2];
  EXPECT_GT(depths[1], depths[0]);
}

// A chain of iterator helpers is consumed natively, one built-in `next` (or `return`) calling
// the next: a chain of any length gives the value or the engine's RangeError, on a worker's stack
// and on the main thread's (the config and the reduce phase). 200,000 links need more than twice
// the stack a worker has, 100,000 several times what the main thread has.
TEST(StackLimit, IteratorHelperChainsOfAnyLength) {
  struct Case {
    size_t stack;  // 0: the main thread
    const char* step;
    const char* use;
    const char* value;  // of a chain of 1,000
  };
  const Case cases[] = {
      {kRuleThreadStackBytes, "it.map(same)", "it.next().value", "1"},
      {kRuleThreadStackBytes, "it.filter(() => true)", "it.toArray().length", "2"},
      {kRuleThreadStackBytes, "it.take(5)",
       "(() => { let n = 0; for (const x of it) n += x; return n; })()", "3"},
      {kRuleThreadStackBytes, "it.drop(0)", "it.return().done", "true"},
      {0, "it.flatMap((x) => [x])", "it.next().value", "1"},
      {0, "it.map(same)", "it.return().done", "true"},
  };
  for (const Case& c : cases) {
    // The main thread's stack is smaller (8 MiB on most systems).
    for (const int length : {1000, c.stack == 0 ? 100000 : 200000}) {
      SCOPED_TRACE(std::string(c.step) + " " + c.use + " " + std::to_string(length) +
                   (c.stack == 0 ? " main thread" : " worker"));
      const std::string script =
          "const same = (x) => x; let it = (function* () { yield 1; yield 2; })();"
          " for (let i = 0; i < " +
          std::to_string(length) + "; i++) it = " + c.step + "; try { String(" + c.use +
          ") } catch (e) { e.name + ': ' + e.message }";
      EXPECT_EQ(evaluate_on(c.stack, script),
                length == 1000 ? c.value : "RangeError: Maximum call stack size exceeded");
    }
  }
}

}  // namespace
}  // namespace ostrivel::js
