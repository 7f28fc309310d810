#include "core/fix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
  const std::string accented = "a\xc3\xa9z";  // "aéz": é is bytes 1 and 2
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
    EXPECT_EQ(apply_plan(c.text, plan.accepted), c.expected);
  }
}

Violation violation_in(const std::string& file, std::optional<Fix> with) {
  Violation v;
  v.rule_id = RuleId{"local", "r"};
  v.location = Location{file, Position{1, 1}};
  v.fix = std::move(with);
  return v;
}

class ApplyFixesTest : public ::testing::Test {
 protected:
  // Writes `text` to `file` and records it as checked.
  void checked_file(const std::string& file, const std::string& text) {
    dir_.write(file, text);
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
  EXPECT_EQ(*summary, (FixSummary{3, 2, 1}));
  EXPECT_EQ(content("a.ts"), "let a\nlet a2\n");
  EXPECT_EQ(content("b.ts"), "let b\n");
  EXPECT_EQ(content("c.ts"), "var c\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir_.path() / "b.ts").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Only the rewritten files are left: no temporary file stays behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST_F(ApplyFixesTest, PassesOverFilesThatAreNotTheCheckedText) {
  checked_file("not-utf8.ts", "var \xff\n");
  checked_file("edited.ts", "var x\n");
  dir_.write("edited.ts", "// saved by an editor since\nvar x\n");
  dir_.write("unrecorded.ts", "var y\n");
  checked_file("gone.ts", "var z\n");
  fs::remove(dir_.path() / "gone.ts");
  checked_file("target.ts", "var t\n");
  fs::create_symlink("target.ts", dir_.path() / "link.ts");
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
  EXPECT_EQ(content("a.ts"), "let a\n");
  EXPECT_EQ(content("b.ts"), "var b\n");
}

TEST(FileIoTest, ReplaceFileReplacesALinkAndNotItsTarget) {
  TempDir dir;
  dir.write("outside", "kept\n");
  fs::create_symlink(dir.path() / "outside", dir.path() / "link");
  ASSERT_TRUE(replace_file(dir.path() / "link", "new\n"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(ostrivel::testing::read_file(dir.path() / "link"), "new\n");
  EXPECT_EQ(ostrivel::testing::read_file(dir.path() / "outside"), "kept\n");

  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  auto created = create_new_file(dir.path() / "dangling", "x");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), EEXIST);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace ostrivel::core
