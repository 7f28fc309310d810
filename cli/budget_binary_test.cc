// The budgets and the memory ceiling end to end through the built binary: built-ins whose native
// work would run far past a budget, the process's memory with a sandbox at its ceiling, and what
// rule code catches there. The bounds are in the build's own terms: the child's CPU time, which
// a loaded machine makes no larger, against a run of the same project whose rule does nothing
// (start-up and exit, several times longer in the sanitizer build), and its peak memory against
// that run's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/test_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

using testing::Outcome;
using testing::run_ostrivel;

// The address sanitizer keeps freed blocks from reuse (its quarantine, 256 MiB by default) to
// catch a later use of them: memory the sanitizer holds, not the process's work, which would
// make a peak resident set measure the quarantine. Only the tests of memory set it to 0; every
// other test runs with the sanitizer's defaults. Other builds ignore the variable.
const std::vector<std::string> kMeasuredMemoryEnv = {"PATH=/usr/bin:/bin",
                                                     "ASAN_OPTIONS=quarantine_size_mb=0"};

/// Runs `check` on a one-file project whose one rule's `check` runs `body` and then reports,
/// with the rule's own per-call `timeout` in milliseconds (none when 0) and `args` after the
/// project's path.
Outcome check_with_rule(const std::string& body, int timeout_ms,
                        const std::vector<std::string>& args = {},
                        const std::vector<std::string>& env = {"PATH=/usr/bin:/bin"}) {
  ostrivel::testing::TempDir dir;
  dir.write("src/a.ts", "x\n");
  dir.write("ostrivel.config.ts",
            "import { defineConfig } from 'ostrivel'\nimport r from './rules/r'\n"
            "export default defineConfig({ include: ['src/**'], rules: [r] })\n");
  const std::string timeout =
      timeout_ms == 0 ? "" : " timeout: " + std::to_string(timeout_ms) + ",";
  dir.write("rules/r.ts",
            "import { defineRule } from 'ostrivel'\n"
            "export default defineRule({\n"
            "  id: 'local/r', severity: 'warn'," +
                timeout +
                " card: { message: 'm', remediation: 'r', examples: { bad: 'b', good: 'g' } },\n"
                "  query: '(program) @p',\n"
                "  check(ctx, m) { " +
                body +
                "; ctx.report(m.p, 'finished') },\n"
                "})\n");
  std::vector<std::string> argv = {"check", dir.path().string(), "--no-cache"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_ostrivel(argv, env);
}

// Each of these single built-in calls (or a loop of calls a millisecond each) would run seconds
// past its budget whole, ten times longer in the sanitizer build; each stops within twice its
// budget plus twice what a run of a rule that does nothing takes.
TEST(BudgetBinaryTest, NativeWorkStopsNearItsBudget) {
  const Outcome idle = check_with_rule("1", 500);
  ASSERT_EQ(idle.status, 0) << idle.err;
  struct Case {
    const char* body;
    int rule_timeout_ms;  // the per-call budget, or 0 for the run's
    int run_timeout_ms;   // --timeout, or 0 for none
    const char* stop;     // how stderr says it stopped
    const char* or_stop = nullptr;
  };
  const char* per_call = "rule execution exceeded its 500ms budget";
  const char* per_call_1s = "rule execution exceeded its 1s budget";
  const char* run = "the run exceeded its 1s budget";
  const char* ceiling = "rule execution exceeded its 67108864 byte memory ceiling";
  const Case cases[] = {
      // Results that grow toward the ceiling: a budget stops them, or a fast machine's ceiling.
      {"const s = 'ab'.repeat(1e7); s.replaceAll('a', 'cc')", 500, 0, per_call},
      {"const s = 'ab'.repeat(1e7); s.replaceAll('a', '$&$&')", 500, 0, per_call},
      {"const s = 'ab'.repeat(1e7); s.replaceAll('a', 'cc')", 60000, 1000, run},
      {"const x = (1n << 20000000n) - 1n; x.toString()", 500, 0, per_call},
      {"const x = (1n << 20000000n) - 1n; x.toString(7)", 500, 0, per_call},
      // Written into a buffer's spare capacity, which grows by half again at a time: the
      // optimised build mostly meets the ceiling first.
      {"const s = '\\u00e9'.repeat(2e7); encodeURIComponent(s)", 500, 0, per_call},
      // Searches that nearly match at every place (indexOf compares two narrow texts by memcmp,
      // so its text and needle are four times as long), and short calls the engine's count
      // misses.
      {"const h = 'a'.repeat(4e6); h.indexOf('a'.repeat(4e4) + 'b')", 1000, 0, per_call_1s},
      {"const h = 'a'.repeat(4e6); h.includes('a'.repeat(1e4) + 'b')", 60000, 1000, run},
      {"const a = new Float64Array(6e6); for (let k = 0; k < 4000; k++) a.fill(k)", 1000, 0,
       per_call_1s},
      // 2^34 digits of a number that is one limb and an exponent: the ceiling stops it, or on a
      // loaded machine the run's budget first.
      {"const x = 1n << (2n ** 36n); x.toString(16)", 60000, 2000, ceiling,
       "the run exceeded its 2s budget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> args;
    if (c.run_timeout_ms != 0) args = {"--timeout", std::to_string(c.run_timeout_ms)};
    const Outcome stopped = check_with_rule(c.body, c.rule_timeout_ms, args);
    EXPECT_EQ(stopped.status, 2) << stopped.err;
    // Which limit a result that grows toward the ceiling meets first is the machine's speed:
    // either is a sound stop, as long as it comes in time.
    EXPECT_TRUE(stopped.err.find(c.stop) != std::string::npos ||
                (c.or_stop != nullptr && stopped.err.find(c.or_stop) != std::string::npos) ||
                stopped.err.find(ceiling) != std::string::npos)
        << stopped.err;
    const int budget_ms = c.run_timeout_ms != 0 ? c.run_timeout_ms : c.rule_timeout_ms;
    EXPECT_LT(stopped.cpu_ms, 2.0 * budget_ms + 2.0 * idle.cpu_ms)
        << "idle run: " << idle.cpu_ms << " ms";
  }
}

// BigInt work that needs more than the ceiling fails as out of memory: it never gives libbf's
// NaN as a value.
TEST(BudgetBinaryTest, BigIntPastTheCeilingIsNoValue) {
  const Outcome outcome = check_with_rule(
      "const x = 1n << (2n ** 28n); const r = x % 7n; ctx.report(m.p, 'mod ' + String(r))", 60000,
      {"--timeout", "20000"});
  EXPECT_EQ(outcome.out.find("mod NaN"), std::string::npos) << outcome.out;
  EXPECT_TRUE(outcome.out.find("mod 2") != std::string::npos ||
              outcome.err.find("exceeded its 67108864 byte memory ceiling") != std::string::npos)
      << outcome.out << outcome.err;
}

// A sandbox at its 64 MiB ceiling keeps the process within half as much again of its baseline,
// in every shape of growth: facts, arrays grown by push, by every other index or by a fill over
// a length of 2^31, and many small objects. One test a shape: each runs until the ceiling, for
// tens of seconds in the sanitizer build on a loaded machine.
struct Growth {
  const char* name;
  const char* body;
};

class MemoryAtTheCeiling : public ::testing::TestWithParam<Growth> {};

TEST_P(MemoryAtTheCeiling, StaysNearIt) {
  // Budgets no run meets: the ceiling is the subject.
  const Outcome baseline = check_with_rule("1", 600000, {}, kMeasuredMemoryEnv);
  ASSERT_EQ(baseline.status, 0) << baseline.err;
  const Outcome full = check_with_rule(GetParam().body, 600000, {}, kMeasuredMemoryEnv);
  EXPECT_EQ(full.status, 2);
  EXPECT_NE(full.err.find("exceeded its 67108864 byte memory ceiling"), std::string::npos)
      << full.err;
  EXPECT_LT(full.peak_rss_kb, baseline.peak_rss_kb + 96 * 1024)
      << "baseline " << baseline.peak_rss_kb << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MemoryAtTheCeiling,
    ::testing::Values(
        Growth{"Facts",
               "for (let i = 0; ; i++) ctx.emitFact({ kind: 'k', i, s: 's'.repeat(1000) })"},
        Growth{"Push", "const a: number[] = []; for (;;) a.push(a.length + 0.5)"},
        Growth{"EveryOtherIndex", "const a: any[] = []; for (let i = 0; ; i += 2) a[i] = i"},
        Growth{"FillOverALongLength", "const a: any[] = []; a.length = 2 ** 31; a.fill(0)"},
        Growth{"SmallObjects", "const a: any[] = []; for (;;) a.push({ i: a.length })"}),
    [](const ::testing::TestParamInfo<Growth>& shape) { return std::string(shape.param.name); });

// What a catch gets when normalize meets the ceiling is the engine's out-of-memory error (or
// null, when not even that fits), never one of its internal values. Most of the room is taken
// first, so that normalize runs only over the rest.
TEST(BudgetBinaryTest, NormalizeAtTheCeilingRaisesTheMemoryError) {
  const Outcome outcome = check_with_rule(
      "let keep: string[] | null = []\n"
      "for (let i = 0; i < 40; i++) keep.push('y'.repeat(1 << 20) + i)\n"
      "const t = 'e\\u0301'.repeat(100000)\n"
      "let what = 'no error'\n"
      "try { for (;;) keep.push(t.normalize('NFD') + keep.length) }"
      " catch (e) { keep = null; what = typeof e + ' ' + String(e) }\n"
      "ctx.report(m.p, 'caught: ' + what)",
      60000);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.find("caught: object InternalError: out of memory") !=
                  std::string::npos ||
              outcome.out.find("caught: object null") != std::string::npos)
      << outcome.out;
}

}  // namespace
}  // namespace ostrivel::cli
