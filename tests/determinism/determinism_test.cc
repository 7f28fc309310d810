// The run's determinism, differentially: each project below (a rule set over a shape of files)
// is checked with 1, 2 and 8 workers, with the cache off, with it on from an empty cache, warm
// from the cache another worker count wrote, and after an edit that the cache only partly
// covers; once on a quiet machine and once with every processor kept busy (and what a server
// keeps from run to run kept across those cached runs). Every human and JSON
// report, and every state file written, must be the same bytes as the first run's (a cached
// run's counts aside: it counts the files that its content gates left out as parsed). A failing
// project keeps no result, so it is checked cold only.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/discovery.h"
#include "engine/project_loading.h"
#include "engine/run.h"
#include "engine/run_settings.h"
#include "engine/sandbox_slot.h"
#include "report/render.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------------------------
// Rule modules. Every project gets all of them; its config picks the ones it runs.

constexpr std::string_view kCard =
    "card: { message: 'card message', remediation: 'do better', "
    "examples: { bad: 'bad()', good: 'good()' } },";

std::string rule_module(std::string_view body) {
  std::string text = "import { defineRule } from 'ostrivel'\n\nexport default defineRule({\n  ";
  text += kCard;
  text += body;
  text += "})\n";
  return text;
}

Files rule_modules() {
  return {
      // A report with a safe fix; a path gate and a content gate.
      {"rules/no-debugger.ts", rule_module(R"(
  id: 'local/no-debugger',
  language: ['typescript', 'tsx', 'javascript'],
  query: '(debugger_statement) @stmt',
  gates: { pathNotMatches: ['src/vendor/**'], fileNotContains: ['@generated'] },
  check(ctx, m) {
    const fn = ctx.closestAncestor(m.stmt, '(function_declaration name: (identifier) @name) @fn')
    ctx.report(m.stmt, { message: `debugger in ${ctx.filePath}, ${fn ? ctx.text(fn.name) : 'top level'}`,
                         fix: { node: m.stmt, text: ';', safe: true } })
  },
)")},
      // A text predicate, a content gate that must hold, an unsafe fix, every language.
      {"rules/todo.ts", rule_module(R"(
  id: 'local/todo',
  severity: 'warn',
  language: ['typescript', 'tsx', 'javascript', 'python'],
  query: '((comment) @c (#match? @c "TODO"))',
  gates: { fileContains: ['TODO'], fileNotContains: ['@generated'] },
  check(ctx, m) {
    const text: string = ctx.text(m.c)
    if (ctx.today < '2000-01-01') return
    ctx.report(m.c, { message: 'todo: ' + text.replace(/^(\/\/|#)\s*/, ''),
                      fix: { node: m.c, text: '', safe: false } })
  },
)")},
      // Syntax errors in every grammar.
      {"rules/syntax.ts", rule_module(R"(
  id: 'local/syntax',
  language: ['typescript', 'tsx', 'javascript', 'python'],
  query: '(ERROR) @e',
  gates: { fileNotContains: ['@generated'] },
  check(ctx, m) {
    ctx.report(m.e, `cannot parse ${JSON.stringify(ctx.text(m.e).slice(0, 16))} of ${ctx.kind(ctx.parent(m.e) ?? m.e)}`)
  },
)")},
      // A cross-file rule of the project's own: facts of two kinds, reduce reports at them.
      {"rules/names.ts", rule_module(R"(
  id: 'local/names',
  language: ['typescript', 'tsx', 'javascript'],
  query: '(function_declaration name: (identifier) @name) @fn',
  gates: { fileNotContains: ['@generated'] },
  check(ctx, m) {
    const calls = ctx.querySubtree(m.fn, '(call_expression function: (_) @callee)')
    ctx.emitFact({ kind: 'fn', name: ctx.text(m.name), at: ctx.loc(m.name),
                   calls: calls.map((c: { callee: number }) => ctx.text(c.callee)) })
    ctx.emitFact({ kind: 'size', lines: ctx.line(m.fn), file: 'overwritten' })
  },
  reduce(ctx) {
    const first = new Map<string, string>()
    for (const fact of ctx.facts('fn')) {
      const seen = first.get(fact.name)
      if (seen === undefined) first.set(fact.name, fact.file)
      else ctx.report(fact.at, `${fact.name} (calling ${fact.calls.join() || 'nothing'}) is also declared in ${seen}`)
    }
    const sizes = ctx.facts('size').map((f: { file: string; lines: number }) => f.file + ':' + f.lines)
    ctx.report({ file: ctx.files[0] ?? 'none', line: 1, column: 1 },
               `${ctx.files.length} files, ${ctx.facts().length} facts, sizes ${sizes.join(' ')}`)
  },
)")},
      // Python, with a safe fix.
      {"rules/print-calls.ts", rule_module(R"(
  id: 'local/print-calls',
  language: 'python',
  query: '(call function: (identifier) @fn (#eq? @fn "print") arguments: (argument_list) @args) @call',
  check(ctx, m) {
    ctx.report(m.call, { fix: { node: m.call, text: 'log' + ctx.text(m.args), safe: true } })
  },
)")},
      // A project file read on every call: the file's cache entry depends on it.
      {"rules/banned.ts", rule_module(R"(
  id: 'local/banned',
  language: ['typescript', 'tsx', 'javascript', 'python'],
  query: '(identifier) @id',
  gates: { pathMatches: ['src/**'] },
  check(ctx, m) {
    const banned = (ctx.readFile('banned.txt') ?? '').split('\n').filter((w: string) => w !== '')
    const name = ctx.text(m.id)
    if (banned.includes(name)) ctx.report(m.id, `${name} (${ctx.bindingKind(m.id) ?? 'unbound'}) is banned (${ctx.fileExists('src/ALLOWED') ? 'allowed' : 'listed'})`)
  },
)")},
      // Module state as the manual allows it: a memo of a pure function, and a global that the
      // rule itself made; neither changes an answer, whichever files a worker saw before.
      {"rules/heavy-names.js", R"(import { defineRule } from 'ostrivel'

const weights = new Map()
globalThis.__heavyNamesCalls = globalThis.__heavyNamesCalls ?? 0

function weight(name) {
  let w = weights.get(name)
  if (w === undefined) {
    w = 0
    for (const ch of name) w = (w * 31 + ch.charCodeAt(0)) % 1009
    weights.set(name, w)
  }
  return w
}

export default defineRule({
  id: 'local/heavy-names',
  severity: 'warn',
  language: ['typescript', 'tsx', 'javascript'],
  query: '(identifier) @id',
  gates: { fileNotContains: ['@generated'] },
  card: { message: 'heavy', remediation: 'lighter', examples: { bad: 'a', good: 'b' } },
  check(ctx, m) {
    globalThis.__heavyNamesCalls += 1
    const name = ctx.text(m.id)
    if (weight(name) % 7 === 0) ctx.report(m.id, `${name} weighs ${weight(name)}`)
  },
})
)"},
      // A second cross-file rule beside the built-in ones: who imports a module.
      {"rules/fan-in.ts", rule_module(R"(
  id: 'local/fan-in',
  severity: 'warn',
  query: '(import_statement source: (string) @src)',
  check(ctx, m) {
    ctx.emitFact({ kind: 'import', to: ctx.text(m.src), at: ctx.loc(m.src) })
  },
  reduce(ctx) {
    const by = new Map<string, { file: string; line: number; column: number }[]>()
    for (const f of ctx.facts('import')) by.set(f.to, [...(by.get(f.to) ?? []), f.at])
    for (const [to, at] of by) {
      if (at.length > 1) ctx.report(at[at.length - 1], `${to} imported by ${at.map(a => a.file).join(', ')}`)
    }
  },
)")},
      // Leaves, on every call, some 50 MiB of objects that only the cycle collector frees, and
      // keeps nothing: the run is the same whichever files a worker saw before, so no call may
      // fail on what an earlier call dropped.
      {"rules/cyclic-garbage.ts", rule_module(R"(
  id: 'local/cyclic-garbage',
  query: '(program) @p',
  gates: { pathMatches: ['src/discounts.ts', 'src/orders.ts'] },
  check(ctx, m) {
    let made: object[] = []
    for (let i = 0; i < 170000; i++) {
      const o: { i: number; pad: number[]; self?: object } = { i, pad: [i, i + 1, i + 2, i + 3] }
      o.self = o
      made.push(o)
    }
    made = []
    ctx.report(m.p, `made and dropped over ${ctx.text(m.p).length} bytes`)
  },
)")},
      // Fails on every file with a comment that says so.
      {"rules/explodes.ts", rule_module(R"(
  id: 'local/explodes',
  language: ['typescript', 'tsx', 'javascript', 'python'],
  query: '((comment) @c (#match? @c "explode"))',
  check(ctx, m) {
    throw new Error(`exploded on ${ctx.filePath}:${ctx.line(m.c)}`)
  },
)")},
  };
}

constexpr std::string_view kTimeouts = "  timeouts: { rule: 86400000, global: 86400000 },\n";

std::string config(std::string_view imports, std::string_view rules) {
  std::string text = "import { defineConfig } from 'ostrivel'\n";
  text += imports;
  text += "\nexport default defineConfig({\n  include: ['src/**'],\n";
  text += kTimeouts;
  text += "  rules: [";
  text += rules;
  text += "],\n})\n";
  return text;
}

constexpr std::string_view kPerFileImports = R"(import noDebugger from './rules/no-debugger'
import todo from './rules/todo'
import syntax from './rules/syntax'
import names from './rules/names'
import printCalls from './rules/print-calls'
import banned from './rules/banned'
import heavyNames from './rules/heavy-names.js'
)";
constexpr std::string_view kPerFileRules =
    "noDebugger, todo, syntax, names, printCalls, banned, heavyNames";

struct RuleSet {
  const char* name;
  std::string config;
  /// Rule ids every non-empty shape's report names.
  std::vector<std::string> fires;
  /// Whether the run fails (on the first file of the shape with an "explode" comment).
  bool fails = false;
};

std::vector<RuleSet> rule_sets() {
  return {
      {"per_file",
       config(kPerFileImports, kPerFileRules),
       {"local/no-debugger", "local/todo", "local/syntax", "local/names", "local/print-calls",
        "local/banned", "local/heavy-names", "ostrivel/suppression"}},
      {"cross_file",
       config(R"(import noCircularImports from 'ostrivel/no-circular-imports'
import noUnusedExports from 'ostrivel/no-unused-exports'
import fanIn from './rules/fan-in'
)",
              "noCircularImports({ maxDepth: 12 }), "
              "noUnusedExports({ entryPoints: ['src/app.ts'] }), fanIn"),
       {"ostrivel/no-circular-imports", "ostrivel/no-unused-exports", "local/fan-in",
        "ostrivel/suppression"}},
      {"failing",
       config(R"(import noDebugger from './rules/no-debugger'
import names from './rules/names'
import explodes from './rules/explodes'
)",
              "noDebugger, names, explodes"),
       {},
       true},
  };
}

// ---------------------------------------------------------------------------------------------
// File shapes.

struct Shape {
  const char* name;
  Files files;
  /// An edit after the warm run: the file's new text (a file absent before is created).
  std::string edit_path;
  std::string edit_text;
  /// The first file in file order whose text says "explode", if any does.
  std::string first_explode;
};

// Hand-written files of every language: cycles, unused exports, suppressions of every kind
// (used, unused, expired, malformed, whole-file, on reduce violations), syntax errors, a
// vendored file, a generated file that every per-file rule's content gate leaves out, a file
// that is not UTF-8, CRLF line ends and a file of no language.
Shape mixed_shape() {
  return {
      "mixed",
      {
          {"banned.txt", "legacy\nhelper\n"},
          {"src/app.ts", R"(import { orderTotal } from './orders'
import { Button } from './view'
// TODO: split this module
export function main() {
  debugger
  // ostrivel-ignore-next-line local/no-debugger reason: kept while the port is under way
  debugger
  // ostrivel-ignore-next-line local/todo reason: nothing to do on the next line
  return orderTotal(['a']).length + Button.length
}
// ostrivel-ignore-next-line local/no-debugger
function helper() { return 1 }
// ostrivel-ignore-next-line local/no-debugger reason: temporary expires: 2000-01-01
debugger
)"},
          {"src/orders.ts", R"(import { priceOf } from './prices'
// ostrivel-ignore-next-line ostrivel/no-unused-exports reason: the public entry
export const orderTotal = (ids: string[]) => ids.map(priceOf)
)"},
          {"src/prices.ts", R"(import { discounts } from './discounts'
export const priceOf = (id: string) => 100 - discounts(id)
export function helper() { return 0 }
)"},
          {"src/discounts.ts", R"(import { orderTotal } from './orders'
// ostrivel-ignore-next-line ostrivel/no-circular-imports reason: broken up next quarter
import { priceOf } from './prices'
export const discounts = (id: string) => orderTotal([]).length + priceOf(id)
)"},
          {"src/view.tsx", R"(import { priceOf } from './prices'
import { orderTotal } from './orders'
export const Button = () => <button onClick={() => priceOf('x')}>TODO buy {orderTotal}</button>
export function unusedWidget() { return <div /> }
// ostrivel-ignore-next-line ostrivel/no-unused-exports reason: used by the stories
export function storyOnly() { return <span>{/* explode later */}</span> }
)"},
          {"src/broken.ts",
           "import { main } from './app'\nexport function broken( {\n  debugger\n"
           "  const = ;\n}\n"},
          {"src/broken.tsx", "export const X = () => <div><span></div>\n// TODO close it\n"},
          {"src/crlf.ts", "// TODO: crlf\r\ndebugger\r\nexport function main() {}\r\n"},
          {"src/legacy.js", R"(function legacy() {
  debugger // TODO remove
}
// explode when reached
function main() { return legacy() }
)"},
          {"src/util.ts", R"(// ostrivel-ignore-file local/names reason: twins of the app's
export function main() { return 2 }
export function helper() {}
// ostrivel-ignore-file local/heavy-names reason: never used
)"},
          {"src/vendor/lib.ts", "debugger\nexport function main() {}\n"},
          {"src/gen/api.ts", "// @generated\nexport function api() { debugger }\n// TODO no\n"},
          {"src/\xc3\xbc/na\xc3\xafve.ts", "export function main() { helper() }\n"},
          {"src/latin1.ts", "// \xff\xfe caf\xe9\ndebugger\n"},
          {"src/notes.txt", "TODO: nothing here // explode\n"},
          {"src/tool.py", R"(def main(items=[]):
    print(items)
    # ostrivel-ignore-next-line local/print-calls reason: the command's output
    print("done")
    # TODO: argparse
    legacy = 1
)"},
          {"src/broken.py", "def oops(:\n    print(1\n# explode here too\n"},
      },
      "src/discounts.ts",
      "import { priceOf } from './prices'\nexport const discounts = (id: string) => "
      "priceOf(id)\ndebugger\n",
      "src/broken.py",
  };
}

// Many generated files, so that every worker count splits them differently: import chains
// that close long and short cycles, names declared in several files, and suppressions and
// syntax errors spread over them.
Shape many_shape() {
  Shape shape{"many", {{"banned.txt", "shared3\nvalue\n"}}, "", "", ""};
  constexpr int kCount = 48;
  const char* kExtensions[] = {".ts", ".tsx", ".js", ".py"};
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    const std::string path = "src/m/f" + n + kExtensions[i % 4];
    std::string text;
    if (i % 4 == 3) {
      text = "def f" + n + "(value=[]):\n";
      if (i % 5 == 0) text += "    # ostrivel-ignore-next-line local/print-calls reason: output\n";
      if (i % 7 == 0) text += "    # ostrivel-ignore-next-line local/todo reason: stale\n";
      text += "    print(value, " + n + ")\n";
      if (i % 2 == 1) text += "    # TODO: f" + n + "\n";
      if (i % 13 == 2) text += "    return (\n";
      if (i % 10 == 9) text += "# explode " + n + "\n";
    } else {
      if (i % 4 != 2) {
        const std::string next = std::to_string((i + 4) % kCount);
        text += "import { f" + next + " } from './f" + next + "'\n";
        if (i % 3 == 0) {
          const std::string back = std::to_string((i + kCount - 4) % kCount);
          text += "import { f" + back + " } from './f" + back + "'\n";
        }
      }
      if (i % 2 == 0) text += "// TODO: f" + n + "\n";
      text += "export function f" + n + "() {\n";
      if (i % 5 == 0) text += "  // ostrivel-ignore-next-line local/no-debugger reason: probe\n";
      if (i % 7 == 0) text += "  // ostrivel-ignore-next-line local/syntax reason: stale\n";
      if (i % 11 == 0) {
        text += "  // ostrivel-ignore-next-line local/no-debugger reason: r expires: 2001-02-03\n";
      }
      if (i % 3 == 0) text += "  debugger\n";
      if (i % 13 == 0) text += "  const = ;\n";
      text += "  return " + std::string(i % 4 == 1 ? "<b>{value}</b>" : "value") + "\n}\n";
      text += "export function shared" + std::to_string(i % 5) + "() {}\n";
      if (i % 10 == 9) text += "// explode " + n + "\n";
      if (i == 40) text = "// @generated\n" + text;
    }
    shape.files.emplace_back(path, text);
  }
  shape.edit_path = "src/m/f8.ts";
  shape.edit_text = "import { f4 } from './f4'\nexport function f8() { debugger }\n";
  shape.first_explode = "src/m/f19.py";
  return shape;
}

// No file at all: the reduce phase still runs, over nothing; the edit adds the first file.
Shape empty_shape() {
  return {"empty", {}, "src/late.ts", "export function late() { debugger }\n", ""};
}

// ---------------------------------------------------------------------------------------------
// Runs.

/// Every processor kept busy from construction to destruction, at the lowest priority: the
/// threads take whatever the runs leave idle, and never starve the other tests on the machine,
/// whose project loads evaluate the config within a fixed second.
class CpuLoad {
 public:
  CpuLoad() {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
        uint64_t x = i + 1;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int step = 0; step < 4096; ++step) {
            x = x * 6364136223846793005u + 1442695040888963407u;
          }
          sink_.store(x, std::memory_order_relaxed);
        }
      });
    }
  }
  ~CpuLoad() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& thread : threads_) thread.join();
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

/// What a run gave: its violations and counts, or its error.
struct Seen {
  std::optional<std::string> error;
  std::vector<core::Violation> violations;
  report::ReportSummary summary;
};

/// Both reports of a run, plain; with `counts`, those counts in place of the run's own (a warm
/// run counts the files its content gates left out as parsed, since the cache holds them).
std::string reports(const Seen& seen, const report::ReportSummary* counts = nullptr) {
  if (seen.error) return "error: " + *seen.error + "\n";
  const report::ReportSummary& summary = counts != nullptr ? *counts : seen.summary;
  return report::render_human(/*plain=*/true, seen.violations, summary) +
         report::render_json(seen.violations, summary);
}

/// The bytes of the state files a run leaves in `.ostrivel/`, by name.
std::string state_files(const fs::path& root) {
  std::string out;
  const fs::path folder = root / ".ostrivel";
  if (!fs::exists(folder)) return out;
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    out += "== " + name.filename().string() + "\n" + ostrivel::testing::read_file(name) + "\n";
  }
  return out;
}

