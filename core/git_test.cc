/*
 * Exercises the git wrapper in two ways: against a shell script placed first on PATH, whose first
 * argument selects an output or a failure, and against a real git in a temporary repository. The
 * scripted tests cover line splitting, large output on both streams, exit states and the cleanup
 * of unfinished children. The real ones cover which files are listed and how refs are refused, and
 * are skipped when git cannot be run. Each test gets fresh temporary directories from the `Git`
 * fixture, whose environment object is built on the home directory.
 */
#include "core/git.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "core/testing_isolated_env.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::core {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::TempDir;
using Lines = std::vector<std::string>;

// `shift 2` drops the leading `-C <root>` that `GitProcess::start` adds, which makes `$1` the
// mode. A mode without a branch, such as `diff`, prints nothing and exits with 0.
constexpr const char* kFakeGit = R"(#!/bin/sh
shift 2
case "$1" in
  lf) printf 'src/a.ts\nsrc/b.ts\n' ;;
  crlf) printf 'src/a.ts\r\nsrc/b.ts\r\n' ;;
  no-final) printf 'src/a.ts\nsrc/b.ts' ;;
  blank) printf '\n \n\r\nx\n' ;;
  empty) ;;
  fail) printf 'ignored\n'; printf '  \n fatal: bad revision\n\n' >&2; exit 128 ;;
  silent) exit 1 ;;
  killed) kill -9 $$ ;;
  stdin) cat ;;
  big) head -c 300000 /dev/zero | tr '\0' e >&2; head -c 300000 /dev/zero | tr '\0' o ;;
  args) for a in "$@"; do printf '[%s]\n' "$a"; done ;;
esac
)";

class Git : public ::testing::Test {
 protected:
  Git() : env_(home_.path()) {}

  // Puts a scripted stand-in for git first on PATH.
  void use_fake_git() {
    fs::path script = bin_.write("git", kFakeGit);
    fs::permissions(script, fs::perms::owner_all);
    // The system directories stay on PATH because the script itself calls `cat`, `head` and `tr`.
    env_.set("PATH", bin_.path().string() + ":/usr/bin:/bin");
  }

  // Runs a setup command in the repository, failing the test if git refuses.
  void git(const Lines& args) {
    // The `-c` settings are options of git itself and must come before the subcommand. They supply
    // the identity that a commit needs, so no user configuration is required.
    Lines full = {
        "-c", "user.name=t", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main"};
    full.insert(full.end(), args.begin(), args.end());
    auto out = run_git(repo_.path(), full);
    ASSERT_TRUE(out.has_value()) << out.error().message();
  }

  // `env_` is constructed from `home_.path()`, so `home_` has to be declared before it;
  // destruction in reverse order also ends `env_` while the directories still exist.
  TempDir home_;
  TempDir bin_;
  TempDir repo_;
  testing::IsolatedEnv env_;
};

TEST_F(Git, OutputIsSplitIntoLines) {
  use_fake_git();
  const std::pair<const char*, Lines> cases[] = {
      {"lf", {"src/a.ts", "src/b.ts"}},
      {"crlf", {"src/a.ts", "src/b.ts"}},
      {"no-final", {"src/a.ts", "src/b.ts"}},
      {"blank", {"", " ", "", "x"}},
      {"empty", {}},
      {"stdin", {}},
      {"args", {"[args]", "[a b]", "[--output=x]", "[;rm -rf]"}},
  };
  for (const auto& [mode, lines] : cases) {
    SCOPED_TRACE(mode);
    // Every mode receives the same extra arguments, but only `args` echoes them. Its output shows
    // that spaces and `;` arrive as part of single arguments, with no shell in between.
    auto out = run_git(repo_.path(), {mode, "a b", "--output=x", ";rm -rf"});
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(*out, lines);
  }
}

TEST_F(Git, BothStreamsAreDrainedWhateverTheirSize) {
  use_fake_git();
  // The script writes 300000 bytes to standard error before anything to standard output, more than
  // a pipe holds by default on Linux. A reader that took standard output first would wait forever.
  auto out = run_git(repo_.path(), {"big"});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, Lines{std::string(300000, 'o')});
}

