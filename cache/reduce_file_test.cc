/*
 * Tests the reduce file at two levels: the codec in memory, with round trips and damaged images,
 * and the stored file in temporary directories. The last test runs one sequence of steps twice,
 * with a memo and without, and compares both with a simple list that predicts what the file should
 * hold.
 */
#include "cache/reduce_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cache/file.h"
#include "cache/testing_key.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cache {
namespace {

namespace fs = std::filesystem;
using testing::key_of;

// Covers the edges of the format: a message with text, a missing one and an empty one, a rule
// without reports, an empty file name and the largest 32-bit column.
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
  // Writes 1 to 6 leave 6, 5, 4, 3. Storing 4 again replaces its phase and moves it to the front,
  // giving 4, 6, 5, 3, so 3 survives and 2 does not.
  write_reduce_entry(dir.path(), key_of(4), kPhase);
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(4)), kPhase);
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(6)), (ReducePhase{{{"f", "m", 6, 6}}}));
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(3)), (ReducePhase{{{"f", "m", 3, 3}}}));
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(2)), std::nullopt);
  EXPECT_EQ(read_reduce_entry(dir.path(), key_of(9)), std::nullopt);
}

TEST(ReduceFile, AnyDefectReadsAsNoEntry) {
  const std::vector<uint8_t> image = encode_reduce_file({{key_of(7), kPhase}});
  // Every proper prefix, the empty one included, must be refused.
  for (size_t size = 0; size < image.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(decode_reduce_file(std::span(image).first(size)).empty());
  }
  // Byte 0 is in the magic and byte 9 in the entry count, which takes bytes 8 to 11; the last is
  // in the digest.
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

// A process that keeps what it read and wrote finds, step after step, what reading afresh
// finds, and writes the same bytes: through its own writes (a phase the format cannot hold
// among them), and the file rewritten, damaged or removed behind its back. Both write the
// image of the entries as the file's rule keeps them (the new one first, then the others, at
// most four), encoded whole.
TEST(ReduceFile, AMemoReadsAndWritesAsPlainReadsDo) {
  ostrivel::testing::TempDir remembering;
  ostrivel::testing::TempDir plain;
  ReduceReadMemo memo;
  std::vector<std::pair<CacheKey, ReducePhase>> model;
  // True while the file's bytes come from a write. Bytes put there by a replacement may be
  // damaged, so they need not equal the encoded model.
  bool wrote = false;
  const fs::path file = fs::path(kStateDirName) / kReduceFileName;
  using Step = std::function<void(const fs::path& root, ReduceReadMemo* memo)>;
  auto write = [&](uint8_t key, ReducePhase phase) -> Step {
    return [=, &model, &wrote](const fs::path& root, ReduceReadMemo* m) {
      write_reduce_entry(root, key_of(key), phase, m);
      wrote = true;
      // Each step runs once per directory, but the model must advance only once; the run with the
      // memo does it.
      if (m == nullptr) return;
      std::erase_if(model, [&](const auto& entry) { return entry.first == key_of(key); });
      model.insert(model.begin(), {key_of(key), phase});
      if (model.size() > kReduceEntries) model.resize(kReduceEntries);
      // The round trip drops a phase that the format cannot hold, as the file does.
      model = decode_reduce_file(encode_reduce_file(model));
    };
  };
  auto replace = [&](std::string bytes) -> Step {
    return [=, &model, &wrote](const fs::path& root, ReduceReadMemo*) {
      wrote = false;
      // Writes in place, and the stream creates no directory, so a write step has to come earlier
      // in the sequence.
      std::ofstream(root / file, std::ios::binary | std::ios::trunc) << bytes;
      model = decode_reduce_file(
          std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    };
  };
  const std::vector<uint8_t> other = encode_reduce_file({{key_of(5), kPhase}, {key_of(1), {}}});
  std::string damaged(other.begin(), other.end());
  damaged[damaged.size() / 2] ^= 0x20;
  // Keys in the file after each step, the most recent first: 1; 2, 1; 1, 2; still 1, 2, as the
  // phase of 3 is refused; 5, 1; 6, 5, 1; none; 7; none; then 2, 3, 4 and 8 end as 8, 4, 3, 2.
  const std::vector<Step> steps = {
      write(1, kPhase),
      write(2, {{{"f", "m", 2, 2}}}),
      write(1, {}),
      write(3, {{{"\xff", std::nullopt, 1, 1}}}),
      replace(std::string(other.begin(), other.end())),
      write(6, kPhase),
      replace(damaged),
      write(7, kPhase),
      [&](const fs::path& root, ReduceReadMemo*) {
        fs::remove(root / file);
        model.clear();
        wrote = false;
      },
      write(2, kPhase),
      write(3, kPhase),
      write(4, kPhase),
      write(8, kPhase),
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i](remembering.path(), &memo);
    steps[i](plain.path(), nullptr);
    // Looks up every key the steps use, and 9, which is never stored. These reads also update the
    // memo that the next step starts from.
    for (uint8_t key = 1; key <= 9; ++key) {
      SCOPED_TRACE(static_cast<int>(key));
      std::optional<ReducePhase> expected;
      for (const auto& [stored, phase] : model) {
        if (stored == key_of(key)) {
          expected = phase;
          break;
        }
      }
      EXPECT_EQ(read_reduce_entry(remembering.path(), key_of(key), &memo), expected);
      EXPECT_EQ(read_reduce_entry(plain.path(), key_of(key)), expected);
    }
    EXPECT_EQ(fs::exists(remembering.path() / file), fs::exists(plain.path() / file));
    if (fs::exists(plain.path() / file)) {
      const std::string bytes = ostrivel::testing::read_file(plain.path() / file);
      EXPECT_EQ(ostrivel::testing::read_file(remembering.path() / file), bytes);
      // Ties the bytes to a whole encoding of the model, so copied entries must equal freshly
      // encoded ones.
      if (wrote) {
        const std::vector<uint8_t> image = encode_reduce_file(model);
        EXPECT_EQ(bytes, std::string(image.begin(), image.end()));
      }
    }
  }
}

}  // namespace
}  // namespace ostrivel::cache
