// `check --watch` end to end: the built binary on temporary trees, its streams read as pipes
// while files change under it, ended by SIGINT as Ctrl-C would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/test_process.h"
#include "cli/test_watch_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Long enough for a loaded machine; a passing test never waits for it.
constexpr auto kPatience = std::chrono::seconds(30);
// How long nothing may happen after a change that must not cause a run: well past the 150 ms
// debounce. A run that comes later still shows, as the next expected run then counts one more.
constexpr milliseconds kQuiet{800};

const std::string kConfig =
    "import { defineConfig, defineRule } from 'ostrivel'\n"
    "const card = { message: 'debugger left in', remediation: 'remove it',\n"
    "  examples: { bad: 'debugger', good: 'return' } }\n"
    "export default defineConfig({ rules: [defineRule({ id: 'local/no-debugger',\n"
    "  query: '(debugger_statement) @d', card, check(ctx, m) { ctx.report(m.d) } })] })\n";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// `ostrivel check PATH --watch extra...`, patient enough for a loaded machine.
class WatchProcess : public testing::WatchProcess {
 public:
  explicit WatchProcess(const std::string& path, std::vector<std::string> extra = {},
                        const std::string& working_dir = {})
      : testing::WatchProcess(OSTRIVEL_BINARY, path, std::move(extra), working_dir) {}
  bool wait_for_runs(std::size_t n) { return testing::WatchProcess::wait_for_runs(n, kPatience); }
  bool wait_for_output(const std::string& text) {
    return testing::WatchProcess::wait_for_output(text, kPatience);
  }
  /// Ctrl-C: the process must end by the signal.
  void interrupt() {
    const int status = testing::WatchProcess::interrupt(kPatience);
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  }
  /// The exit status of a process that ends by itself.
  int wait_exit() {
    const int status = finish(kPatience);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

/// A small project with one local rule below `root`.
void make_project(const fs::path& root) {
  write(root / "ostrivel.config.ts", kConfig);
  write(root / "src/a.ts", "export const a = 1\n");
  write(root / "src/b.ts", "debugger\n");
  write(root / "node_modules/pkg/index.js", "module.exports = 1\n");
  fs::create_directories(root / ".git");
}

TEST(WatchBinaryTest, RunsOncePerChangeOutsideTheIgnoredFolders) {
  ostrivel::testing::TempDir dir;
  const fs::path root = dir.path();
  make_project(root);
  WatchProcess watch(root.string());

  // The first run reports, then the status line; its cache write causes no run.
  ASSERT_TRUE(watch.wait_for_runs(1)) << watch.err();
  EXPECT_EQ(testing::occurrences(watch.out(), "src/b.ts:1:1 error [local/no-debugger]"), 1u)
      << watch.out();
  EXPECT_EQ(watch.err(), watch.status_line());
  EXPECT_TRUE(fs::exists(root / ".ostrivel/cache"));
  watch.settle(kQuiet);
  EXPECT_EQ(watch.runs(), 1u);

  // One save, one run.
  write(root / "src/a.ts", "export const a = 2\n");
  ASSERT_TRUE(watch.wait_for_runs(2)) << watch.err();
  watch.settle(kQuiet);
  EXPECT_EQ(watch.runs(), 2u);

  // Changes inside the ignored folders only: no run, no output.
  const std::size_t out_before = watch.out().size();
  write(root / "node_modules/pkg/index.js", "module.exports = 2\n");
  write(root / ".git/index", "x");
  write(root / ".ostrivel/other", "x");
  write(root / "target/debug/out.ts", "debugger\n");
  write(root / "dist/bundle.js", "x");
  watch.settle(kQuiet);
  EXPECT_EQ(watch.runs(), 2u);
  EXPECT_EQ(watch.out().size(), out_before);

  // A burst of 200 writes over 20 files, with an ignored one among them: one run. Should this
  // process itself be held up for longer than the debounce, the writes are no burst any more.
  const auto burst_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    write(root / ("src/burst" + std::to_string(i % 20) + ".ts"), std::to_string(i) + "\n");
    if (i == 100) write(root / "node_modules/pkg/index.js", "module.exports = 3\n");
  }
  const auto burst = std::chrono::steady_clock::now() - burst_start;
  ASSERT_TRUE(watch.wait_for_runs(3)) << watch.err();
  watch.settle(kQuiet);
  if (burst < milliseconds(100)) {
    EXPECT_EQ(watch.runs(), 3u);
  } else {
    std::printf("the burst took %lld ms; not checked for a single run\n",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(burst).count()));
  }

  // A tree made in one go is seen, and so are later changes inside it.
  ASSERT_EQ(std::system(
                ("cd '" + root.string() + "' && mkdir -p a/b && echo debugger > a/b/c.ts").c_str()),
            0);
  ASSERT_TRUE(watch.wait_for_output("a/b/c.ts:1:1 error [local/no-debugger]")) << watch.out();
  watch.settle(kQuiet);
  const std::size_t before = watch.runs();
  write(root / "a/b/c.ts", "export const c = 1\n");
  ASSERT_TRUE(watch.wait_for_runs(before + 1)) << watch.err();
  watch.settle(kQuiet);
  EXPECT_EQ(watch.runs(), before + 1);

