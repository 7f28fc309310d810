// `check --watch` end to end: the built binary on temporary trees, its streams read as pipes
// while files change under it, ended by SIGINT as Ctrl-C would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/test_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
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

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

/// `ostrivel check <args> --watch` running, with its stdout and stderr on pipes.
class WatchProcess {
 public:
  explicit WatchProcess(const std::string& path, std::vector<std::string> extra = {})
      : status_line_("\nwatching " + path + " \u2014 Ctrl-C to stop\n") {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Ctrl-C in a terminal: the interrupt signal with its default action, whatever this test
    // process inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = {OSTRIVEL_BINARY, "check", path, "--watch"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string env_path = "PATH=/usr/bin:/bin";
    char* envp[] = {env_path.data(), nullptr};
    if (posix_spawn(&pid_, OSTRIVEL_BINARY, &actions, &attributes, argv.data(), envp) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  ~WatchProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  /// Reads until `n` status lines have come (one after every run); false on timeout or exit.
  bool wait_for_runs(std::size_t n) {
    const auto deadline = Clock::now() + kPatience;
    while (runs() < n) {
      if (Clock::now() >= deadline || !read_some(deadline)) return false;
    }
    return true;
  }

  /// Reads whatever comes within `span`.
  void settle(milliseconds span) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until && read_some(until)) {
    }
  }

  /// Sends SIGINT and collects what is left; the process must end by that signal.
  void interrupt() {
    ASSERT_GT(pid_, 0);
    ::kill(pid_, SIGINT);
    while (read_some(Clock::now() + kPatience)) {
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  }

  /// Collects everything until the process ends by itself; its exit status.
  int wait_exit() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline && read_some(deadline)) {
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::size_t runs() const { return count(err_, status_line_); }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  const std::string& status_line() const { return status_line_; }

 private:
  /// Waits for output until `deadline`; false when both streams have ended or time is up.
  bool read_some(Clock::time_point deadline) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) return false;
    drain(fds[0], out_fd_, out_);
    drain(fds[1], err_fd_, err_);
    return true;
  }

  static void drain(const pollfd& polled, int& fd, std::string& into) {
    if (polled.revents == 0) return;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(fd);
      fd = -1;
    }
  }

  std::string status_line_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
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
  EXPECT_EQ(count(watch.out(), "src/b.ts:1:1 error [local/no-debugger]"), 1u) << watch.out();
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

  // A burst of 200 writes over 20 files, with an ignored one among them: one run.
  for (int i = 0; i < 200; ++i) {
    write(root / ("src/burst" + std::to_string(i % 20) + ".ts"), std::to_string(i) + "\n");
    if (i == 100) write(root / "node_modules/pkg/index.js", "module.exports = 3\n");
  }
  ASSERT_TRUE(watch.wait_for_runs(3)) << watch.err();
  watch.settle(kQuiet);
  EXPECT_EQ(watch.runs(), 3u);

  // A tree made in one go is seen, and so are later changes inside it.
  ASSERT_EQ(std::system(
                ("cd '" + root.string() + "' && mkdir -p a/b && echo debugger > a/b/c.ts").c_str()),
            0);
  ASSERT_TRUE(watch.wait_for_runs(4)) << watch.err();
  EXPECT_EQ(count(watch.out(), "a/b/c.ts:1:1 error [local/no-debugger]"), 1u) << watch.out();
  write(root / "a/b/c.ts", "export const c = 1\n");
  ASSERT_TRUE(watch.wait_for_runs(5)) << watch.err();
  watch.settle(kQuiet);
  EXPECT_EQ(watch.runs(), 5u);

  // Ctrl-C ends it at once; nothing but status lines ever reached stderr.
  watch.interrupt();
  std::string five_lines;
  for (int i = 0; i < 5; ++i) five_lines += watch.status_line();
  EXPECT_EQ(watch.err(), five_lines);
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
  ostrivel::testing::TempDir dir;
  const fs::path root = dir.path() / "project";
  make_project(root);
  WatchProcess watch(root.string());
  ASSERT_TRUE(watch.wait_for_runs(1)) << watch.err();
  fs::remove_all(root);
  EXPECT_EQ(watch.wait_exit(), 0);
  EXPECT_TRUE(watch.err().ends_with("watch: the watched folder `" + root.string() +
                                    "` was removed or moved away \u2014 start the watch again\n"))
      << watch.err();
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
