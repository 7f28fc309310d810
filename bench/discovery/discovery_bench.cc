// Times discover_files over a generated tree: 100,000 project files in 1,000 folders, plus an
// ignored "node_modules" folder of the same size that the walk must skip at no cost.
//
// Usage: bench_discovery [DIR]   (default: a fresh folder under the system's temporary folder,
// removed afterwards; an existing DIR is reused as it is).

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/discovery.h"

namespace fs = std::filesystem;
using ostrivel::core::FileSelection;

namespace {

// Builds or reuses a tree, then times the same walk three ways: without globs, with include and
// exclude globs, and without globs again once the ignored folder has been moved outside the root.
// The first and third figures set side by side show what skipping that folder costs. A figure is
// the shortest of five walks. All three share one count variable, which a later measurement
// overwrites, so it is printed before the next one starts. The folder is moved back at the end
// because a given DIR is kept for later runs.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

void touch(const fs::path& path) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}

void fill(const fs::path& base) {
  for (int d = 0; d < kFolders; ++d) {
    // Spreads the folders over ten parents: d = 237 gives pkg7/mod237.
    fs::path dir = base / ("pkg" + std::to_string(d % 10)) / ("mod" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      // f = 0, 5, ... 95 become tests, 20 of the 100, so the exclude glob has 20,000 of the
      // 100,000 files under src to drop.
      touch(dir / ("file" + std::to_string(f) + (f % 5 == 0 ? ".test.ts" : ".ts")));
    }
  }
}

void generate(const fs::path& root) {
  fill(root / "src");
  fill(root / "node_modules");
  FILE* f = fopen((root / ".gitignore").c_str(), "w");
  if (f != nullptr) {
    fputs("node_modules/\n*.log\ndist/\n", f);
    fclose(f);
  }
}

double best_seconds(const FileSelection& selection, size_t& count) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    count = ostrivel::core::discover_files(selection).size();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool owned = argc < 2;
  fs::path root;
  if (owned) {
    std::string pattern = (fs::temp_directory_path() / "ostrivel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    // mkdtemp has replaced the X's inside the string, so it now holds the real path.
    root = fs::canonical(pattern);
  } else {
    root = fs::weakly_canonical(argv[1]);
  }
  if (owned || !fs::exists(root / "src")) generate(root);

  FileSelection plain{root, {}, {}, false};
  auto include = ostrivel::core::compile_globs({"src/**/*.ts", "lib/**"}, "include");
  auto exclude = ostrivel::core::compile_globs({"**/*.test.ts"}, "exclude");
  if (!include || !exclude) return 1;
  FileSelection filtered{root, *include, *exclude, true};

  size_t count = 0;
  // The call stands apart from the printf because it sets count by reference, and the order in
  // which arguments are evaluated is not fixed.
  double plain_s = best_seconds(plain, count);
  std::printf("discover_files, no include/exclude: %zu files in %.3f s\n", count, plain_s);
  double filtered_s = best_seconds(filtered, count);
  std::printf("discover_files, include and exclude: %zu files in %.3f s\n", count, filtered_s);

  // A sibling of the root, so the walk cannot reach it; a rename also cannot cross file systems.
  fs::path moved = root.parent_path() / (root.filename().string() + "-node_modules");
  fs::rename(root / "node_modules", moved);
  double without_s = best_seconds(plain, count);
  fs::rename(moved, root / "node_modules");
  std::printf("same tree without the ignored folder: %zu files in %.3f s\n", count, without_s);

  if (owned) fs::remove_all(root);
  return 0;
}
