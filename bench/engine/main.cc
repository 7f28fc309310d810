// The check engine over generated TypeScript projects: files per second, peak memory and
// worker sandboxes built, for 1,000 and 10,000 files, 1 and 10 rules, few and many matches,
// one worker and one per processor; then a cold and a warm run with the cache.
//
// Usage: bench_engine [max_files]   (default 10000; each row runs in its own child process so
// that its peak memory is its own)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/project_loading.h"
#include "engine/run.h"
#include "engine/run_settings.h"
#include "engine/sandbox_slot.h"

namespace fs = std::filesystem;
using namespace ostrivel;

namespace {

// A row deletes and regenerates a project under the shared root, loads it, and times only the
// check, so neither writing the files nor loading the config is in the files-per-second figure.
// The list of rows is built first; the parent then forks for one row and waits for it before the
// next, since the children all write to the same root. A warm row checks twice in one process and
// reports the second run beside the first.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file of about 60 lines: 20 calls, one of them to `rare` in every tenth file.
std::string source(size_t i) {
  std::string text = "import { helper } from './helper'\n\n";
  for (int f = 0; f < 10; ++f) {
    text += "export function f" + std::to_string(f) + "_" + std::to_string(i) +
            "(a: number, b: string): number {\n  const c = a * 2 + b.length\n  helper(c)\n"
            "  return compute(c, a)\n}\n\n";
  }
  // 1,000 files hold 100 of these calls, so 10 rules give 1,000 reports.
  if (i % 10 == 0) text += "rare()\n";
  return text;
}

// `rules` rules; `many` selects every call expression, else only calls to `rare`.
std::string config(int rules, bool many) {
  std::string text = "import { defineConfig, defineRule } from 'ostrivel'\n\nconst rules = []\n";
  text += "for (let i = 0; i < " + std::to_string(rules) + "; i++) {\n";
  // The loop index goes into the id, so the rules are local/r0, local/r1 and so on, with no
  // duplicates.
  text += "  rules.push(defineRule({\n    id: 'local/r' + i,\n    query: ";
  // Both queries end in the same reports, because check reports only calls that start with 'rare'.
  // What changes is the number of matches handed to it: 20 or 21 per file and rule with `many`,
  // otherwise 0 or 1.
  text += many ? "'(call_expression) @call'"
               : "'(call_expression function: (identifier) @f (#eq? @f \"rare\")) @call'";
  text +=
      ",\n    card: { message: 'm', remediation: 'r', examples: { bad: 'a', good: 'b' } },\n"
      "    check(ctx, m) { if (ctx.text(m.call).startsWith('rare')) ctx.report(m.call) },\n"
      "  }))\n}\nexport default defineConfig({ rules })\n";
  return text;
}

struct Row {
  size_t files;
  int rules;
  bool many;
  unsigned threads;
  bool warm;
};

void run_row(const Row& row, const fs::path& root) {
  fs::remove_all(root);
  std::vector<core::ProjectPath> files;
  for (size_t i = 0; i < row.files; ++i) {
    const std::string name = "src/m" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".ts";
    write(root / name, source(i));
    // The path is kept relative to the root, unlike the one written to.
    files.push_back(name);
  }
  // The files were made in numeric order, which is not path order: f10.ts sorts before f2.ts.
  std::sort(files.begin(), files.end());
  write(root / "ostrivel.config.ts", config(row.rules, row.many));
  auto project = engine::load_project(root, std::nullopt, /*use_cache=*/false);
  if (!project) {
    std::fprintf(stderr, "load: %s\n", project.error().message().c_str());
    std::exit(1);
  }
  // Loading ran without the cache in all rows; this switch affects only the checks below.
  project->use_cache = row.warm;
  project->limits.global_timeout = js::Duration{3600, 0};
  auto once = [&](double* seconds) {
    // The counter keeps growing within the process, so the difference of two readings leaves the
    // cold run's sandboxes out of the warm run's figure.
    const uint64_t before = engine::worker_sandboxes_built();
    const auto start = std::chrono::steady_clock::now();
    auto outcome =
        engine::run_check_files_with(*project, files, false, engine::RunSettings{row.threads});
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome) {
      std::fprintf(stderr, "run: %s\n", outcome.error().message().c_str());
      // Ends just this child; the parent goes on with the next row.
      std::exit(1);
    }
    return std::make_pair(engine::worker_sandboxes_built() - before, outcome->violations.size());
  };
  double cold = 0;
  auto [sandboxes, violations] = once(&cold);
  double seconds = cold;
  // Overwrites the counts and the time with those of the second run, while `cold` keeps the first.
  // In the other rows both times are the same value.
  if (row.warm) std::tie(sandboxes, violations) = once(&seconds);
  rusage usage{};
  // The peak covers the child's whole life, generation and loading included. Linux gives it in
  // KiB, hence the division by 1024.
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "%6zu files %2d rules %-4s %u thr %-4s | %9.0f files/s %7.3f s | cold %7.3f s | "
      "%4zu violations | %2llu sandboxes | peak %6ld MiB\n",
      row.files, row.rules, row.many ? "many" : "few", row.threads, row.warm ? "warm" : "",
      static_cast<double>(row.files) / seconds, seconds, cold, violations,
      static_cast<unsigned long long>(sandboxes), usage.ru_maxrss / 1024);
  // The child leaves through _Exit, which does not flush stdio; without this the row would be lost
  // when stdout is a pipe or a file.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t max_files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  // hardware_concurrency may return 0 when the number is unknown.
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Row> rows;
  for (size_t files : {size_t{1000}, size_t{10000}}) {
    if (files > max_files) continue;
    for (int rules : {1, 10}) {
      for (bool many : {false, true}) {
        // Eight rows per size, so 17 by default with the warm one. On a single processor both
        // thread counts are 1.
        for (unsigned threads : {1u, all}) rows.push_back({files, rules, many, threads, false});
      }
    }
  }
  // Added whatever the limit: with max_files 500 the loops above add nothing and this is the only
  // row, over 500 files.
  rows.push_back({std::min<size_t>(max_files, 10000), 10, true, all, true});
  // Named after the parent's process id before any fork, so the children and the final removal
  // agree on the folder.
  const fs::path root = fs::temp_directory_path() / ("bench-engine-" + std::to_string(getpid()));
  for (const Row& row : rows) {
    const pid_t child = fork();
    if (child == 0) {
      run_row(row, root);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  fs::remove_all(root);
  return 0;
}