constexpr unsigned kWorkers[] = {1, 2, 8};

struct Case {
  RuleSet rules;
  Shape shape;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.rules.name << " over " << c.shape.name; }

class Determinism : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (const auto& [path, text] : rule_modules()) dir_.write(path, text);
    dir_.write("ostrivel.config.ts", GetParam().rules.config);
    for (const auto& [path, text] : GetParam().shape.files) dir_.write(path, text);
  }

  std::optional<engine::Project> load(bool use_cache) {
    auto loaded = engine::load_project(dir_.path(), std::nullopt, use_cache);
    if (!loaded) {
      ADD_FAILURE() << loaded.error().message();
      return std::nullopt;
    }
    engine::Project project = std::move(loaded).value();
    project.report_unused_suppressions = true;
    return project;
  }

  /// A run of the whole project; `project` is the one load of the test, with the cache switched,
  /// and with `memo` what a server keeps from its earlier runs.
  Seen run(engine::Project& project, unsigned threads, bool use_cache,
           engine::RunMemo* memo = nullptr) {
    project.use_cache = use_cache;
    const std::vector<core::ProjectPath> files = core::discover_files(project.discovery);
    auto outcome =
        engine::run_check_files_with(project, files, false, {.threads = threads, .memo = memo});
    if (!outcome) return {outcome.error().message(), {}, {}};
    return {std::nullopt,
            outcome->violations,
            {outcome->files_discovered, outcome->files_parsed, false}};
  }

  /// Writes the shape's edit, or puts the file back as the shape has it.
  void edit(bool on) {
    const Shape& shape = GetParam().shape;
    if (on) {
      dir_.write(shape.edit_path, shape.edit_text);
      return;
    }
    for (const auto& [path, text] : shape.files) {
      if (path == shape.edit_path) {
        dir_.write(path, text);
        return;
      }
    }
    fs::remove(dir_.path() / shape.edit_path);
  }

  ostrivel::testing::TempDir dir_;
};