// A git started and never read from, one that fills both pipes included, is waited for when
// it goes: nothing hangs, and no process is left behind; a moved one is waited for once.
TEST_F(Git, AGitNeverFinishedIsWaitedForWhenItGoes) {
  use_fake_git();
  {
    auto big = GitProcess::start(repo_.path(), {"big"});
    ASSERT_TRUE(big.has_value()) << big.error().message();
    // The moved-from object is left with pid -1, so of the two destructors only that of `moved`
    // waits.
    GitProcess moved = std::move(*big);
    auto listing = ChangedListing::staged(repo_.path());
  }
  // With WNOHANG, a child still running would give 0 and an uncollected one its pid. Only a
  // process without any children gets -1 with ECHILD.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Git, FailuresCarryTrimmedStandardError) {
  use_fake_git();
  // `fail` also writes to standard output, which must not show up in the message. `silent` and
  // `killed` write no standard error, so the text after the colon is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"fail", "git could not list changed files: fatal: bad revision"},
      {"silent", "git could not list changed files: "},
      {"killed", "git could not list changed files: "},
  };
  for (auto [mode, message] : cases) {
    SCOPED_TRACE(mode);
    auto out = run_git(repo_.path(), {mode});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, GitError::Kind::Refused);
    EXPECT_EQ(out.error().message(), message);
  }
}

