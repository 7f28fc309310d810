/*
 * Exercises the mark file through its public calls in a temporary directory: which keys survive,
 * that names are kept apart, and that altered bytes hide the marks.
 */
#include "cache/mark_file.h"

#include <gtest/gtest.h>

#include <string>

#include "cache/testing_key.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cache {
namespace {

using testing::key_of;

TEST(MarkFile, KeepsTheMostRecentKeysAndReadsAnyDefectAsNoMark) {
  ostrivel::testing::TempDir dir;
  EXPECT_FALSE(has_mark(dir.path(), "marks", key_of(1)));
  for (uint8_t i = 1; i <= 10; ++i) add_mark(dir.path(), "marks", key_of(i));
  // Keys 1 to 10 leave 10 down to 3 in the file; adding 3 again moves it to the front, so 4
  // becomes the oldest and 2 stays gone.
  add_mark(dir.path(), "marks", key_of(3));
  EXPECT_TRUE(has_mark(dir.path(), "marks", key_of(3)));
  EXPECT_TRUE(has_mark(dir.path(), "marks", key_of(10)));
  EXPECT_TRUE(has_mark(dir.path(), "marks", key_of(4)));
  EXPECT_FALSE(has_mark(dir.path(), "marks", key_of(2)));
  EXPECT_FALSE(has_mark(dir.path(), "other", key_of(3)));

  const std::string image = ostrivel::testing::read_file(dir.path() / ".ostrivel/marks");
  // Byte 0 is in the magic, byte 8 is the count, byte 20 is among the keys and the last is in the
  // digest.
  for (size_t at : {size_t{0}, size_t{8}, size_t{20}, image.size() - 1}) {
    SCOPED_TRACE(at);
    std::string damaged = image;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    dir.write(".ostrivel/marks", damaged);
    EXPECT_FALSE(has_mark(dir.path(), "marks", key_of(3)));
  }
  dir.write(".ostrivel/marks", image.substr(0, image.size() - 1));
  EXPECT_FALSE(has_mark(dir.path(), "marks", key_of(3)));
  // With the intact bytes back the mark is found again, so the damage alone caused the refusals.
  dir.write(".ostrivel/marks", image);
  EXPECT_TRUE(has_mark(dir.path(), "marks", key_of(3)));
}

}  // namespace
}  // namespace ostrivel::cache
