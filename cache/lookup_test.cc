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

  testing::TempDir dir_;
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

TEST_F(CacheLookup, FirstCandidateWithUnchangedDependenciesHits) {
  CacheKey dated, plain, absent;
  dated.fill(1);
  plain.fill(2);
  absent.fill(3);
  CacheEntry stale;
  stale.dependencies = {{"a.txt", blake3_of("old")}};
  CacheEntry fresh;
  fresh.dependencies = {{"a.txt", blake3_of("hello")}, {"missing.txt", std::nullopt}};
  fresh.used_suppressions = {0};
  const CacheMap map = {{dated, stale}, {plain, fresh}};

  const std::optional<CacheHit> hit = lookup_cached(map, {{absent, dated, plain}}, root());
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->key, plain);
  EXPECT_EQ(hit->entry, fresh);
  EXPECT_FALSE(lookup_cached(map, {{absent, dated}}, root()).has_value());
  EXPECT_FALSE(lookup_cached({}, {{plain}}, root()).has_value());

  const CacheMap no_dependencies = {{dated, CacheEntry{}}, {plain, fresh}};
  EXPECT_EQ(lookup_cached(no_dependencies, {{dated, plain}}, root())->key, dated);
}

}  // namespace
}  // namespace ostrivel::cache
