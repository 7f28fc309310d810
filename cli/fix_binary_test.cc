// `check --fix` and `check --profile` end to end through the built binary: the files written,
// the summary lines, the re-check that is reported, and the profile table's place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/test_files.h"
#include "cli/test_git_repo.h"
#include "cli/test_json_report.h"
#include "cli/test_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::read_file;
using ostrivel::testing::TempDir;
using testing::GitRepo;
using testing::Outcome;
using testing::parsed;
using testing::run_ostrivel;
using testing::run_program;
using testing::violations_of;
using Lines = std::vector<std::string>;

// The whole of stderr after fixing the untouched fixture, compared byte for byte.
const std::string kSummary =
    "fixed 2 violation(s) in 1 file(s)\n"
    "  2 fix(es) skipped: another fix had already claimed those bytes\n";
// Only the opening of the table is pinned, since measured times differ from run to run.
const std::string kProfileTitle = "\nprofile \u2014 where the run spent its time\n\n";
// Each `var` draws two competing fixes, one to `let` and one to `const`. The `let` fix wins and
// the other is counted as skipped, hence 2 fixed and 2 skipped for two declarations.
const std::string kFixedA = "import { b } from \"./b\"\nlet a = b\nlet c = 2\nexport { a, c }\n";
const std::string kB = "import { a } from \"./a\"\nexport const b = 1\ndebugger\nexport { a }\n";

void copy_fixture(const fs::path& root) { testing::copy_fixture("cli-fix-project", root); }

const Lines kAfterFix = {"local/no-debugger src/b.ts:3", "ostrivel/no-circular-imports src/b.ts:1"};

TEST(FixBinaryTest, WritesTheSafeFixesAndReportsTheCheckAfterThem) {
  TempDir dir;
  copy_fixture(dir.path());
  const std::string root = dir.path().string();

  // A warm cache: the fixes then come from cached entries.
  ASSERT_EQ(run_ostrivel({"check", root}).status, 1);
  // Makes sure the plain run left a cache behind, without which the next run would not take its
  // fixes from cached entries.
  ASSERT_TRUE(fs::exists(dir.path() / ".ostrivel/cache"));
  Outcome fixed = run_ostrivel({"check", root, "--fix", "--format", "json"});
  EXPECT_EQ(fixed.status, 1);
  EXPECT_EQ(fixed.err, kSummary);
  // The summary goes to stderr, so stdout holds nothing but the JSON report and can be parsed
  // whole.
  EXPECT_EQ(violations_of(parsed(fixed)), kAfterFix);
  EXPECT_EQ(read_file(dir.path() / "src/a.ts"), kFixedA);
  EXPECT_EQ(read_file(dir.path() / "src/b.ts"), kB);  // its one fix is not safe

  // Nothing left to fix: no summary, the first run is the one reported.
  Outcome again = run_ostrivel({"check", root, "--fix", "--format", "json", "--warn-only"});
  // The same two violations are still reported; `--warn-only` changes just the status from 1 to 0.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(violations_of(parsed(again)), kAfterFix);
}

TEST(FixBinaryTest, ProfileFollowsTheReportUnlessAFileWasRewritten) {
  TempDir dir;
  copy_fixture(dir.path());
  const std::string root = dir.path().string();

  Outcome profiled = run_ostrivel({"check", root, "--profile", "--no-cache"});
  EXPECT_EQ(profiled.status, 1);
  ASSERT_TRUE(profiled.err.starts_with(kProfileTitle)) << profiled.err;
  for (const char* rule : {"local/no-var", "local/var-to-const", "local/no-debugger",
                           "ostrivel/no-circular-imports"}) {
    // The line break and indent tie the name to the start of a row, and the space after it keeps a
    // longer rule name from matching.
    EXPECT_NE(profiled.err.find("\n  " + std::string(rule) + " "), std::string::npos) << rule;
  }

  Outcome rewrote = run_ostrivel({"check", root, "--fix", "--profile", "--no-cache"});
  EXPECT_EQ(rewrote.status, 1);
  // Equality with the summary alone shows that no profile table is printed once a file was
  // rewritten.
  EXPECT_EQ(rewrote.err, kSummary);

  // The run before took the safe fixes, so nothing is rewritten now and the table is back.
  Outcome unchanged = run_ostrivel({"check", root, "--fix", "--profile", "--no-cache"});
  EXPECT_EQ(unchanged.status, 1);
  EXPECT_TRUE(unchanged.err.starts_with(kProfileTitle)) << unchanged.err;
}

TEST(FixBinaryTest, StagedFixReportsTheWholeProjectAfterwards) {
  GitRepo repo;
  copy_fixture(repo.path());
  repo.write(".gitignore", ".ostrivel/\n");
  repo.git("add -A");
  repo.git("commit -q -m base");
  // A third `var` brings one more applied fix and one more skipped, which gives the 3 and 3 below.
  // `b.ts` stays as committed, so `a.ts` is the only staged file.
  repo.write("src/a.ts", read_file(repo.path() / "src/a.ts") + "var d = 3\n");
  repo.git("add src/a.ts");

  Outcome run =
      run_ostrivel({"check", repo.path().string(), "--staged", "--fix", "--format", "json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("note: --staged does not run cross-file rules")) << run.err;
  // Start and end of stderr are checked apart, which leaves open what stands between the note and
  // the summary.
  EXPECT_TRUE(
      run.err.ends_with("fixed 3 violation(s) in 1 file(s)\n"
                        "  3 fix(es) skipped: another fix had already claimed those bytes\n"))
      << run.err;
  // The cross-file rule and the unstaged b.ts are back in the report.
  EXPECT_EQ(violations_of(parsed(run)), kAfterFix);
  // Two files, though one was staged: the report after the fix covers the project. A missing field
  // yields -1 and fails.
  EXPECT_EQ(parsed(run).value("files_discovered", -1), 2);
  EXPECT_EQ(read_file(repo.path() / "src/a.ts"), kFixedA + "let d = 3\n");
}

TEST(FixBinaryTest, AFileThatCannotBeWrittenStaysWhole) {
  TempDir dir;
  copy_fixture(dir.path());
  const fs::path file = dir.path() / "src/a.ts";
  const std::string before = read_file(file);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // The superuser may write anything: run as an unprivileged user then, in a folder it can read.
  std::vector<std::string> args = {"check", dir.path().string(), "--fix"};
  Outcome run;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // `setpriv` reads its own options first and then the program to run, so these go before
    // `check`. Dropping the supplementary groups keeps root's groups from still granting access.
    args.insert(args.begin(),
                {"--reuid=65534", "--regid=65534", "--clear-groups", OSTRIVEL_BINARY});
    run = run_program("/usr/bin/setpriv", args, {"PATH=/usr/bin:/bin"});
  } else {
    run = run_ostrivel(args);
  }
  // Status 2 marks a run that failed, as opposed to 1 for violations found, and no report is
  // printed.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "ostrivel: cannot write `" + file.string() + "`: Permission denied (os error 13)\n");
  EXPECT_EQ(read_file(file), before);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits. An unchanged mode shows that the file was neither made
  // writable nor replaced by one with other permissions.
  EXPECT_EQ(info.st_mode & 07777, 0444u);
}

}  // namespace
}  // namespace ostrivel::cli
