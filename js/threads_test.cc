/*
 * Eight threads each build a sandbox, evaluate a TypeScript module in it, add a native function
 * and read a text back. They share one run budget, and each writes only its own slot of the
 * results, which the main thread compares after joining them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "js/binding.h"
#include "js/sandbox.h"

namespace ostrivel::js {
namespace {

TEST(SandboxThreads, EightSandboxesOnEightThreads) {
  allocate_class_ids();
  const RunBudgetRef budget = start_run_budget({60, 0});
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, &budget, i] {
      auto sandbox = create_sandbox({}, budget, ModuleSource{"/", {}, {}, {}});
      // The slot stays an empty string, so the comparison after the joins fails.
      if (!sandbox) return;
      auto done = evaluate_module(*sandbox, "/entry.ts",
                                  "import { defineRule } from 'ostrivel';\n"
                                  "let s = 0; for (let k = 0; k < 100000; k++) s += k % 7;\n"
                                  "globalThis.r = defineRule({ s, t: /a+b/.test('aaab') });");
      Value f = new_native_function(sandbox->context(), "twice", 1, [](const NativeCall& call) {
        int32_t v = 0;
        JS_ToInt32(call.ctx, &v, call.args[0]);
        return JS_NewInt32(call.ctx, v * 2);
      });
      set_global(sandbox->context(), "twice", std::move(f));
      auto text = evaluate_script_text(*sandbox, "JSON.stringify(r) + twice(21)", {1, 0});
      results[i] = done && text ? *text : "failed";
    });
  }
  for (auto& thread : threads) thread.join();
  // The loop runs 14285 full cycles of 7, each adding 21, which gives 299985; the last five terms,
  // 0 to 4, add 10.
  for (const std::string& result : results) EXPECT_EQ(result, "{\"s\":299995,\"t\":true}42");
}

}  // namespace
}  // namespace ostrivel::js