TEST_P(Determinism, ReportsAreTheSameWithAnyWorkersCacheAndLoad) {
  const Case& c = GetParam();
  std::optional<engine::Project> project = load(/*use_cache=*/true);
  ASSERT_TRUE(project);

  // The references: one worker, no cache, a quiet machine; before and after the edit.
  const Seen first = run(*project, 1, /*use_cache=*/false);
  const std::string reference = reports(first);
  edit(true);
  const Seen first_edited = run(*project, 1, /*use_cache=*/false);
  const std::string edited_reference = reports(first_edited);
  edit(false);

  // The references say what the rule set does, so that equal reports mean something.
  if (c.rules.fails) {
    EXPECT_TRUE(first.error) << reference;
    if (first.error) {
      EXPECT_TRUE(first.error->starts_with("rule `local/explodes` failed on `" +
                                           c.shape.first_explode + "`\nrule threw: exploded on " +
                                           c.shape.first_explode + ":"))
          << reference;
    }
  } else {
    EXPECT_FALSE(first.error) << reference;
    EXPECT_FALSE(first_edited.error) << edited_reference;
    if (!c.shape.files.empty()) {
      for (const std::string& id : c.rules.fires) {
        EXPECT_NE(reference.find("[" + id + "]"), std::string::npos) << id << "\n" << reference;
      }
    }
    EXPECT_NE(edited_reference, reference);
  }

  std::optional<std::string> written;  // the state files of the first cold run with the cache
  std::optional<std::string> warm_reference;
  std::optional<std::string> edited_warm_reference;
  // On the loaded machine the cached runs keep what a server keeps from run to run, every file's
  // record taken as settled at once (the edits come within the second of the reads): the same
  // references hold.
  engine::RunMemo server_memo;
  server_memo.file_stamps.settled_ns = std::numeric_limits<int64_t>::min() / 2;
  for (const bool loaded : {false, true}) {
    std::optional<CpuLoad> busy;
    if (loaded) busy.emplace();
    engine::RunMemo* memo = loaded ? &server_memo : nullptr;
    for (size_t w = 0; w < std::size(kWorkers); ++w) {
      const unsigned workers = kWorkers[w];
      const unsigned reader = kWorkers[(w + 1) % std::size(kWorkers)];
      SCOPED_TRACE(std::string(loaded ? "loaded, " : "quiet, ") + std::to_string(workers) +
                   " workers, the cache read by " + std::to_string(reader));

      EXPECT_EQ(reports(run(*project, workers, false)), reference) << "without the cache";

      fs::remove_all(dir_.path() / ".ostrivel");
      EXPECT_EQ(reports(run(*project, workers, true, memo)), reference) << "from an empty cache";
      const std::string state = state_files(dir_.path());
      if (!written) written = state;
      EXPECT_EQ(state, *written) << "the state files the cold run wrote";
      // A failing run keeps no result: a second one would be cold again.
      if (c.rules.fails) continue;

      const uint64_t built = engine::worker_sandboxes_built();
      const Seen warm = run(*project, reader, true, memo);
      EXPECT_EQ(engine::worker_sandboxes_built(), built) << "a warm run needs no sandbox";
      EXPECT_EQ(reports(warm, &first.summary), reference) << "warm";
      if (!warm_reference) warm_reference = reports(warm);
      EXPECT_EQ(reports(warm), *warm_reference) << "warm";
      EXPECT_EQ(state_files(dir_.path()), *written) << "the state files after the warm run";

      edit(true);
      const Seen edited = run(*project, workers, true, memo);
      edit(false);
      EXPECT_EQ(reports(edited, &first_edited.summary), edited_reference) << "edited, warm";
      if (!edited_warm_reference) edited_warm_reference = reports(edited);
      EXPECT_EQ(reports(edited), *edited_warm_reference) << "edited, warm";
    }
  }
}