TEST_F(Git, MissingGitIsUnavailable) {
  // The directory is empty, so the PATH search ends with error 2.
  env_.set("PATH", bin_.path().string());
  auto out = run_git(repo_.path(), {"status"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(),
            (GitError{GitError::Kind::Unavailable, "No such file or directory (os error 2)"}));
  EXPECT_EQ(out.error().message(),
            "cannot run git: No such file or directory (os error 2)\n  --since and --staged ask "
            "git which files changed, so they need it on PATH");
  EXPECT_EQ(changed_staged(repo_.path()).error().kind, GitError::Kind::Unavailable);
}

TEST_F(Git, ChangedFilesKeepsExistingRegularFiles) {
  repo_.write("src/a.ts", "");
  repo_.write("src/b.ts", "");
  repo_.write("\xC3\xA4 \"q\"\\.ts", "");
  fs::create_symlink(repo_.path() / "src/a.ts", repo_.path() / "link.ts");
  fs::create_symlink(repo_.path() / "missing", repo_.path() / "dangling.ts");
  // "gone.ts", the directory "src" and the dangling link are dropped, and "./src/a.ts" merges with
  // "src/a.ts". The quoted line is found on disk with its backslash, which the project path then
  // shows as "/".
  Lines lines = {
      "src/b.ts", "",           "src/a.ts", "src/b.ts",    "gone.ts",
      "src",      "./src/a.ts", "link.ts",  "dangling.ts", "\"\\303\\244 \\\"q\\\"\\\\.ts\""};
  EXPECT_EQ(changed_files(repo_.path(), lines),
            (Lines{"link.ts", "src/a.ts", "src/b.ts", "\xC3\xA4 \"q\"/.ts"}));
}

TEST(UnquoteGitPath, UndoesCQuoting) {
  // The last three lines are malformed: a quote that never closes, an unknown escape, and an octal
  // escape with two digits instead of three. Each must come back untouched.
  const std::pair<const char*, const char*> cases[] = {
      {"plain.ts", "plain.ts"},
      {"\"\\303\\244.ts\"", "\xC3\xA4.ts"},
      {"\"\\a\\b\\t\\n\\v\\f\\r\\\"\\\\\"", "\a\b\t\n\v\f\r\"\\"},
      {"\"tab\\there\"", "tab\there"},
      {"\"", "\""},
      {"\"\"", ""},
      {"\"bad\\", "\"bad\\"},
      {"\"bad\\x\"", "\"bad\\x\""},
      {"\"short\\30\"", "\"short\\30\""},
  };
  for (auto [line, path] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(unquote_git_path(line), path);
  }
}

TEST_F(Git, SinceAndStagedInARealRepository) {
  if (!run_git(repo_.path(), {"--version"})) GTEST_SKIP() << "git is not available";
  const std::string umlaut = "\xC3\xA4.ts";
  const std::string quoted = "q\"x.ts";
  for (const std::string& f :
       {std::string("a.ts"), std::string("b.ts"), std::string("gone.ts"), umlaut, quoted}) {
    repo_.write(f, "old\n");
  }
  repo_.write(".gitignore", "ignored.ts\n");
  git({"init", "-q"});
  git({"add", "-A"});
  git({"commit", "-q", "-m", "first"});

  repo_.write("a.ts", "new\r\n");
  repo_.write(umlaut, "new\n");
  repo_.write(quoted, "new\n");
  fs::remove(repo_.path() / "gone.ts");
  repo_.write("new.ts", "");
  repo_.write("ignored.ts", "");
  repo_.write("sub/deep.ts", "");

  auto since = changed_since(repo_.path(), "HEAD");
  ASSERT_TRUE(since.has_value()) << since.error().message();
  // "gone.ts" is in git's diff but no longer on disk, and "ignored.ts" is held back by the ignore
  // rules. The order is by bytes, so the name starting with 0xC3 comes last.
  EXPECT_EQ(*since, (Lines{"a.ts", "new.ts", quoted, "sub/deep.ts", umlaut}));

  git({"add", "a.ts", umlaut});
  auto staged = changed_staged(repo_.path());
  ASSERT_TRUE(staged.has_value()) << staged.error().message();
  // The edit to the quoted name and the new files were not added, so they are absent here.
  EXPECT_EQ(*staged, (Lines{"a.ts", umlaut}));

  // From a subdirectory, paths come relative to it.
  auto below = changed_since(repo_.path() / "sub", "HEAD");
  ASSERT_TRUE(below.has_value()) << below.error().message();
  // `--relative` limits the diff to the subdirectory and the "." argument does the same for
  // untracked files, so changes higher up do not appear.
  EXPECT_EQ(*below, Lines{"deep.ts"});
}

TEST_F(Git, RefusedRefsAndRepositories) {
  if (!run_git(repo_.path(), {"--version"})) GTEST_SKIP() << "git is not available";
  // Outside any repository git refuses with its own message.
  auto outside = changed_staged(repo_.path());
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind, GitError::Kind::Refused);
  const std::string& detail = outside.error().detail;
  EXPECT_FALSE(detail.empty());
  EXPECT_FALSE(detail.ends_with('\n'));

  repo_.write("a.ts", "");
  git({"init", "-q"});
  git({"add", "-A"});
  git({"commit", "-q", "-m", "first"});
  auto unknown = changed_since(repo_.path(), "no-such-ref");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, GitError::Kind::Refused);
  // A path is no revision, even when it names a file of the work tree.
  auto path = changed_since(repo_.path(), "a.ts");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().kind, GitError::Kind::Refused);
  EXPECT_NE(path.error().detail.find("a.ts"), std::string::npos) << path.error().detail;

  // A ref that looks like an option never reaches git.
  auto option = changed_since(repo_.path(), "--output=written");
  ASSERT_FALSE(option.has_value());
  EXPECT_EQ(option.error().message(),
            "invalid --since ref `--output=written` — it begins with `-`, so git would read it as "
            "an option");
  // Had git run with this option, it would have created the file.
  EXPECT_FALSE(fs::exists(repo_.path() / "written"));
  EXPECT_TRUE(check_since_ref("HEAD~1").has_value());
  // Only the first character of the ref is examined, so a later "-" passes the check.
  EXPECT_TRUE(check_since_ref("main..-x").has_value());
}

}  // namespace
}  // namespace ostrivel::core
