#include "cache/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cache/testing_cache.h"
#include "cache/testing_key.h"
#include "core/digest.h"

namespace ostrivel::cache {
namespace {

// Assembles bytes by hand, independently of the encoder.
struct Bytes {
  std::vector<uint8_t> data;
  Bytes& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& le(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u16(uint16_t v) { return le(v, 2); }
  Bytes& u32(uint32_t v) { return le(v, 4); }
  Bytes& u64(uint64_t v) { return le(v, 8); }
  Bytes& raw(std::string_view s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& str(std::string_view s) { return u32(static_cast<uint32_t>(s.size())).raw(s); }
  Bytes& append(const Bytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
};

Bytes header(uint64_t count) { return Bytes().raw(kCacheMagic).u32(4).u64(count); }

using testing::decode_image;
using testing::encode_image;
using testing::key_of;

Bytes entry_bytes(const CacheKey& key, const Bytes& payload) {
  Bytes b;
  b.data.assign(key.begin(), key.end());
  return b.u64(payload.data.size()).append(payload);
}

Bytes one_entry_file(const Bytes& payload) {
  return header(1).append(entry_bytes(key_of(7), payload));
}

core::RuleId id(std::string ns, std::string name) { return {std::move(ns), std::move(name)}; }

TEST(CacheFormat, EncodesTheDocumentedLayout) {
  CacheEntry entry;
  entry.violations.push_back({id("local", "no-x"),
                              {"src/a.ts", {3, 9}},
                              "msg",
                              "fix it",
                              core::Fix{4, 11, "y", true},
                              core::Severity::Warn});
  entry.violations.push_back({id("ostrivel", "suppression"),
                              {"src/a.ts", {1, 1}},
                              "",
                              "r",
                              std::nullopt,
                              core::Severity::Error});
  entry.facts.push_back({id("local", "f"), "src/a.ts", "k", R"({"kind":"k"})", 2});
  entry.suppressions.push_back(
      {{id("local", "a"), id("local", "b")}, "why", 5, 4, core::CivilDate{2026, 3, 1}, true});
  entry.suppressions.push_back({{id("local", "a")}, "w", 6, 1, std::nullopt, false});
  entry.used_suppressions = {1};
  core::Digest digest;
  digest.fill(0xAB);
  entry.dependencies.push_back({"pkg.json", digest});
  entry.dependencies.push_back({"gone.txt", std::nullopt});
  CacheMap map;
  map[key_of(2)] = entry;
  map[key_of(1)] = CacheEntry{};

  Bytes payload;
  payload.u32(2)
      .str("local/no-x")
      .str("src/a.ts")
      .u32(3)
      .u32(9)
      .str("msg")
      .str("fix it")
      .u8(1)
      .u8(1)
      .u32(4)
      .u32(11)
      .str("y")
      .u8(1)
      .str("ostrivel/suppression")
      .str("src/a.ts")
      .u32(1)
      .u32(1)
      .str("")
      .str("r")
      .u8(2)
      .u8(0);
  payload.u32(1).str("local/f").str("src/a.ts").str("k").str(R"({"kind":"k"})").u32(2);
  payload.u32(2)
      .u8(1)
      .u32(5)
      .u32(4)
      .str("why")
      .u32(2)
      .str("local/a")
      .str("local/b")
      .u8(1)
      .u16(2026)
      .u8(3)
      .u8(1)
      .u8(0)
      .u32(6)
      .u32(1)
      .str("w")
      .u32(1)
      .str("local/a")
      .u8(0);
  payload.u32(1).u32(1);
  payload.u32(2).str("pkg.json").u8(1).raw(std::string(32, '\xAB')).str("gone.txt").u8(0);
  const Bytes empty_payload = Bytes().u32(0).u32(0).u32(0).u32(0).u32(0);
  const Bytes expected = header(2)
                             .append(entry_bytes(key_of(1), empty_payload))
                             .append(entry_bytes(key_of(2), payload));

  EXPECT_EQ(encode_image(map), expected.data);
  EXPECT_EQ(decode_image(expected.data), map);
  EXPECT_EQ(encode_image({}), header(0).data);
}

std::string random_text(std::mt19937& rng, bool path) {
  static const std::vector<std::string> pieces = {"a", "Z", "0", "/", ".", "-", "é", "字", "😀"};
  static const std::vector<std::string> extra = {"\\", std::string(1, '\0'), "\n", "\"", " "};
  const size_t length = rng() % 12;
  std::string out = path ? "p" : "";
  for (size_t i = 0; i < length; ++i) {
    const auto& from = (!path && rng() % 4 == 0) ? extra : pieces;
    out += from[rng() % from.size()];
  }
  return out;
}

CacheMap random_map(std::mt19937& rng, size_t entries) {
  const std::vector<core::RuleId> ids = {id("local", "a"), id("ostrivel", "no-default-export"),
                                         id("team-x", "r2d2")};
  auto pick_id = [&] { return ids[rng() % ids.size()]; };
  auto text = [&] { return random_text(rng, false); };
  auto path = [&] { return random_text(rng, true); };
  CacheMap map;
  for (size_t e = 0; e < entries; ++e) {
    CacheKey key;
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    CacheEntry entry;
    for (size_t i = rng() % 4; i > 0; --i) {
      std::optional<core::Fix> fix;
      if (rng() % 2) fix = core::Fix{rng() % 100, rng(), text(), rng() % 2 == 0};
      entry.violations.push_back({pick_id(),
                                  {path(), {static_cast<uint32_t>(rng()), 7}},
                                  text(),
                                  text(),
                                  fix,
                                  static_cast<core::Severity>(rng() % 3)});
    }
    for (size_t i = rng() % 3; i > 0; --i) {
      entry.facts.push_back({pick_id(), path(), text(), "{\"n\":" + std::to_string(rng()) + "}",
                             static_cast<uint32_t>(rng())});
    }
    for (size_t i = rng() % 3; i > 0; --i) {
      std::optional<core::CivilDate> expires;
      if (rng() % 2) expires = core::CivilDate{static_cast<uint16_t>(rng()), 13, 0};
      entry.suppressions.push_back({{pick_id(), pick_id()},
                                    text(),
                                    static_cast<uint32_t>(rng()),
                                    static_cast<uint32_t>(rng()),
                                    expires,
                                    rng() % 2 == 0});
    }
    for (uint32_t i = 0; i < entry.suppressions.size(); ++i) {
      if (rng() % 2) entry.used_suppressions.push_back(i);
    }
    for (size_t i = rng() % 3; i > 0; --i) {
      std::optional<core::Digest> digest;
      if (rng() % 2) {
        digest.emplace();
        for (auto& b : *digest) b = static_cast<uint8_t>(rng());
      }
      entry.dependencies.push_back({path(), digest});
    }
    map[key] = std::move(entry);
  }
  return map;
}

TEST(CacheFormat, RandomMapsRoundTrip) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const CacheMap map = random_map(rng, rng() % 6);
    EXPECT_EQ(decode_image(encode_image(map)), map);
  }
}

TEST(CacheFormat, EveryTruncationAndByteFlipReadsAsEmptyOrAsAMapThatRoundTrips) {
  std::mt19937 rng(99);
  const std::vector<uint8_t> valid = encode_image(random_map(rng, 4));
  ASSERT_FALSE(decode_image(valid).empty());
  auto check = [](const std::vector<uint8_t>& bytes) {
    const CacheMap map = decode_image(bytes);
    if (!map.empty()) {
      EXPECT_EQ(decode_image(encode_image(map)), map);
    }
  };
  for (size_t length = 0; length < valid.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(decode_image(std::span(valid).first(length)).empty());
  }
  for (size_t at = 0; at < valid.size(); ++at) {
    for (uint8_t mask : {0x01, 0x02, 0x10, 0x80, 0xFF}) {
      SCOPED_TRACE(::testing::Message() << "byte " << at << " ^ " << int{mask});
      std::vector<uint8_t> bytes = valid;
      bytes[at] ^= mask;
      check(bytes);
    }
  }
}

TEST(CacheFormat, DefectsReadAsEmpty) {
  const Bytes empty_lists = Bytes().u32(0).u32(0).u32(0).u32(0).u32(0);
  auto violation_payload = [](uint8_t severity, uint8_t fix_tag, uint8_t safe) {
    Bytes p;
    p.u32(1).str("local/a").str("f").u32(1).u32(1).str("m").str("r").u8(severity).u8(fix_tag);
    if (fix_tag == 1) p.u32(0).u32(1).str("").u8(safe);
    return p.u32(0).u32(0).u32(0).u32(0);
  };
  auto suppression_payload = [](uint8_t file_wide, uint8_t expiry_tag, uint32_t used) {
    Bytes p;
    p.u32(0).u32(0).u32(1).u8(file_wide).u32(1).u32(1).str("why").u32(1).str("local/a");
    p.u8(expiry_tag);
    if (expiry_tag == 1) p.u16(2026).u8(1).u8(2);
    return p.u32(1).u32(used).u32(0);
  };
  auto dependency_payload = [](uint8_t tag) {
    return Bytes().u32(0).u32(0).u32(0).u32(0).u32(1).str("a").u8(tag);
  };
  Bytes bad_magic = one_entry_file(empty_lists);
  bad_magic.data[7] = 0x03;
  Bytes format3 = header(0);
  format3.data[8] = 3;
  Bytes format5 = header(0);
  format5.data[8] = 5;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"magic without 0x04", bad_magic},
      {"format 3", format3},
      {"format 5", format5},
      {"short header", Bytes().raw(kCacheMagic).u32(4).u32(0)},
      {"trailing byte", header(0).u8(0)},
      {"count beyond the data", header(2).append(entry_bytes(key_of(1), empty_lists))},
      {"payload length beyond the file",
       header(1).append(entry_bytes(key_of(1), empty_lists)).u8(0).u8(0)},
      {"leftover payload byte", one_entry_file(Bytes(empty_lists).u8(0))},
      {"huge list count in a short payload", one_entry_file(Bytes().u32(0xFFFFFFFF).u32(0))},
      {"severity 3", one_entry_file(violation_payload(3, 0, 0))},
      {"fix tag 2", one_entry_file(violation_payload(1, 2, 0))},
      {"safe 2", one_entry_file(violation_payload(1, 1, 2))},
      {"file_wide 2", one_entry_file(suppression_payload(2, 0, 0))},
      {"expiry tag 2", one_entry_file(suppression_payload(0, 2, 0))},
      {"used index equal to the suppression count", one_entry_file(suppression_payload(0, 1, 1))},
      {"digest tag 2", one_entry_file(dependency_payload(2))},
      {"digest cut short", one_entry_file(dependency_payload(1))},
      {"invalid UTF-8", one_entry_file(Bytes()
                                           .u32(1)
                                           .str("local/a")
                                           .str("\xC3(")
                                           .u32(1)
                                           .u32(1)
                                           .str("")
                                           .str("")
                                           .u8(0)
                                           .u8(0)
                                           .u32(0)
                                           .u32(0)
                                           .u32(0)
                                           .u32(0))},
      {"unparsable rule id", one_entry_file(Bytes()
                                                .u32(1)
                                                .str("Local/a")
                                                .str("f")
                                                .u32(1)
                                                .u32(1)
                                                .str("")
                                                .str("")
                                                .u8(0)
                                                .u8(0)
                                                .u32(0)
                                                .u32(0)
                                                .u32(0)
                                                .u32(0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(decode_image(c.bytes.data).empty());
  }
  // The same shapes with valid values do read, so each case fails on its own defect.
  EXPECT_EQ(decode_image(header(0).data), CacheMap{});
  EXPECT_EQ(decode_image(one_entry_file(violation_payload(2, 1, 1)).data).size(), 1u);
  EXPECT_EQ(decode_image(one_entry_file(suppression_payload(1, 1, 0)).data).size(), 1u);
  EXPECT_EQ(decode_image(one_entry_file(dependency_payload(0)).data).size(), 1u);
}

TEST(CacheFormat, ReaderNormalisesPathsKeepsTheLaterOfTwoEqualKeysAndAcceptsAnyKeyOrder) {
  Bytes payload;
  payload.u32(1).str("local/a").str(".\\src\\a.ts").u32(1).u32(1).str("").str("").u8(1).u8(0);
  payload.u32(1).str("local/a").str("./b/c.ts").str("k").str("{}").u32(0);
  payload.u32(0).u32(0).u32(1).str("./x\\y.json").u8(0);
  const Bytes later = Bytes().u32(0).u32(0).u32(0).u32(0).u32(1).str("later").u8(0);
  const Bytes file = header(3)
                         .append(entry_bytes(key_of(9), payload))
                         .append(entry_bytes(key_of(1), payload))
                         .append(entry_bytes(key_of(9), later));
  const CacheMap map = decode_image(file.data);
  ASSERT_EQ(map.size(), 2u);
  const CacheEntry& first = map.at(key_of(1));
  EXPECT_EQ(first.violations.at(0).location.file, "src/a.ts");
  EXPECT_EQ(first.violations.at(0).severity, core::Severity::Warn);
  EXPECT_EQ(first.facts.at(0).file, "b/c.ts");
  EXPECT_EQ(first.dependencies.at(0).path, "x/y.json");
  EXPECT_EQ(map.at(key_of(9)).dependencies.at(0).path, "later");
}

// A stored entry is written back by copying its bytes only when they are the bytes the encoder
// would write; checking an entry decides exactly what decoding it does. An entry whose stored
// path is normalised on reading is encoded afresh, so the image written back from what was read
// is the image a fresh encoding gives.
TEST(CacheFormat, StoredEntriesAreCheckedAsDecodedAndCopiedOnlyWhenCanonical) {
  std::mt19937 rng(7);
  const CacheMap map = random_map(rng, 5);
  const std::vector<uint8_t> image = encode_image(map);
  const std::optional<std::vector<StoredEntry>> stored = index_cache(image);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), map.size());
  StoredPayloads payloads;
  for (const StoredEntry& item : *stored) {
    CacheEntry entry;
    bool canonical = false;
    bool checked = false;
    ASSERT_TRUE(decode_entry(item.payload, entry, canonical));
    ASSERT_TRUE(check_entry(item.payload, checked));
    EXPECT_TRUE(canonical && checked);
    EXPECT_EQ(entry, map.at(item.key));
    payloads.emplace(item.key, StoredPayload{item.payload, true, {}});
  }
  EXPECT_EQ(encode_image({}, payloads), image);

