#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/project_loading.h"
#include "engine/run.h"
#include "tests/testing/temp_dir.h"

// Rule code recurses as deep as the stack of the thread it runs on allows: a worker's, and the
// main thread's for the config and the reduce phase; past that it gets the engine's RangeError,
// and the process never overflows its stack.

namespace ostrivel::engine {
namespace {

using ostrivel::testing::TempDir;

constexpr std::string_view kRule = R"(import { defineRule } from 'ostrivel'
const card = { message: 'm', remediation: 'r', examples: { bad: 'b', good: 'g' } }
const chain = () => {
  let it: any = [1].values()
  for (let i = 0; i < 200000; i++) it = it.take(5)
  try { return String(it.next().value) } catch (e: any) { return e.name }
}
export const walks = defineRule({
  id: 'local/walks', severity: 'warn', card, query: '(program) @p',
  check(ctx, m) {
    let count = 0
    const walk = (n: any): void => { count++; for (const c of ctx.namedChildren(n)) walk(c) }
    walk(m.p)
    ctx.emitFact({ kind: 'seen', line: 1, column: 1 })
    ctx.report(m.p, 'walked ' + count + ', chain ' + chain())
  },
  reduce(ctx) {
    const seen = ctx.facts('seen')[0]
    const down = (n: number): number => (n === 0 ? 0 : 1 + down(n - 1))
    let deep = 'no error'
    try { down(1e7) } catch (e: any) { deep = e.name }
    ctx.report(seen, 'reduce: ' + down(300) + ', deeper ' + deep + ', chain ' + chain())
  },
})
)";

// The config is evaluated on the main thread too, but under the bootstrap's 1 s per call: the
// reduce phase stands for the main thread here.
constexpr std::string_view kConfig = R"(import { defineConfig } from 'ostrivel'
import { walks } from './rules/walks'
export default defineConfig({ rules: [walks], timeouts: { rule: 600000 } })
)";

TEST(DeepRecursion, AsDeepAsTheThreadsStackAllows) {
  TempDir dir;
  dir.write("ostrivel.config.ts", kConfig);
  dir.write("rules/walks.ts", kRule);
  // A tree some 1,500 levels deep: the engine's default stack limit stopped this walk.
  std::string concatenation = "export const s = 'p0'";
  for (int i = 1; i < 1500; ++i) concatenation += " + 'p" + std::to_string(i) + "'";
  dir.write("src/a.ts", concatenation + "\n");
  auto project = load_project(dir.path(), dir.path() / "ostrivel.config.ts", /*use_cache=*/false);
  ASSERT_TRUE(project.has_value()) << project.error().message();
  project->limits.global_timeout = js::Duration{3600, 0};
  // Room for a chain longer than a worker's stack allows (twice as long under the sanitizers).
  project->limits.memory_limit = uint64_t{256} << 20;
  const std::vector<core::ProjectPath> files = {"src/a.ts"};
  auto outcome = run_check_files(*project, files, false);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  std::vector<std::string> messages;
  for (const core::Violation& v : outcome->violations) messages.push_back(v.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "walked 4504, chain RangeError",
                          "reduce: 300, deeper RangeError, chain RangeError",
                      }));
}

}  // namespace
}  // namespace ostrivel::engine
