/*
 * Checks the planning and writing of fixes, and the file replacement beneath them, against real
 * files in temporary folders. Table cases run `plan_fixes` and feed its accepted fixes to
 * `apply_plan`. The fixture tests record the digest of the text they write, may then alter the
 * file behind that record, call `apply_fixes` and compare its result and the bytes left on disk.
 * Child processes with a file size limit stop or fail a write partway, after which the folder is
 * searched for leftover temporary files.
 */
#include "core/fix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/file_io.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::core {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::TempDir;

Fix fix(uint64_t start, uint64_t end, std::string replacement, bool safe = true) {
  return Fix{start, end, std::move(replacement), safe};
}

// `accepted` plus `skipped` can be less than the number of fixes, because dropped fixes count in
// neither: `past the end` has two fixes, 1 accepted and 0 skipped.
struct PlanCase {
  std::string name;
  std::string text;
  std::vector<Fix> fixes;  // in the order of their violations
  std::string expected;
  uint64_t accepted = 0;
  uint64_t skipped = 0;
};

TEST(FixTest, PlanAndApplyFollowTheByteRules) {
  const std::string digits = "0123456789";
  // `z` is not a hexadecimal digit, so the escape before it ends at `a9`; a letter from a to f
  // there would be read as part of the escape.
  const std::string accented = "a\xc3\xa9z";  // "aéz": é is bytes 1 and 2
  // Two cases show the sort at work. In `insertion at the start of a replaced range`, 3..3 sorts
  // before 3..6 and the overlap test fails on 3 < 3, so both stand. In `insertion inside a
  // replaced range`, 2..8 comes first, and 2 < 5 and 5 < 8 both hold, so 5..5 is skipped.
  const std::vector<PlanCase> cases = {
      {"overlap", digits, {fix(2, 6, "X"), fix(4, 8, "Y")}, "01X6789", 1, 1},
      {"touching ranges", digits, {fix(4, 6, "Y"), fix(2, 4, "X")}, "01XY6789", 2, 0},
      {"two insertions at one offset",
       digits,
       {fix(3, 3, "A"), fix(3, 3, "B")},
       "012AB3456789",
       2,
       0},
      {"insertion at the start of a replaced range",
       digits,
       {fix(3, 6, "R"), fix(3, 3, "I")},
       "012IR6789",
       2,
       0},
      {"insertion inside a replaced range",
       digits,
       {fix(2, 8, "R"), fix(5, 5, "I")},
       "01R89",
       1,
       1},
      {"equal ranges from two rules", digits, {fix(2, 4, "P"), fix(2, 4, "Q")}, "01P456789", 1, 1},
      {"past the end", digits, {fix(8, 11, "X"), fix(0, 1, "A")}, "A123456789", 1, 0},
      {"end at the end", digits, {fix(8, 10, "X")}, "01234567X", 1, 0},
      {"reversed range", digits, {fix(6, 2, "X")}, digits, 0, 0},
      {"unsafe", digits, {fix(0, 1, "X", false)}, digits, 0, 0},
      {"off a character boundary", accented, {fix(2, 3, "X"), fix(0, 2, "Y")}, accented, 0, 0},
      {"on character boundaries", accented, {fix(1, 3, "e")}, "aez", 1, 0},
      {"replacement equal to the old bytes", digits, {fix(0, 1, "0")}, digits, 1, 0},
      {"a dropped fix claims no bytes",
       digits,
       {fix(2, 6, "X", false), fix(4, 5, "Y")},
       "0123Y56789",
       1,
       0},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FixPlan plan = plan_fixes(c.text, c.fixes);
    EXPECT_EQ(plan.accepted.size(), c.accepted);
    EXPECT_EQ(plan.skipped, c.skipped);
    // Fixes are applied last first, yet insertions at one offset keep their order: at offset 3, B
    // goes in first and A then lands in front of it, giving `AB`.
    EXPECT_EQ(apply_plan(c.text, plan.accepted), c.expected);
  }
}

// The position is a fixed 1:1 because `apply_fixes` takes just the file from the location; the
// bytes to change come from the fix's own offsets.
Violation violation_in(const std::string& file, std::optional<Fix> with) {
  Violation v;
  v.rule_id = RuleId{"local", "r"};
  v.location = Location{file, Position{1, 1}};
  v.fix = std::move(with);
  return v;
}

// GoogleTest builds a new fixture object for each test, so the folder and the digest map start
// afresh and no test sees another's files.
class ApplyFixesTest : public ::testing::Test {
 protected:
  // Writes `text` to `file` and records it as checked.
  void checked_file(const std::string& file, const std::string& text) {
    dir_.write(file, text);
    // The digest is of the text written here. A later direct `dir_.write` to the same file leaves
    // it unchanged, which is how a test makes a file look edited since the check.
    digests_[file] = blake3_digest(text);
  }
  std::string content(const std::string& file) const {
    return ostrivel::testing::read_file(dir_.path() / file);
  }

  TempDir dir_;
  std::map<ProjectPath, Digest> digests_;
};

