/*
 * Checks when a stored digest may stand in for reading a file again, starting from the status of
 * real files in a temporary folder. The first test covers how a root and a project path are joined
 * before the status is taken. The second edits copies of one real status in memory and looks them
 * up through `FileStamps::find`, so it needs no waiting for a file to settle.
 */
#include "engine/file_stamps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/testing/temp_dir.h"

namespace ostrivel::engine {
namespace {

// A root and a project path name the file their `std::filesystem::path` join names.
TEST(FileStamps, AStampByRootAndPathIsTheStampOfTheJoinedPath) {
  ostrivel::testing::TempDir dir;
  dir.write("src/a.ts", "x");
  const std::string root = dir.path().native();
  const std::string absolute = (dir.path() / "src/a.ts").native();
  struct Case {
    std::string root;
    std::string path;
  };
  // A root with and without a trailing slash must reach the same file, and an absolute path must
  // win over its root, even one that does not exist or is empty.
  const Case cases[] = {
      {root, "src/a.ts"}, {root + "/", "src/a.ts"}, {"/nowhere", absolute}, {"", absolute}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " " + c.path);
    const std::optional<FileStamp> joined = file_stamp(std::filesystem::path(c.root) / c.path);
    const std::optional<FileStamp> stamp = file_stamp(std::string_view(c.root), c.path);
    ASSERT_TRUE(joined.has_value());
    ASSERT_TRUE(stamp.has_value());
    EXPECT_TRUE(stamp->same_file_as(*joined));
  }
  // A folder yields no stamp, just as a missing file does.
  EXPECT_FALSE(file_stamp(std::string_view(root), "src").has_value());
  EXPECT_FALSE(file_stamp(std::string_view(root), "src/missing.ts").has_value());
}

// A record serves only the status it was taken with, and only once the file had settled then.
TEST(FileStamps, ARecordServesTheSameSettledStatusOnly) {
  ostrivel::testing::TempDir dir;
  dir.write("a.ts", "x");
  const std::optional<FileStamp> now = file_stamp(dir.path() / "a.ts");
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->size, 1u);
  EXPECT_FALSE(file_stamp(dir.path() / "missing.ts").has_value());
  EXPECT_FALSE(file_stamp(dir.path()).has_value());  // not a regular file

  const int64_t second = 1'000'000'000;
  struct Case {
    const char* what;
    void (*change)(FileStamp&);
    bool served;
  };
  // The two "just before" cases sit one nanosecond inside the limit: the last change is
  // 4,999,999,999 ns before the status was taken, where at least 5,000,000,000 is required. Each
  // case moves one of the two times, so both are shown to count.
  const Case cases[] = {
      {"settled and the same", [](FileStamp&) {}, true},
      {"changed just before it was taken",
       [](FileStamp& s) { s.change_ns = s.taken_ns - kSettledNs + 1; }, false},
      {"modified just before it was taken",
       [](FileStamp& s) { s.modify_ns = s.taken_ns - kSettledNs + 1; }, false},
      {"modified in the future", [](FileStamp& s) { s.modify_ns = s.taken_ns + 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileStamp recorded = *now;
    // Ten seconds before the status was taken is twice the settling time, so the unedited record
    // is served.
    recorded.change_ns = recorded.modify_ns = recorded.taken_ns - 10 * second;
    c.change(recorded);
    FileStamps stamps;
    stamps.files["src/a.ts"] = StampedDigest{recorded, {}, false, {}, {}, {}};
    // Copied after the case's edit, so the two statuses agree and a refusal can come from the
    // settling rule alone.
    FileStamp seen = recorded;
    // A later look at an unchanged file has a later `taken_ns`, which must not count as a
    // difference.
    seen.taken_ns += 60 * second;
    EXPECT_EQ(stamps.find("src/a.ts", seen) != nullptr, c.served);
    EXPECT_EQ(stamps.find("src/b.ts", seen), nullptr);
  }
  // Any part of the status that differs: another file, or other bytes.
  FileStamp recorded = *now;
  recorded.change_ns = recorded.modify_ns = recorded.taken_ns - 10 * second;
  FileStamps stamps;
  stamps.files["src/a.ts"] = StampedDigest{recorded, {}, false, {}, {}, {}};
  // The reverse of the cases above: the record stays settled, and one field of the current status
  // is off by one, which alone must refuse it.
  for (uint64_t FileStamp::*part : {&FileStamp::device, &FileStamp::inode, &FileStamp::size}) {
    FileStamp seen = recorded;
    seen.*part += 1;
    EXPECT_EQ(stamps.find("src/a.ts", seen), nullptr);
  }
  for (int64_t FileStamp::*part : {&FileStamp::change_ns, &FileStamp::modify_ns}) {
    FileStamp seen = recorded;
    seen.*part += 1;
    EXPECT_EQ(stamps.find("src/a.ts", seen), nullptr);
  }
}

}  // namespace
}  // namespace ostrivel::engine