// Every rule set over both shapes with files, and the per-file one over no file at all, whose
// reduce phase runs over nothing.
std::vector<Case> cases() {
  std::vector<Case> all;
  for (const RuleSet& rules : rule_sets()) {
    for (const Shape& shape : {mixed_shape(), many_shape()}) all.push_back({rules, shape});
  }
  all.push_back({rule_sets().front(), empty_shape()});
  return all;
}

std::string case_name(const ::testing::TestParamInfo<Case>& param) {
  return std::string(param.param.rules.name) + "_" + param.param.shape.name;
}

INSTANTIATE_TEST_SUITE_P(Projects, Determinism, ::testing::ValuesIn(cases()), case_name);

// Cycles that only the collector frees: with one worker the second file's call runs in the
// sandbox the first file's call left some 50 MiB of them in, and must find the ceiling where a
// call in a fresh sandbox finds it (it once failed there, with the memory ceiling's text, while
// two workers or more passed).
INSTANTIATE_TEST_SUITE_P(CyclicGarbage, Determinism,
                         ::testing::Values(Case{{"cyclic_garbage",
                                                 config("import garbage from "
                                                        "'./rules/cyclic-garbage'\n",
                                                        "garbage"),
                                                 {"local/cyclic-garbage"}},
                                                mixed_shape()}),
                         case_name);

}  // namespace
}  // namespace ostrivel