TEST_F(ApplyFixesTest, RewritesFilesInPathOrderAndCountsWhatWasWritten) {
  checked_file("b.ts", "var b\n");
  checked_file("a.ts", "var a\nvar a2\n");
  checked_file("c.ts", "var c\n");
  ::chmod((dir_.path() / "b.ts").c_str(), 0640);
  const std::vector<Violation> violations = {
      violation_in("b.ts", fix(0, 3, "let")),
      violation_in("a.ts", fix(0, 3, "let")),
      violation_in("a.ts", fix(0, 5, "const a")),  // same start, longer: overlaps, skipped
      violation_in("a.ts", fix(6, 9, "let")),
      violation_in("c.ts", fix(0, 3, "let", false)),  // nothing accepted: not rewritten
      violation_in("c.ts", std::nullopt),
  };
  auto summary = apply_fixes(violations, dir_.path(), digests_);
  ASSERT_TRUE(summary) << summary.error().message();
  // In `a.ts` the ranges 0..3 and 6..9 are accepted and 0..5 is skipped; `b.ts` adds one more
  // accepted fix. That makes 3 fixed, 2 files and 1 skipped, while the unsafe fix in `c.ts` is
  // dropped uncounted.
  EXPECT_EQ(*summary, (FixSummary{3, 2, 1}));
  EXPECT_EQ(content("a.ts"), "let a\nlet a2\n");
  EXPECT_EQ(content("b.ts"), "let b\n");
  EXPECT_EQ(content("c.ts"), "var c\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir_.path() / "b.ts").c_str(), &info), 0);
  // The mask strips the file type bits from `st_mode`. Mode 0640 differs from the 0644 that a new
  // file gets under the common umask 022, so a replacement that lost the old bits would show.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Only the rewritten files are left: no temporary file stays behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST_F(ApplyFixesTest, PassesOverFilesThatAreNotTheCheckedText) {
  // The digest matches the bytes on disk, so the reason to pass this file over is the byte 0xff,
  // which cannot occur in UTF-8.
  checked_file("not-utf8.ts", "var \xff\n");
  checked_file("edited.ts", "var x\n");
  // Bytes 0 to 3 now hold the start of the comment, so applying the recorded fix would damage the
  // new line instead of changing `var`.
  dir_.write("edited.ts", "// saved by an editor since\nvar x\n");
  dir_.write("unrecorded.ts", "var y\n");
  checked_file("gone.ts", "var z\n");
  fs::remove(dir_.path() / "gone.ts");
  checked_file("target.ts", "var t\n");
  fs::create_symlink("target.ts", dir_.path() / "link.ts");
  // Giving the link its target's digest rules out a missing or differing digest as the reason for
  // passing it over; what remains is the refusal to follow a link.
  digests_["link.ts"] = digests_["target.ts"];

  std::vector<Violation> violations;
  for (const char* file : {"not-utf8.ts", "edited.ts", "unrecorded.ts", "gone.ts", "link.ts"}) {
    violations.push_back(violation_in(file, fix(0, 3, "let")));
  }
  auto summary = apply_fixes(violations, dir_.path(), digests_);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, FixSummary{});
  EXPECT_EQ(content("not-utf8.ts"), "var \xff\n");
  EXPECT_EQ(content("edited.ts"), "// saved by an editor since\nvar x\n");
  EXPECT_EQ(content("unrecorded.ts"), "var y\n");
  EXPECT_EQ(content("target.ts"), "var t\n");
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.ts"));
}

TEST_F(ApplyFixesTest, AFailedWriteLeavesTheOriginalWhole) {
  // The superuser may write to a file of mode 0444, so the failure this test waits for would not
  // come.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  checked_file("a.ts", "var a\n");
  checked_file("b.ts", "var b\n");
  ::chmod((dir_.path() / "b.ts").c_str(), 0444);
  const std::vector<Violation> violations = {violation_in("a.ts", fix(0, 3, "let")),
                                             violation_in("b.ts", fix(0, 3, "let"))};
  auto summary = apply_fixes(violations, dir_.path(), digests_);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(), "cannot write `" + (dir_.path() / "b.ts").string() +
                                           "`: Permission denied (os error 13)");
  // `a.ts` sorts before `b.ts`, so it is already rewritten when the second file fails, and it
  // stays that way.
  EXPECT_EQ(content("a.ts"), "let a\n");
  EXPECT_EQ(content("b.ts"), "var b\n");
}

// The names in `folder` that begin with the prefix of `replace_file`'s temporary files.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kReplaceTempPrefix)) names.push_back(name);
  }
  // A directory iterator yields names in no specified order; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `replace_file(path, bytes)` in a child process that may write at most 4 bytes to a file.
