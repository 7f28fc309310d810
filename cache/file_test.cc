#include "cache/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "cache/format.h"
#include "cache/testing_cache.h"
#include "tests/testing/dead_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cache {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::dead_process_id;
using ostrivel::testing::read_file;
using testing::decode_stored;
using testing::read_cache_file;
using testing::write_cache_file;

CacheMap sample_map() {
  CacheKey key;
  key.fill(5);
  CacheEntry entry;
  entry.dependencies = {{"a.txt", std::nullopt}};
  return {{key, entry}};
}

std::string image_of(const CacheMap& map) {
  const std::vector<uint8_t> bytes = testing::encode_image(map);
  return {bytes.begin(), bytes.end()};
}

class CacheFile : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "proj"; }
  fs::path cache() const { return root() / ".ostrivel" / "cache"; }
  fs::path temp() const {
    return root() / ".ostrivel" / ("cache.tmp" + std::to_string(::getpid()));
  }
  ostrivel::testing::TempDir dir_;
};

TEST_F(CacheFile, WritesAtomicallyAndReadsBack) {
  EXPECT_TRUE(read_cache_file(root()).empty());  // nothing there yet
  write_cache_file(sample_map(), root());
  EXPECT_EQ(read_cache_file(root()), sample_map());
  EXPECT_EQ(read_file(cache()), image_of(sample_map()));
  EXPECT_FALSE(fs::exists(temp()));

  write_cache_file({}, root());  // replaces, never merges
  EXPECT_EQ(read_file(cache()), image_of({}));
}

// Read for a run, a file's entries are checked through the caller's loop and decode to what
// `read_cache_file` gives; written back as stored, it is byte for byte the file it was, and a
// new entry under an old key takes its place.
TEST_F(CacheFile, ContentsReadThroughTheCallersLoopWriteBackUnchanged) {
  CacheMap map = sample_map();
  CacheKey other;
  other.fill(9);
  map[other].facts = {{{"local", "a"}, "src/a.ts", "edge", "{}", 3}};
  write_cache_file(map, root());
  const std::string before = read_file(cache());
  size_t jobs = 0;
  const std::shared_ptr<const CacheFileContents> read =
      read_cache_contents(root(), [&](size_t count, const std::function<void(size_t)>& job) {
        for (size_t i = count; i-- > 0;) job(i);  // any order
        jobs += count;
      });
  const CacheFileContents& contents = *read;
  EXPECT_EQ(jobs, 2u);
  ASSERT_EQ(contents.entries.size(), 2u);
  for (const auto& [key, stored] : contents.entries) {
    EXPECT_TRUE(stored.canonical);
    EXPECT_EQ(decode_stored(stored), map.at(key));
  }
  write_cache_file({}, root(), contents.entries);
  EXPECT_EQ(read_file(cache()), before);

  CacheMap replaced;
  replaced[other].dependencies = {{"b.txt", std::nullopt}};
  write_cache_file(replaced, root(), contents.entries);
  CacheMap expected = map;
  expected[other] = replaced[other];
  EXPECT_EQ(read_file(cache()), image_of(expected));

  fs::resize_file(cache(), fs::file_size(cache()) - 1);
  EXPECT_TRUE(read_cache_contents(root(), [](size_t count, const std::function<void(size_t)>& job) {
                for (size_t i = 0; i < count; ++i) job(i);
              })->entries.empty());
}

// Every entry as read: key, payload bytes, whether canonical.
std::vector<std::tuple<CacheKey, std::vector<uint8_t>, bool>> entries_of(
    const CacheFileContents& contents) {
  std::vector<std::tuple<CacheKey, std::vector<uint8_t>, bool>> out;
  for (const auto& [key, stored] : contents.entries) {
    out.emplace_back(key, std::vector<uint8_t>(stored.bytes.begin(), stored.bytes.end()),
                     stored.canonical);
  }
  return out;
}