  Bytes odd;
  odd.u32(0).u32(0).u32(1).u8(0).u32(1).u32(1).str("").u32(0).u8(0).u32(1).u32(0).u32(1);
  odd.str("./x\\y.json").u8(0);
  CacheEntry entry;
  bool canonical = true;
  ASSERT_TRUE(decode_entry(odd.data, entry, canonical));
  EXPECT_FALSE(canonical);
  bool checked = true;
  ASSERT_TRUE(check_entry(odd.data, checked));
  EXPECT_FALSE(checked);
  EXPECT_EQ(entry.dependencies.at(0).path, "x/y.json");
  const CacheKey key = key_of(3);
  EXPECT_EQ(encode_image({}, {{key, StoredPayload{odd.data, false, {}}}}),
            encode_image({{key, entry}}));

  // Every cut of a payload is refused alike by both, and so is a used index past the list.
  for (size_t length = 0; length < odd.data.size(); ++length) {
    const std::span<const uint8_t> cut = std::span(odd.data).first(length);
    CacheEntry ignored;
    bool c1 = false;
    bool c2 = false;
    EXPECT_EQ(decode_entry(cut, ignored, c1), check_entry(cut, c2)) << length;
  }
  Bytes bad_index;
  bad_index.u32(0).u32(0).u32(1).u8(0).u32(1).u32(1).str("").u32(2).str("a/b").str("c/d").u8(0);
  bad_index.u32(1).u32(1).u32(0);
  CacheEntry ignored;
  EXPECT_FALSE(decode_entry(bad_index.data, ignored, canonical));
  EXPECT_FALSE(check_entry(bad_index.data, checked));

