#include "cache/lookup.h"

#include <blake3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/testing/temp_dir.h"

namespace ostrivel::cache {
namespace {

namespace fs = std::filesystem;

core::Digest blake3_of(std::string_view bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  core::Digest out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

class CacheLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("proj/a.txt", "hello");
    dir_.write("proj/sub/b.txt", "b");
    dir_.write("secret", "hello");
    fs::create_symlink("a.txt", root() / "in-link");
    fs::create_symlink("../secret", root() / "out-link");
    fs::create_directory_symlink("proj", dir_.path() / "proj-link");
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
  }
  fs::path root() const { return dir_.path() / "proj"; }

  ostrivel::testing::TempDir dir_;
};

TEST_F(CacheLookup, DependencyValidation) {
  const core::Digest hello = blake3_of("hello");
  const core::Digest zero{};
  const std::string absolute = (dir_.path() / "secret").string();
  struct Case {
    std::string path;
    std::optional<core::Digest> digest;
    bool unchanged;
  };
  const Case cases[] = {
      {"a.txt", hello, true},
      {"a.txt", blake3_of("hell0"), false},
      {"a.txt", std::nullopt, false},  // it was missing and now exists
      {"a.txt", zero, false},          // it was read as not UTF-8
      {"missing.txt", std::nullopt, true},
      {"missing.txt", hello, false},  // it was read and is now gone
      {"sub/b.txt", blake3_of("b"), true},
      {"in-link", hello, true},
      // Below: never recorded by rule file access; a crafted cache must not read through them.
      {"out-link", hello, false},
      {"../secret", hello, false},
      {"sub/../a.txt", hello, false},
      {absolute, hello, false},
      {"fifo", hello, false},
      // What is not a regular file reads as missing, as rule file access records it; a FIFO is
      // never opened for reading.
      {"fifo", std::nullopt, true},
      {"sub", std::nullopt, true},
      {"sub", hello, false},
      {"", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dependency_unchanged(root(), {c.path, c.digest}), c.unchanged);
  }
  // A root reached through a link is confined as its canonical form.
  EXPECT_TRUE(dependency_unchanged(dir_.path() / "proj-link", {"a.txt", hello}));
  EXPECT_FALSE(dependency_unchanged(dir_.path() / "proj-link", {"out-link", hello}));
}

// The lookup decodes only what it needs: the hit's entry but for its facts, which stay as the
// stored section (decoded later, by the reduce phase, to what the entry held).
TEST_F(CacheLookup, FirstCandidateWithUnchangedDependenciesHits) {
  CacheKey dated, plain, absent, damaged;
  dated.fill(1);
  plain.fill(2);
  absent.fill(3);
  damaged.fill(4);
  CacheEntry stale;
  stale.dependencies = {{"a.txt", blake3_of("old")}};
  CacheEntry fresh;
  fresh.dependencies = {{"a.txt", blake3_of("hello")}, {"missing.txt", std::nullopt}};
  fresh.used_suppressions = {0};
  fresh.suppressions = {{{{"local", "a"}}, "why", 1, 1, std::nullopt, false}};
  fresh.facts = {{{"local", "a"}, "a.txt", "k", R"({"n":1})", 0}};
  const std::vector<uint8_t> stale_bytes = *encode_entry(stale);
  const std::vector<uint8_t> fresh_bytes = *encode_entry(fresh);
  const std::vector<uint8_t> empty_bytes = *encode_entry(CacheEntry{});
  const std::vector<uint8_t> cut(fresh_bytes.begin(), fresh_bytes.end() - 1);
  const StoredPayloads stored = {{dated, {stale_bytes, true, {}}},
                                 {plain, {fresh_bytes, true, {}}},
                                 {damaged, {cut, true, {}}}};

  struct Case {
    const char* name;
    std::vector<CacheKey> candidates;
    std::optional<CacheKey> hit;
  };
  const Case cases[] = {
      {"past an absent key and a stale entry", {absent, dated, plain}, plain},
      {"past a payload that does not decode", {damaged, plain}, plain},
      {"only a stale entry", {absent, dated}, std::nullopt},
      {"no candidate", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CacheHit> hit = lookup_stored(stored, c.candidates, root());
    ASSERT_EQ(hit.has_value(), c.hit.has_value());
    if (!hit) continue;
    EXPECT_EQ(hit->key, *c.hit);
    CacheEntry but_facts = fresh;
    but_facts.facts.clear();
    EXPECT_EQ(hit->entry, but_facts);
    std::vector<core::StoredFact> facts;
    ASSERT_TRUE(decode_facts(hit->facts, facts));
    EXPECT_EQ(facts, fresh.facts);
  }
  EXPECT_FALSE(lookup_stored({}, {{plain}}, root()).has_value());

  // An entry without dependencies always qualifies, so the first candidate wins.
  const StoredPayloads no_dependencies = {{dated, {empty_bytes, true, {}}},
                                          {plain, {fresh_bytes, true, {}}}};
  const std::optional<CacheHit> first = lookup_stored(no_dependencies, {{dated, plain}}, root());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->key, dated);
  EXPECT_EQ(first->entry, CacheEntry{});
}

}  // namespace
}  // namespace ostrivel::cache