// A memo of earlier reads gives what a plain read gives, image after image: the same image
// again, entries kept, changed, added and dropped, a damaged entry (no entry at all), an entry
// that is not canonical, and an image that the memo saw before it saw the last one.
TEST_F(CacheFile, AMemoOfEarlierReadsReadsAsAPlainRead) {
  auto key = [](uint8_t fill) {
    CacheKey k;
    k.fill(fill);
    return k;
  };
  CacheEntry dependent;
  dependent.dependencies = {{"a.txt", std::nullopt}};
  CacheEntry uncanonical;
  uncanonical.violations.push_back(core::Violation{});
  uncanonical.violations.back().rule_id = core::RuleId{"local", "r"};
  uncanonical.violations.back().location.file = "./src\\a.ts";
  CacheEntry facts;
  facts.facts = {{{"local", "a"}, "src/a.ts", "edge", "{\"to\":1}", 0}};
  const EncodedPayloads first = {{key(1), *encode_entry(dependent)},
                                 {key(2), *encode_entry(uncanonical)}};
  const EncodedPayloads second = {{key(1), *encode_entry(dependent)},
                                  {key(2), *encode_entry(facts)},
                                  {key(3), *encode_entry(uncanonical)}};
  EncodedPayloads damaged = second;
  damaged[key(4)] = {1, 2, 3};
  const std::vector<const EncodedPayloads*> images = {&first,  &first, &second,  &damaged,
                                                      &second, &first, &damaged, &first};
  CacheReadMemo memo;
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    write_cache_entries(*images[i], {}, root());
    const std::shared_ptr<const CacheFileContents> last = memo.last;
    const auto remembered = read_cache_contents(root(), testing::in_turn, &memo);
    const auto plain = read_cache_contents(root(), testing::in_turn);
    EXPECT_EQ(entries_of(*remembered), entries_of(*plain));
    EXPECT_EQ(remembered->entries.empty(), images[i] == &damaged);
    // The same image as the last read is the last read's contents; a damaged one is forgotten.
    if (i > 0 && images[i] == images[i - 1]) {
      EXPECT_EQ(remembered, last);
    }
    EXPECT_EQ(memo.last, remembered->entries.empty() ? last : remembered);
    // Each entry of a remembered read carries the digest of its own facts and where they lie in
    // its own bytes (a key whose payload changed too), a plain read neither.
    for (const auto& [k, payload] : remembered->entries) {
      const std::span<const uint8_t> section = facts_section(payload.bytes);
      EXPECT_EQ(payload.facts_digest, facts_section_digest(section));
      EXPECT_EQ(payload.facts.data(), section.data());
      EXPECT_EQ(payload.facts.size(), section.size());
      EXPECT_EQ(plain->entries.at(k).facts_digest, std::nullopt);
      EXPECT_TRUE(plain->entries.at(k).facts.empty());
    }
  }
  const auto found = read_cache_contents(root(), testing::in_turn, &memo);
  EXPECT_FALSE(found->entries.at(key(2)).canonical);
  EXPECT_TRUE(found->entries.at(key(1)).canonical);
}

TEST_F(CacheFile, ReaderTakesOnlyARegularFileAndFollowsLinks) {
  dir_.write("elsewhere", image_of(sample_map()));
  fs::create_directories(root() / ".ostrivel");
  fs::create_symlink(dir_.path() / "elsewhere", cache());
  EXPECT_EQ(read_cache_file(root()), sample_map());
  fs::remove(cache());
  ASSERT_EQ(::mkfifo(cache().c_str(), 0600), 0);
  EXPECT_TRUE(read_cache_file(root()).empty());  // and does not wait for a writer
  fs::remove(cache());
  fs::create_directory(cache());
  EXPECT_TRUE(read_cache_file(root()).empty());
}

TEST_F(CacheFile, PlantedLinksAtTheTemporaryNameAreNeverWrittenThrough) {
  const fs::path victim = dir_.write("victim", "keep me");
  fs::create_directories(root() / ".ostrivel");

  fs::create_symlink(victim, temp());
  write_cache_file(sample_map(), root());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_cache_file(root()), sample_map());
  EXPECT_FALSE(fs::is_symlink(temp()));

  fs::remove(cache());
  fs::create_hard_link(victim, temp());
  write_cache_file(sample_map(), root());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(fs::hard_link_count(victim), 1u);
  EXPECT_EQ(read_cache_file(root()), sample_map());

  // A link at the cache name itself is replaced, not followed.
  fs::remove(cache());
  fs::create_symlink(victim, cache());
  write_cache_file(sample_map(), root());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(cache()));
}

TEST_F(CacheFile, WritesOnlyIntoARealDirectory) {
  dir_.write("proj/.ostrivel", "a file, not a folder");
  write_cache_file(sample_map(), root());
  EXPECT_EQ(read_file(root() / ".ostrivel"), "a file, not a folder");

  fs::remove(root() / ".ostrivel");
  fs::create_directory(dir_.path() / "outside");
  fs::create_directory_symlink(dir_.path() / "outside", root() / ".ostrivel");
  write_cache_file(sample_map(), root());
  EXPECT_TRUE(fs::is_empty(dir_.path() / "outside"));
}