  for (size_t length : {size_t{0}, kCacheHeaderBytes - 1, image.size() - 1}) {
    EXPECT_FALSE(index_cache(std::span(image).first(length)).has_value());
  }
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  EXPECT_FALSE(index_cache(longer).has_value());
}

// A run writes its new entries and the old ones it keeps in one walk: in key order, a new entry
// in the place of an old one under its key, an old one copied as stored or, when its stored form
// is not canonical, encoded afresh, and the header counts what was written.
TEST(CacheFormat, NewAndStoredEntriesGoOutInOneWalkInKeyOrder) {
  std::mt19937 rng(21);
  const CacheMap map = random_map(rng, 8);
  const std::vector<uint8_t> image = encode_image(map);
  const StoredPayloads stored = check_cache_image(image, testing::in_turn);
  ASSERT_EQ(stored.size(), map.size());
  std::vector<CacheKey> keys;
  for (const auto& [key, entry] : map) keys.push_back(key);
  auto walk = [](const EncodedPayloads& fresh, const StoredPayloads& old) {
    testing::ImageBytes sink;
    write_cache_image(fresh, old, sink);
    return sink.bytes;
  };

  // Bit i of the mask: the i-th key's entry is new, else stored.
  for (const unsigned mask : {0x00u, 0xFFu, 0x55u, 0xAAu, 0x0Fu, 0xF0u, 0x81u, 0x7Eu}) {
    SCOPED_TRACE(mask);
    EncodedPayloads fresh;
    StoredPayloads old;
    for (size_t i = 0; i < keys.size(); ++i) {
      if ((mask >> i) & 1) {
        fresh.emplace(keys[i], *encode_entry(map.at(keys[i])));
      } else {
        old.emplace(keys[i], stored.at(keys[i]));
      }
    }
    EXPECT_EQ(walk(fresh, old), image);
  }

  // A new entry under a stored key, first, inside or last, replaces the stored entry.
  for (const size_t i : {size_t{0}, size_t{3}, size_t{7}}) {
    SCOPED_TRACE(i);
    CacheMap changed = map;
    changed[keys[i]] = CacheEntry{};
    EXPECT_EQ(walk({{keys[i], *encode_entry(CacheEntry{})}}, stored), encode_image(changed));
  }

  // A stored entry whose path reading normalised is written as encoded afresh, and one that does
  // not decode at all is left out, of the count too.
  Bytes odd;
  odd.u32(0).u32(0).u32(0).u32(0).u32(1).str(".\\x.json").u8(0);
  const Bytes damaged = Bytes().u32(7);
  CacheKey between = keys[4];
  between.back() ^= 1;
  ASSERT_FALSE(map.contains(between));
  StoredPayloads with_odd = stored;
  with_odd.emplace(between, StoredPayload{odd.data, false, {}});
  with_odd.emplace(key_of(0), StoredPayload{damaged.data, false, {}});
  CacheMap expected = map;
  expected[between].dependencies = {{"x.json", std::nullopt}};
  EXPECT_EQ(walk({}, with_odd), encode_image(expected));
  EXPECT_EQ(walk({}, {}), header(0).data);
}

// A facts section without facts, as a file that emitted none stores it: the reduce phase's key
// knows such a file by its digest.
TEST(CacheFormat, FactsSectionOfNoFacts) {
  const std::vector<uint8_t> payload = *encode_entry({});
  const std::span<const uint8_t> section = facts_section(payload);
  EXPECT_EQ(section.size(), kNoFactsBytes);
  EXPECT_EQ(no_facts_digest(),
            core::blake3_digest({reinterpret_cast<const char*>(section.data()), section.size()}));
  CacheEntry one;
  one.facts.push_back({id("local", "f"), "a.ts", "k", "{}", 0});
  EXPECT_GT(facts_section(*encode_entry(one)).size(), kNoFactsBytes);
}

// A hit's facts stay as stored until the reduce phase needs them: decoding the rest and the
// facts section apart gives what decoding the whole does, and the section is the one the
// encoder writes.
TEST(CacheFormat, FactsDecodeApartFromTheRestOfAnEntry) {
  std::mt19937 rng(11);
  const CacheMap map = random_map(rng, 40);
  const std::vector<uint8_t> image = encode_image(map);
  const std::optional<std::vector<StoredEntry>> stored = index_cache(image);
  ASSERT_TRUE(stored.has_value());
  for (const StoredEntry& item : *stored) {
    CacheEntry rest;
    std::span<const uint8_t> facts;
    ASSERT_TRUE(decode_entry_but_facts(item.payload, rest, facts));
    EXPECT_TRUE(rest.facts.empty());
    ASSERT_TRUE(decode_facts(facts, rest.facts));
    EXPECT_EQ(rest, map.at(item.key));
    const std::optional<std::vector<uint8_t>> payload = encode_entry(map.at(item.key));
    ASSERT_TRUE(payload.has_value());
    EXPECT_TRUE(std::ranges::equal(*payload, item.payload));
    const std::span<const uint8_t> section = facts_section(*payload);
    EXPECT_TRUE(std::ranges::equal(section, facts));
    EXPECT_GE(section.size(), 4u);
    // Viewed in place, the facts are the decoded ones, and each is found again at its offset.
    size_t n = 0;
    EXPECT_TRUE(for_each_fact_view(section, [&](const FactView& view, size_t offset) {
      ASSERT_LT(n, rest.facts.size());
      const core::StoredFact& fact = rest.facts[n++];
      EXPECT_EQ(view.rule_id, fact.rule_id.str());
      EXPECT_EQ(view.file, fact.file);
      EXPECT_EQ(view.kind, fact.kind);
      EXPECT_EQ(view.json, fact.json);
      EXPECT_EQ(view.sequence, fact.sequence);
      FactView again;
      ASSERT_TRUE(read_fact_view_at(section, offset, again));
      EXPECT_EQ(again.json, view.json);
    }));
    EXPECT_EQ(n, rest.facts.size());
  }
  // A check that digests the facts keeps where each section lies; a decode given it passes the
  // section over and gives what walking it gives, and a section that is not this payload's at
  // that place is not taken.
  const StoredPayloads checked =
      check_cache_image(image, testing::in_turn, nullptr, /*digest_facts=*/true);
  ASSERT_EQ(checked.size(), stored->size());
  std::span<const uint8_t> other;
  for (const auto& [key, payload] : checked) {
    const std::span<const uint8_t> section = facts_section(payload.bytes);
    EXPECT_TRUE(std::ranges::equal(payload.facts, section));
    EXPECT_EQ(payload.facts.data(), section.data());
    const std::span<const uint8_t> misplaced[] = {
        {}, payload.facts, payload.facts.subspan(1), other, payload.bytes};
    for (const std::span<const uint8_t> known : misplaced) {
      CacheEntry rest;
      std::span<const uint8_t> facts;
      ASSERT_TRUE(decode_entry_but_facts(payload.bytes, rest, facts, known));
      EXPECT_EQ(facts.data(), section.data());
      EXPECT_EQ(facts.size(), section.size());
      ASSERT_TRUE(decode_facts(facts, rest.facts));
      EXPECT_EQ(rest, map.at(key));
    }
    other = payload.facts;
  }
  std::vector<core::StoredFact> none;
  EXPECT_FALSE(decode_facts({}, none));
  const Bytes two_facts =
      Bytes().u32(2).str("local/a").str("./x").str("k").str("{}").u32(0).str("local/a");
  EXPECT_FALSE(decode_facts(two_facts.data, none));
  // Views refuse what does not fit, and paths that only decoding puts in normal form.
  const auto viewed = [](const Bytes& section) {
    return for_each_fact_view(section.data, [](const FactView&, size_t) {});
  };
  EXPECT_FALSE(viewed(two_facts));
  EXPECT_TRUE(viewed(Bytes().u32(1).str("local/a").str("x.ts").str("k").str("{}").u32(0)));
  EXPECT_FALSE(viewed(Bytes().u32(1).str("local/a").str("./x.ts").str("k").str("{}").u32(0)));
  EXPECT_FALSE(viewed(Bytes().u32(1).str("local/a").str("a\\x.ts").str("k").str("{}").u32(0)));
  EXPECT_FALSE(viewed(Bytes().u32(1).str("local/a").str("x.ts").str("k").str("{}")));
  EXPECT_FALSE(viewed(Bytes().u32(1).str("local/a").str("x.ts").str("k").str("{}").u32(0).u8(0)));
  FactView view;
  EXPECT_FALSE(read_fact_view_at(two_facts.data, two_facts.data.size() + 1, view));
}

TEST(CacheFormat, EntriesTheFormatCannotHoldAreLeftOut) {
  CacheEntry big_fix;
  big_fix.violations.push_back({id("local", "a"),
                                {"f", {1, 1}},
                                "",
                                "",
                                core::Fix{0, uint64_t{1} << 32, "", false},
                                core::Severity::Error});
  CacheEntry bad_text;
  bad_text.facts.push_back({id("local", "a"), "f", "k", "\xFF", 0});
  CacheMap map;
  map[key_of(1)] = big_fix;
  map[key_of(2)] = CacheEntry{};
  map[key_of(3)] = bad_text;
  const CacheMap read = decode_image(encode_image(map));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read.contains(key_of(2)));
}

// A fact's text goes to the reduce phase's JSON parser: an entry holding one that is not a JSON
// object is damaged, and the file reads as empty (so the file is checked afresh), however
// valid its UTF-8. The grammar itself is `core::is_json_object`'s, tested with it; these cases
// show that the reader and the encoder hold fact texts to it.
TEST(CacheFormat, FactTextsMustBeJsonObjects) {
  struct Case {
    std::string json;
    bool valid;
  };
  const Case cases[] = {
      {R"({"kind":"k","v":2})", true},
      {" \t\r\n{ \"a\" : [ 1 , -0.5e+3 ] , \"b\" : null } \n", true},
      {R"({"kind":"k","v":2,})", false},
      {"{\"a\":1}\v", false},
      {R"([{"a":1}])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CacheEntry entry;
    entry.facts.push_back({id("local", "x"), "src/a.ts", "k", c.json, 0});
    // Written by hand, as a damaged file holds it.
    Bytes payload;
    payload.u32(0).u32(1).str("local/x").str("src/a.ts").str("k").str(c.json).u32(0);
    payload.u32(0).u32(0).u32(0);
    bool canonical = false;
    EXPECT_EQ(check_entry(payload.data, canonical), c.valid);
    EXPECT_EQ(decode_image(one_entry_file(payload).data).size(), c.valid ? 1u : 0u);
    // The encoder never writes what the reader refuses.
    EXPECT_EQ(decode_image(encode_image({{key_of(1), entry}})).size(), c.valid ? 1u : 0u);
  }
}

TEST(CacheFormat, PrefixedStrStopsAtTheCursorsEnd) {
  const Bytes b = Bytes().str("abc").str("d");
  Cursor cursor{std::span(b.data).first(7), 0};
  EXPECT_EQ(read_prefixed_str(cursor), "abc");
  EXPECT_EQ(cursor.position, 7u);
  EXPECT_EQ(read_prefixed_str(cursor), std::nullopt);
  Cursor whole{std::span(b.data).first(11), 7};
  EXPECT_EQ(read_prefixed_str(whole), std::nullopt);  // one byte short of the text
  EXPECT_EQ(whole.position, 7u);
}

// The stored entries answer as a map by key would, however they were made: all at once from
// entries in any order with repeated keys (the last stays), or one by one after that; keys that
// share their first bytes (the index's slot) and keys in no particular order included.
TEST(CacheFormat, StoredPayloadsAnswerAsAMapByKey) {
  std::mt19937 rng(11);
  const std::vector<uint8_t> bytes(64, 0);
  auto payload = [&](size_t n) {
    return StoredPayload{std::span(bytes).first(n % 64), n % 2 == 0, {}};
  };
  auto random_key = [&] {
    CacheKey key{};
    // Few distinct values per byte: many keys share their first eight bytes, or all 32.
    for (uint8_t& b : key) b = static_cast<uint8_t>(rng() % 3);
    return key;
  };
  for (const size_t count : {0, 1, 2, 17, 300}) {
    SCOPED_TRACE(count);
    std::vector<StoredPayloads::value_type> items;
    std::map<CacheKey, std::pair<size_t, bool>> reference;  // size of the bytes, canonical
    for (size_t i = 0; i < count; ++i) {
      const CacheKey key = random_key();
      items.emplace_back(key, payload(i));
      reference[key] = {i % 64, i % 2 == 0};
    }
    StoredPayloads stored(items);
    for (size_t i = 0; i < 100; ++i) {
      const CacheKey key = random_key();
      if (i % 2 == 0) {
        const bool added = stored.emplace(key, payload(1000 + i));
        EXPECT_EQ(added, reference.emplace(key, std::pair((1000 + i) % 64, i % 2 == 0)).second);
      } else {
        stored.insert_or_assign(key, payload(1000 + i));
        reference[key] = {(1000 + i) % 64, false};
      }
    }
    auto seen = [](const StoredPayloads& s) {
      std::vector<std::pair<CacheKey, std::pair<size_t, bool>>> out;
      for (const auto& [key, p] : s) out.push_back({key, {p.bytes.size(), p.canonical}});
      return out;
    };
    EXPECT_EQ(seen(stored), (std::vector<std::pair<CacheKey, std::pair<size_t, bool>>>(
                                reference.begin(), reference.end())));
    // Looked up: each key made anew, and keys that are not there.
    for (size_t i = 0; i < 200; ++i) {
      const CacheKey key = random_key();
      const auto found = stored.find(key);
      const auto expected = reference.find(key);
      ASSERT_EQ(found == stored.end(), expected == reference.end());
      if (found != stored.end()) {
        EXPECT_EQ(found->second.bytes.size(), expected->second.first);
      }
    }
  }
}

TEST(CacheFormat, StoredPayloadsWhoseKeysClusterAreStillFound) {
  // A file whose keys share their first eight bytes: every key wants one slot of the index.
  std::vector<StoredPayloads::value_type> items;
  for (uint32_t i = 0; i < 2000; ++i) {
    CacheKey key{};
    std::memcpy(key.data() + 8, &i, sizeof i);
    items.emplace_back(key, StoredPayload{});
  }
  const StoredPayloads stored(items);
  ASSERT_EQ(stored.size(), items.size());
  for (const auto& [key, payload] : items) EXPECT_TRUE(stored.contains(key));
  CacheKey absent{};
  absent[31] = 1;
  EXPECT_FALSE(stored.contains(absent));
}

}  // namespace
}  // namespace ostrivel::cache
