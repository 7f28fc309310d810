#include "cache/reduce_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cache/testing_key.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cache {
namespace {

using testing::key_of;

const ReducePhase kPhase = {
    {{"src/a.ts", "cycle a -> b -> a", 3, 1}, {"./b.ts", std::nullopt, 0, 4294967295u}},
    {},
    {{"", "", 1, 1}},
};

TEST(ReduceFile, RoundTripsMostRecentFirstAndKeepsAtMostFour) {
  std::vector<std::pair<CacheKey, ReducePhase>> entries = {{key_of(1), kPhase}, {key_of(2), {}}};
  EXPECT_EQ(decode_reduce_file(encode_reduce_file(entries)), entries);

  ostrivel::testing::TempDir dir;
  for (uint8_t i = 1; i <= 6; ++i) write_reduce_entry(dir.path(), key_of(i), {{{"f", "m", i, i}}});
  write_reduce_entry(dir.path(), key_of(4), kPhase);
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(4)), kPhase);
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(6)), (ReducePhase{{{"f", "m", 6, 6}}}));
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(3)), (ReducePhase{{{"f", "m", 3, 3}}}));
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(2)), std::nullopt);
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(9)), std::nullopt);
}

TEST(ReduceFile, AnyDefectReadsAsNoEntry) {
  const std::vector<uint8_t> image = encode_reduce_file({{key_of(7), kPhase}});
  for (size_t size = 0; size < image.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(decode_reduce_file(std::span(image).first(size)).empty());
  }
  for (size_t at : {size_t{0}, size_t{9}, size_t{20}, image.size() / 2, image.size() - 1}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> flipped = image;
    flipped[at] ^= 0x10;
    EXPECT_TRUE(decode_reduce_file(flipped).empty());
  }
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  EXPECT_TRUE(decode_reduce_file(longer).empty());
  // A record the format cannot hold (a file that is not UTF-8) leaves its entry out.
  EXPECT_TRUE(
      decode_reduce_file(encode_reduce_file({{key_of(1), {{{"\xff", {}, 1, 1}}}}})).empty());
}

}  // namespace
}  // namespace ostrivel::cache