TEST_F(CacheFile, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
  write_cache_file(sample_map(), root());
  fs::create_directory(temp());  // the temporary name cannot be created
  write_cache_file({}, root());
  EXPECT_EQ(read_cache_file(root()), sample_map());
  fs::remove(temp());

  fs::remove(cache());
  fs::create_directory(cache());  // the rename cannot replace a folder
  write_cache_file(sample_map(), root());
  EXPECT_TRUE(fs::is_directory(cache()));
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(CacheFile, TemporaryFilesOfDeadWritersAreRemoved) {
  const pid_t dead = dead_process_id();
  ASSERT_GT(dead, 0);
  const fs::path folder = root() / ".ostrivel";
  const std::string names[] = {
      "cache.tmp" + std::to_string(dead),         // removed
      "cache.tmp" + std::to_string(::getppid()),  // a live writer: kept
      "cache.tmp0" + std::to_string(dead),        // not a process id: kept
      "cache.tmp" + std::to_string(dead) + "x",  "cache.tmp", "cache.old",
  };
  for (const std::string& name : names) dir_.write("proj/.ostrivel/" + name, "left");
  write_cache_file(sample_map(), root());
  EXPECT_EQ(read_cache_file(root()), sample_map());
  EXPECT_FALSE(fs::exists(folder / names[0]));
  for (size_t i = 1; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(fs::exists(folder / names[i]));
  }
}

// A run that finds every entry unchanged writes no state file, so the temporary files that
// writers killed before their rename left would stay for good: reading the cache for a run
// removes those of every state file whose writer is gone, and only those.
TEST_F(CacheFile, ReadingForARunRemovesTheDeadWritersTemporaryFilesOfEveryStateFile) {
  const pid_t dead = dead_process_id();
  ASSERT_GT(dead, 0);
  write_cache_file(sample_map(), root());
  const std::string image = read_file(cache());
  const fs::path folder = root() / ".ostrivel";
  const std::string dead_id = std::to_string(dead);
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"cache.tmp" + dead_id, true},
      {"reduce.tmp" + dead_id, true},
      {"queries.tmp" + dead_id, true},
      {"cache.tmp" + std::to_string(::getppid()), false},  // a live writer's
      {"cache.tmp0" + dead_id, false},
      {"cache.tmp" + dead_id + "x", false},
      {"other.tmp" + dead_id, false},
      {"cache.tmp", false},
  };
  for (const Case& c : cases) dir_.write("proj/.ostrivel/" + c.name, "left");
  EXPECT_EQ(read_cache_file(root()), sample_map());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(folder / c.name), !c.removed);
  }
  EXPECT_EQ(read_file(cache()), image);

  // Never through a link: the folder it leads to is read, not tidied.
  const fs::path outside = dir_.path() / "outside";
  fs::rename(folder, outside);
  fs::create_directory_symlink(outside, folder);
  dir_.write("outside/cache.tmp" + dead_id, "left");
  EXPECT_EQ(read_cache_file(root()), sample_map());
  EXPECT_TRUE(fs::exists(outside / ("cache.tmp" + dead_id)));
}

TEST_F(CacheFile, EachStateFileRemovesItsOwnDeadTemporaryFiles) {
  const pid_t dead = dead_process_id();
  ASSERT_GT(dead, 0);
  const fs::path folder = root() / ".ostrivel";
  const std::string reduce_temp = "reduce.tmp" + std::to_string(dead);
  const std::string cache_temp = "cache.tmp" + std::to_string(dead);
  dir_.write("proj/.ostrivel/" + reduce_temp, "left");
  dir_.write("proj/.ostrivel/" + cache_temp, "left");
  write_state_file(root(), "reduce", {1, 2, 3});
  EXPECT_FALSE(fs::exists(folder / reduce_temp));
  EXPECT_TRUE(fs::exists(folder / cache_temp));
  EXPECT_EQ(read_state_file(root(), "reduce"), std::string("\x01\x02\x03"));
}

TEST_F(CacheFile, ReadOnlyFolderIsSilentlyLeftAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  write_cache_file(sample_map(), root());
  fs::permissions(root() / ".ostrivel", fs::perms::owner_read | fs::perms::owner_exec);
  write_cache_file({}, root());
  fs::permissions(root() / ".ostrivel", fs::perms::owner_all);
  EXPECT_EQ(read_cache_file(root()), sample_map());
  EXPECT_FALSE(fs::exists(temp()));
}

}  // namespace
}  // namespace ostrivel::cache