  // Ctrl-C ends it at once; nothing but status lines ever reached stderr.
  watch.interrupt();
  std::string lines;
  for (std::size_t i = 0; i < watch.runs(); ++i) lines += watch.status_line();
  EXPECT_EQ(watch.err(), lines);
}

TEST(WatchBinaryTest, AProjectInsideAFolderNamedLikeAnIgnoredOneReRuns) {
  ostrivel::testing::TempDir dir;
  const fs::path root = dir.path() / "build" / "node_modules" / "app";
  make_project(root);
  WatchProcess watch(root.string());
  ASSERT_TRUE(watch.wait_for_runs(1)) << watch.err();
  write(root / "src/a.ts", "export const a = 2\n");
  ASSERT_TRUE(watch.wait_for_runs(2)) << watch.err();
  watch.interrupt();
}

TEST(WatchBinaryTest, AFailingRunIsPrintedAndTheLoopGoesOn) {
  ostrivel::testing::TempDir dir;
  const fs::path root = dir.path();
  make_project(root);
  write(root / "ostrivel.config.ts", "export default {{{\n");
  WatchProcess watch(root.string(), {"--format", "json"});

  ASSERT_TRUE(watch.wait_for_runs(1)) << watch.err();
  EXPECT_TRUE(watch.err().starts_with("ostrivel: ")) << watch.err();
  EXPECT_TRUE(watch.err().ends_with("\n" + watch.status_line())) << watch.err();
  EXPECT_EQ(watch.out(), "");

  // Mending the config is a change like any other; the run after it succeeds.
  const std::size_t err_before = watch.err().size();
  write(root / "ostrivel.config.ts", kConfig);
  ASSERT_TRUE(watch.wait_for_runs(2)) << watch.err();
  EXPECT_EQ(watch.err().substr(err_before), watch.status_line());
  EXPECT_NE(watch.out().find("\"local/no-debugger\""), std::string::npos) << watch.out();
  watch.interrupt();
}

TEST(WatchBinaryTest, EndsWithStatusZeroWhenTheWatchedFolderGoes) {
  // However the folder was named, and whether or not the watch runs inside it (which holds the
  // folder, so that the kernel reports nothing on the folder itself when it is removed).
  struct Case {
    std::string path;  ///< the path argument
    bool inside;       ///< started in the project folder
    bool moved;        ///< moved away rather than removed
  };
  const Case cases[] = {
      {"<root>", false, false},    {"<root>", false, true}, {".", true, false},
      {"../project", true, false}, {".", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.inside ? " inside" : "") + (c.moved ? " moved" : " removed"));
    ostrivel::testing::TempDir dir;
    const fs::path root = dir.path() / "project";
    make_project(root);
    const std::string path = c.path == "<root>" ? root.string() : c.path;
    WatchProcess watch(path, {}, c.inside ? root.string() : "");
    ASSERT_TRUE(watch.wait_for_runs(1)) << watch.err();
    if (c.moved) {
      fs::rename(root, dir.path() / "elsewhere");
    } else {
      fs::remove_all(root);
    }
    EXPECT_EQ(watch.wait_exit(), 0);
    EXPECT_TRUE(watch.err().ends_with("watch: the watched folder `" +
                                      fs::canonical(dir.path()).string() +
                                      "/project` was removed or moved away \u2014 start the "
                                      "watch again\n"))
        << watch.err();
  }
}

TEST(WatchBinaryTest, AWatcherThatCannotStartEndsAtOnceWithStatusTwo) {
  ostrivel::testing::TempDir dir;
  const std::string missing = (dir.path() / "missing").string();
  testing::Outcome got = testing::run_ostrivel({"check", missing, "--watch"});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "ostrivel: cannot watch `" + missing +
                         "`: no such file or directory \u2014 give the path of an existing "
                         "project folder\n");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(WatchBinaryTest, TheWatchLimitReachedSaysWhatToRaise) {
  // A user namespace of its own gives the run a watch limit of its own, lower than the tree.
  const std::vector<std::string> probe = {
      "20", "unshare", "-Ur", "sh", "-c", "echo 3 > /proc/sys/user/max_inotify_watches"};
  if (testing::run_program("/usr/bin/timeout", probe, {"PATH=/usr/bin:/bin"}).status != 0) {
    GTEST_SKIP() << "no user namespace with its own inotify limit here";
  }
  ostrivel::testing::TempDir dir;
  make_project(dir.path());
  for (const char* folder : {"x/1", "x/2", "x/3", "x/4"})
    fs::create_directories(dir.path() / folder);
  testing::Outcome got = testing::run_program(
      "/usr/bin/timeout",
      {"20", "unshare", "-Ur", "sh", "-c",
       "echo 3 > /proc/sys/user/max_inotify_watches && exec \"$0\" check \"$1\" --watch",
       OSTRIVEL_BINARY, dir.path().string()},
      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "ostrivel: cannot watch `" + dir.path().string() +
                         "`: the inotify watch limit is reached \u2014 raise "
                         "fs.inotify.max_user_watches\n");
}

}  // namespace
}  // namespace ostrivel::cli
