/*
 * Pins the exact bytes behind both digests by writing the expected stream by hand and hashing it
 * with BLAKE3 directly, so a changed label, order or separator fails here. One test also hands the
 * stream to the `b3sum` command, which must be installed. The last one checks that a resolved
 * config carries the same digests the two functions compute.
 */
#include "config/digest.h"

#include <blake3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/resolve.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::config {
namespace {

using namespace std::string_literals;

// Hashes the stream in one update; BLAKE3 gives the same result however the input is split, so
// this compares with the piecewise feeding in the code under test.
Digest blake3_of(std::string_view bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  Digest out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

// Two digits per byte, padded, so 32 bytes give 64 characters.
std::string hex(const Digest& d) {
  std::string out;
  for (uint8_t b : d) out += fmt::format("{:02x}", b);
  return out;
}

// Sixteen little-endian bytes of a 64-bit number.
std::string u128(uint64_t v) {
  std::string out(16, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

core::RuleId id(std::string ns, std::string name) { return {std::move(ns), std::move(name)}; }

TEST(DigestTest, RulesetDigestFeedsNamesAndTextsInPathOrder) {
  // With no modules the label alone is hashed.
  EXPECT_EQ(ruleset_digest({}), blake3_of("ostrivel-ruleset-v1"));
  // Plain byte order would put "a-b/c" first, as '-' (0x2D) sorts before '/' (0x2F).
  ModuleSources sources = {{"a-b/c", "two"}, {"a/z", "one"}, {"a\xff", "three"}};
  EXPECT_EQ(sources.begin()->first, "a/z");  // the map orders by path components
  // The `s` suffix keeps the embedded zero bytes; without it the text would end at the first one.
  EXPECT_EQ(ruleset_digest(sources), blake3_of("ostrivel-ruleset-v1"s + "a/z\0one\0"s +
                                               "a-b/c\0two\0"s + "a\xEF\xBF\xBD\0three\0"s));
}

TEST(DigestTest, ConfigDigestFeedsSortedPatternsSeverityMapAndLimits) {
  const std::map<core::RuleId, core::Severity> severity = {{id("a-b", "x"), core::Severity::Off},
                                                           {id("a", "x"), core::Severity::Warn}};
  const std::vector<std::string> include = {"src/**", "lib/**", "src/**"};
  const std::string expected = "ostrivel-config-v1"s + "include" + "lib/**\0src/**\0src/**\0"s +
                               "exclude" + "severity" + "a/x\0warn\0a-b/x\0off\0"s + "limits" +
                               u128(0) + u128(15000) + u128(67108864);
  // The expected stream spells the memory limit out as 67108864 (64 MiB), so a changed
  // kMemoryLimit fails here too.
  EXPECT_EQ(config_digest(include, {}, severity, Millis(0), Millis(15000), kMemoryLimit),
            blake3_of(expected));

  // Empty lists still feed their labels, which then run together without a separator.
  const std::string empty =
      "ostrivel-config-v1includeexcludeseveritylimits"s + u128(1000) + u128(15000) + u128(67108864);
  EXPECT_EQ(config_digest({}, {}, {}, kDefaultRuleTimeout, kDefaultGlobalTimeout, kMemoryLimit),
            blake3_of(empty));

  // The oracle agrees on the same bytes.
  testing::TempDir dir;
  const auto file = dir.write("stream", expected);
  std::FILE* pipe = ::popen(("b3sum --no-names " + file.string()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  ::pclose(pipe);
  // Compares the 64 hex digits and drops the newline that fgets keeps.
  EXPECT_EQ(std::string(line, 64), hex(blake3_of(expected)));
}

TEST(DigestTest, ResolvedConfigCarriesBothDigests) {
  auto raw = read_raw_config(
      R"({"include":["src/**","lib/**"],"severity":{"local/x":"warn"},"timeouts":{"rule":1000}})");
  // Both layers must hold a value before `**raw` below may be used.
  ASSERT_TRUE(raw && *raw);
  const ModuleSources sources = {{"/r/ostrivel.config.ts", "export default {};"}};
  auto config = resolve_config(sources, **raw, "c.ts");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->ruleset_digest, ruleset_digest(sources));
  EXPECT_EQ(config->config_digest, config_digest(std::vector<std::string>{"lib/**", "src/**"}, {},
                                                 {{id("local", "x"), core::Severity::Warn}},
                                                 Millis(1000), Millis(15000), kMemoryLimit));
}

}  // namespace
}  // namespace ostrivel::config
