// Watch mode on a generated TypeScript project: the time from saving one file to the end of
// the report that the save causes, with the cache warm, and the number of inotify watches the
// watcher holds; beside it, one plain warm `check` of the same project.
//
// Usage: bench_watch [files] [saves] [dependency_folders]   (defaults 1000, 20 and 0; the
// last adds that many folders, one file each, under node_modules: watched, never re-run for)

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/test_watch_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ostrivel::cli::testing::WatchProcess;

namespace {

// Generates a project, starts one watcher on it and then works in lockstep with it: let it go
// quiet, note how many runs it has finished, save a file, and wait for that number to grow. The
// run count is what ties a save to its report, so the count must be read before the file is
// written. Once the watcher is gone, five plain checks are timed on the same tree. This constant
// bounds a single wait, not the whole benchmark.
constexpr auto kPatience = std::chrono::seconds(120);

// Rewrites the file in place. The temporary stream is destroyed at the end of its statement, so
// the text is flushed and the file closed before this returns.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// About 40 lines importing the previous file of its folder.
std::string source(std::size_t i, int version) {
  std::string text;
  // Files 0, 100, 200 and so on import nothing, so the imports form chains of up to 100 files that
  // stay in one folder and never close into a cycle.
  if (i % 100 != 0)
    text +=
        "import { f0_" + std::to_string(i - 1) + " } from './f" + std::to_string(i - 1) + "'\n\n";
  for (int f = 0; f < 6; ++f) {
    // The version ends up in all six functions, so saving with a new number really changes the
    // file's content while its shape and its number of `log` calls stay the same.
    text += "export function f" + std::to_string(f) + "_" + std::to_string(i) +
            "(a: number, b: string): number {\n  const c = a * 2 + b.length + " +
            std::to_string(version) + "\n  log(c)\n  return c\n}\n\n";
  }
  return text;
}

// A generated file calls `log` six times, so 1,000 files give 6,000 warnings to report. The
// generated sources have neither import cycles nor default exports, so the two built-in rules do
// their work there without adding to that.
const char* kConfig =
    "import { defineConfig, defineRule } from 'ostrivel'\n"
    "import noCircularImports from 'ostrivel/no-circular-imports'\n"
    "import noDefaultExport from 'ostrivel/no-default-export'\n"
    "const card = { message: 'no log', remediation: 'use the logger',\n"
    "  examples: { bad: 'log(x)', good: 'logger.info(x)' } }\n"
    "const noLog = defineRule({ id: 'local/no-log',\n"
    "  query: '(call_expression function: (identifier) @f (#eq? @f \"log\")) @call',\n"
    "  severity: 'warn', card, check(ctx, m) { ctx.report(m.call) } })\n"
    "export default defineConfig({ rules: [noLog, noCircularImports(), noDefaultExport] })\n";

// File 237 is src/m2/f237.ts, relative to the root. The division by 100 must agree with the one in
// `source`, or the './f' imports would point to files in another folder.
fs::path file_of(std::size_t i) {
  const std::string folder = "src/m" + std::to_string(i / 100);
  return fs::path(folder) / fmt::format("f{}.ts", i);
}

// The inotify watches the process holds, from its descriptors' fdinfo.
std::size_t inotify_watches(pid_t pid) {
  std::size_t watches = 0;
  std::error_code ec;
  const fs::path fdinfo = fs::path("/proc") / std::to_string(pid) / "fdinfo";
  // With the error code, a folder that cannot be opened gives an empty loop and a count of 0
  // instead of an exception.
  for (const auto& entry : fs::directory_iterator(fdinfo, ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      // Linux writes one such line per watch in the fdinfo of an inotify descriptor; other
      // descriptors add nothing.
      if (line.starts_with("inotify wd:")) ++watches;
    }
  }
  return watches;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One plain `check`, its report thrown away: its wall time.
Clock::duration plain_check(const fs::path& root) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawn takes non-const char pointers, so the arguments need writable strings that live
  // until the call.
  std::string binary = OSTRIVEL_BINARY, check = "check", path = root.string();
  char* argv[] = {binary.data(), check.data(), path.data(), nullptr};
  std::string env_path = "PATH=/usr/bin:/bin";
  // The child gets this one variable and nothing of the benchmark's own environment, so the
  // caller's settings do not reach the check.
  char* envp[] = {env_path.data(), nullptr};
  // The time runs from before the spawn until the child has exited, so process start-up is part of
  // it.
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp) == 0) {
    ::waitpid(pid, nullptr, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return Clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const std::size_t saves = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20;
  const std::size_t dependencies = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
  char pattern[] = "/tmp/bench-watch-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = fs::canonical(pattern);
  for (std::size_t i = 0; i < files; ++i) write(root / file_of(i), source(i, 0));
  write(root / "ostrivel.config.ts", kConfig);
  for (std::size_t i = 0; i < dependencies; ++i) {
    // Ten packages to a parent: number 37 goes to node_modules/p3/l7/index.js. The parents are
    // folders too, and are counted as such below.
    write(root / "node_modules" / fmt::format("p{}", i / 10) / fmt::format("l{}", i % 10) /
              "index.js",
          "module.exports = 1\n");
  }
  std::size_t folders = 0;
  // Adds 1 for a folder and 0 for a file. The root itself is not among the entries.
  for (const auto& entry : fs::recursive_directory_iterator(root)) folders += entry.is_directory();

  std::vector<double> latencies;
  std::size_t watches = 0;
  {
    // Lives only in this block, so it is destroyed before the plain checks are timed and before
    // the project is removed.
    WatchProcess watch(OSTRIVEL_BINARY, root.string());
    const Clock::time_point started = Clock::now();
    if (!watch.wait_for_runs(1, kPatience)) {
      std::fprintf(stderr, "the first run did not finish:\n%s", watch.err().c_str());
      return 1;
    }
    // Anything on stderr besides the status line means the first run went wrong, and later timings
    // would measure the wrong thing.
    if (watch.err() != watch.status_line()) {
      std::fprintf(stderr, "the first run failed:\n%s", watch.err().c_str());
      return 1;
    }
    std::printf("first (cold) run, from start:      %8.1f ms\n", ms(Clock::now() - started));
    watches = inotify_watches(watch.pid());
    for (std::size_t k = 0; k < saves; ++k) {
      // Comes before the count is read, so that a late run from the previous save is not taken for
      // the answer to this one.
      watch.settle(std::chrono::milliseconds(300));
      // Steps through the files so that successive saves land in different places: 0, 37, 74, 111.
      // With 1,000 files, none comes up twice within 1,000 saves.
      const std::size_t i = (k * 37) % files;
      const std::size_t before = watch.runs();
      const Clock::time_point saved = Clock::now();
      // Versions start at 1 because the files were generated with 0; a file saved again gets a
      // higher number, so no save leaves its text unchanged.
      write(root / file_of(i), source(i, static_cast<int>(k) + 1));
      if (!watch.wait_for_runs(before + 1, kPatience)) {
        std::fprintf(stderr, "no run after a save:\n%s", watch.err().c_str());
        return 1;
      }
      // Includes writing the file; taken before the error search below, which is therefore not
      // timed.
      latencies.push_back(ms(Clock::now() - saved));
      if (watch.err().find("ostrivel: ") != std::string::npos) {
        std::fprintf(stderr, "a run failed:\n%s", watch.err().c_str());
        return 1;
      }
    }
  }
  std::vector<double> plain;
  for (int k = 0; k < 5; ++k) plain.push_back(ms(plain_check(root)));
  fs::remove_all(root);

  // Sorted so that the first, middle and last elements are the minimum, median and maximum.
  std::sort(latencies.begin(), latencies.end());
  std::sort(plain.begin(), plain.end());
  std::printf("files %zu, folders %zu, inotify watches %zu\n", files, folders, watches);
  // With an even number the median is the upper of the two middle values: for 20 saves, index 10,
  // the eleventh.
  std::printf("save to end of report, %zu saves:   min %.1f ms, median %.1f ms, max %.1f ms\n",
              latencies.size(), latencies.front(), latencies[latencies.size() / 2],
              latencies.back());
  std::printf("plain warm `check`, 5 runs:        min %.1f ms, median %.1f ms\n", plain.front(),
              plain[plain.size() / 2]);
  return 0;
}