// The child is killed by SIGXFSZ while it writes unless `survive` makes it ignore the signal,
// in which case the write fails instead; its exit status is whether `replace_file` failed.
int replace_in_child_with_tiny_file_limit(const fs::path& path, std::string_view bytes,
                                          bool survive) {
  const pid_t child = ::fork();
  // The limits and the signal setting are applied after the fork, so the test process keeps its
  // own. Leaving through `_exit` skips the exit handlers and buffered output the child inherited
  // from it.
  if (child == 0) {
    // The default action of SIGXFSZ includes a core dump; a core size limit of zero keeps the
    // child from writing one.
    const rlimit no_core{0, 0};
    const rlimit tiny{4, 4};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXFSZ, survive ? SIG_IGN : SIG_DFL);
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    ::_exit(replace_file(path, bytes) ? 0 : 1);
  }
  int status = 0;
  // Waiting also reaps the child. Until then a killed child stays a zombie whose process id still
  // exists, and its temporary file would not yet count as a dead writer's.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return status;
}

TEST_F(ApplyFixesTest, RemovesTheTemporaryFilesOfKilledRuns) {
  checked_file("src/a.ts", "var a\n");
  checked_file("b.ts", "var b\n");
  const fs::path src = dir_.path() / "src";

  // A run killed while it writes its temporary file leaves it behind.
  const int status = replace_in_child_with_tiny_file_limit(src / "a.ts", "let a = 1\n", false);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  const std::vector<std::string> left = temporaries_in(src);
  ASSERT_EQ(left.size(), 1u);
  const std::optional<pid_t> killed = temporary_owner(left[0], kReplaceTempPrefix);
  ASSERT_TRUE(killed);
  EXPECT_EQ(content("src/a.ts"), "var a\n");

  const std::string prefix(kReplaceTempPrefix);
  const std::string dead = std::to_string(*killed);
  // The counter is optional: for a dead writer 4321, both `.ostrivel-tmp-4321-12` and
  // `.ostrivel-tmp-4321` must go.
  const std::string removed[] = {prefix + dead + "-12", prefix + dead};
  // Names that belong to a living writer or do not parse completely must stay. With 4321 as the
  // dead id, `04321-0` has a leading zero, `4321-` an empty counter and `4321-1x` a stray letter.
  const std::string kept[] = {
      prefix + std::to_string(::getppid()) + "-0",  // a live process's
      prefix + std::to_string(::getpid()) + "-0",   // this process's own
      prefix + "0" + dead + "-0",                   // not a process id
      prefix + dead + "-01",
      prefix + dead + "-",
      prefix + dead + "-1x",
      prefix + dead + ".tmp",
      ".ostrivel-" + dead + "-0.tmp",
  };
  for (const std::string& name : removed) dir_.write("src/" + name, "left");
  for (const std::string& name : kept) dir_.write("src/" + name, "left");

  // The later run fixes another folder's file; the checked files' folders are cleaned all the
  // same.
  const std::vector<Violation> violations = {violation_in("b.ts", fix(0, 3, "let"))};
  auto summary = apply_fixes(violations, dir_.path(), digests_);
  ASSERT_TRUE(summary) << summary.error().message();
  // Removed temporary files do not enter the summary; it counts just the one fix in `b.ts`.
  EXPECT_EQ(*summary, (FixSummary{1, 1, 0}));
  EXPECT_FALSE(fs::exists(src / left[0]));
  for (const std::string& name : removed) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(src / name));
  }
  for (const std::string& name : kept) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(src / name));
  }
  EXPECT_EQ(content("src/a.ts"), "var a\n");
}

TEST(FileIoTest, AFailedReplaceLeavesNoTemporaryFile) {
  TempDir dir;
  dir.write("a.ts", "var a\n");
  // The write fails: the file size limit is reached.
  const int status = replace_in_child_with_tiny_file_limit(dir.path() / "a.ts", "let a = 1\n",
                                                           /*survive=*/true);
  // With the signal ignored, the write beyond 4 bytes returns an error, so the child exits by
  // itself with status 1 rather than being killed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The rename fails: a folder that is not empty cannot be replaced.
  dir.write("folder/inside", "x");
  auto replaced = replace_file(dir.path() / "folder", "text\n");
  ASSERT_FALSE(replaced);
  // `rename` gives EISDIR when a regular file is moved onto a folder, so this error comes after
  // the temporary file was written and tests its removal at that later step.
  EXPECT_EQ(replaced.error(), EISDIR);
  // Both replaced paths lie directly in this folder, where their temporary files are made, so one
  // listing covers both failures.
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(ostrivel::testing::read_file(dir.path() / "a.ts"), "var a\n");
}

TEST(FileIoTest, ReplaceFileReplacesALinkAndNotItsTarget) {
  TempDir dir;
  dir.write("outside", "kept\n");
  fs::create_symlink(dir.path() / "outside", dir.path() / "link");
  // `rename` acts on the link's own name and does not follow it, so the new file takes the link's
  // place and `outside` keeps its bytes.
  ASSERT_TRUE(replace_file(dir.path() / "link", "new\n"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(ostrivel::testing::read_file(dir.path() / "link"), "new\n");
  EXPECT_EQ(ostrivel::testing::read_file(dir.path() / "outside"), "kept\n");

  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  auto created = create_new_file(dir.path() / "dangling", "x");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), EEXIST);
  // Creation through the dangling link would have made `missing`; its absence shows that the
  // refusal came before anything was written.
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace ostrivel::core
