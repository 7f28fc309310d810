/*
 * Checks the keys against a second, simpler rendering of the hash input. `Stream` gathers the
 * prefixed bytes in one string and hashes them in a single update, so an error in the hasher's
 * prefixes, field order or gathering shows as a different key. `identity_stream` spells out the
 * identity with literal numbers instead of the program's constants. Later tests cover which inputs
 * move a key, which keys lookup and storage choose, path normalization and key order.
 */
#include "cache/key.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ostrivel::cache {
namespace {

// The hash input spelled out byte by byte: each field is its 64-bit little-endian length, then
// its bytes.
struct Stream {
  std::string bytes;
  // The width sets the field's size: `le(4, 4)` gives the four bytes that `u32(4)` feeds, `le(4,
  // 8)` the eight of `u64(4)`.
  static std::string le(uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  }
  Stream& field(std::string_view b) {
    bytes += le(b.size(), 8);
    bytes += b;
    return *this;
  }
  CacheKey hash() const {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, bytes.data(), bytes.size());
    CacheKey out;
    blake3_hasher_finalize(&h, out.data(), out.size());
    return out;
  }
};

// Built from iterators, so the digest's raw bytes are kept, zeros included, and can be passed to
// `Stream::field`.
std::string as_text(const core::Digest& d) { return {d.begin(), d.end()}; }

core::Digest filled(uint8_t byte) {
  core::Digest d;
  d.fill(byte);
  return d;
}

// `identity_stream` repeats these ids, ABI numbers and their count by hand, so both must change
// together. The last ABI is the largest 32-bit value and sets all four bytes.
const std::vector<LanguageAbi> kLanguages = {
    {"javascript", 15}, {"python", 15}, {"tsx", 14}, {"typescript", 4294967295u}};

Stream identity_stream(std::string_view version, const core::Digest& ruleset,
                       const core::Digest& config) {
  Stream s;
  // The first 4 is the expected `kCacheFormat`, written as a literal: raising the format fails
  // this test until the number here and in the prefix check below is updated.
  s.field("ostrivel-cache").field(Stream::le(4, 4)).field(version).field(Stream::le(1, 4));
  s.field(as_text(ruleset)).field(as_text(config)).field(Stream::le(4, 8));
  s.field("javascript").field(Stream::le(15, 4)).field("python").field(Stream::le(15, 4));
  s.field("tsx").field(Stream::le(14, 4));
  s.field("typescript").field(Stream::le(4294967295u, 4));
  return s;
}

TEST(CacheKeys, IdentityAndPerFileKeysHashTheDocumentedStreams) {
  const KeyHasher identity = cache_key_hasher("0.3", filled(1), filled(2), kLanguages);
  const Stream expected = identity_stream("0.3", filled(1), filled(2));
  // The explicit lengths keep the zero bytes, at which a plain C string would end: 8 prefix bytes
  // plus the 14 (0x0E) of "ostrivel-cache" make 22, and 8 plus a four-byte number make 12.
  ASSERT_TRUE(expected.bytes.starts_with(std::string("\x0E\0\0\0\0\0\0\0ostrivel-cache", 22) +
                                         std::string("\x04\0\0\0\0\0\0\0\x04\0\0\0", 12)));
  EXPECT_EQ(identity.finish(), expected.hash());

  const std::string bytes = "const a = 1;\n";
  const FileKeys keys = file_keys(identity, "src/a.ts", bytes, core::CivilDate{2026, 3, 1});
  Stream plain = expected;
  // `Stream{bytes}` sets the raw string without a length prefix, because the content digest is
  // taken over the file's bytes alone; the digest then becomes an ordinary field.
  plain.field("src/a.ts").field(as_text(Stream{bytes}.hash()));
  Stream dated = plain;
  dated.field("2026-03-01");
  EXPECT_EQ(keys.plain, plain.hash());
  EXPECT_EQ(keys.dated, dated.hash());
  EXPECT_FALSE(keys.mentions_expiry);

  // Year 999 must be padded to four digits, which a date in 2026 cannot show.
  Stream early_year = plain;
  early_year.field("0999-01-02");
  EXPECT_EQ(file_keys(identity, "src/a.ts", bytes, core::CivilDate{999, 1, 2}).dated,
            early_year.hash());
}

// Many small fields, a field larger than the hasher gathers at once, and a finish taken half way:
// the keys are those of the same stream hashed in one piece.
TEST(CacheKeys, LongStreamsHashAsOnePiece) {
  KeyHasher hasher;
  Stream stream;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = "fact " + std::to_string(i);
    hasher.text(text);
    stream.field(text);
    // By now 117,907 bytes have been fed: one run of just over 65,536 was flushed and the rest is
    // pending, so `finish` has to combine both. The fields that follow also show that it left the
    // hasher unchanged.
    if (i == 7000) {
      EXPECT_EQ(hasher.finish(), stream.hash());
    }
  }
  // At 131,075 bytes this exceeds the 65,536-byte run and goes straight to the hash, after the
  // pending bytes, among them its own length prefix.
  const std::string large((size_t{1} << 17) + 3, 'x');
  hasher.text(large);
  stream.field(large);
  // A small field after the large one leaves bytes pending, so the final `finish` and the copy
  // below both depend on `pending_` as well as the hash state.
  hasher.u64(5);
  stream.field(Stream::le(5, 8));
  EXPECT_EQ(hasher.finish(), stream.hash());
  const KeyHasher copy = hasher;
  EXPECT_EQ(copy.finish(), stream.hash());
}

TEST(CacheKeys, KeysMoveWithWhatCanChangeAResult) {
  const KeyHasher identity = cache_key_hasher("0.3", filled(1), filled(2), kLanguages);
  const core::CivilDate day{2026, 3, 1};
  const FileKeys base = file_keys(identity, "a.ts", "x", day);
  EXPECT_EQ(file_keys(identity, "a.ts", "x", day).plain, base.plain);
  const FileKeys renamed = file_keys(identity, "b.ts", "x", day);
  const FileKeys edited = file_keys(identity, "a.ts", "y", day);
  const FileKeys next_day = file_keys(identity, "a.ts", "x", core::CivilDate{2026, 3, 2});
  const KeyHasher other_rules = cache_key_hasher("0.3", filled(3), filled(2), kLanguages);
  std::vector<LanguageAbi> new_abi = kLanguages;
  // Raises the ABI of "tsx" from 14 to 15; the ids stay the same, so the ABI alone must move the
  // key.
  new_abi[2].abi = 15;
  EXPECT_NE(renamed.plain, base.plain);
  EXPECT_NE(edited.plain, base.plain);
  // The plain key ignores the date, which lets a result that does not depend on today be found on
  // a later day.
  EXPECT_EQ(next_day.plain, base.plain);
  EXPECT_NE(next_day.dated, base.dated);
  EXPECT_NE(file_keys(other_rules, "a.ts", "x", day).plain, base.plain);
  EXPECT_NE(
      file_keys(cache_key_hasher("0.3", filled(1), filled(2), new_abi), "a.ts", "x", day).plain,
      base.plain);
  EXPECT_NE(
      file_keys(cache_key_hasher("0.4", filled(1), filled(2), kLanguages), "a.ts", "x", day).plain,
      base.plain);
}

TEST(CacheKeys, IdentityVersionKeepsMajorAndMinor) {
  // "0.3.2" and "0.3.7" are cut to the same text, while "1.2" and "7" lack a second dot and come
  // back whole.
  const std::pair<const char*, const char*> cases[] = {
      {"0.3.2", "0.3"}, {"0.3.7", "0.3"}, {"0.4.0", "0.4"}, {"1.2.3.4", "1.2"},
      {"1.2", "1.2"},   {"7", "7"},       {"", ""},
  };
  for (const auto& [version, cut] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(identity_version(version), cut);
  }
}

TEST(CacheKeys, ExpiryMentionDecidesCandidatesAndStorage) {
  const KeyHasher identity = cache_key_hasher("0.3", filled(0), filled(0), kLanguages);
  const core::CivilDate day{2026, 3, 1};
  // The mention is a search of the bytes, not of comments: a string literal counts, while
  // "Expires:" with a capital does not.
  const FileKeys in_string = file_keys(identity, "a.ts", "const s = 'expires:';", day);
  const FileKeys other_case = file_keys(identity, "a.ts", "// Expires: soon", day);
  EXPECT_TRUE(in_string.mentions_expiry);
  EXPECT_FALSE(other_case.mentions_expiry);

  EXPECT_EQ(lookup_candidates(in_string), std::vector<CacheKey>{in_string.dated});
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(lookup_candidates(other_case),
            (std::vector<CacheKey>{other_case.dated, other_case.plain}));
  EXPECT_EQ(storage_key(in_string, false), in_string.dated);
  EXPECT_EQ(storage_key(other_case, false), other_case.plain);
  // The text has no mention here, so it is the rule's use of today that selects the dated key.
  EXPECT_EQ(storage_key(other_case, true), other_case.dated);
}

TEST(CacheKeys, NormalizePathKey) {
  // Backslashes are converted before the prefix is dropped, so ".\src\a.ts" becomes "./src/a.ts"
  // and then "src/a.ts". One "./" is removed, not all: "././a" keeps its second.
  const std::pair<const char*, const char*> cases[] = {
      {".\\src\\a.ts", "src/a.ts"}, {"././a", "./a"},           {"./", ""},
      {"src/a.ts", "src/a.ts"},     {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_path_key(in), out);
  }
}

// The maps of keys are ordered as the file stores its entries: bytewise, whichever byte
// differs first (one inside each eight-byte word, and at their edges) and by how much.
TEST(CacheKeys, KeyOrderIsBytewise) {
  // The fixed seed gives the same base key on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::vector<CacheKey> keys;
  CacheKey base{};
  for (uint8_t& b : base) b = static_cast<uint8_t>(rng());
  keys.push_back(base);
  for (const size_t at : {0, 1, 6, 7, 8, 9, 15, 16, 23, 24, 30, 31}) {
    for (const uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
      CacheKey key = base;
      key[at] = value;
      keys.push_back(key);
      // Differing again further on: the first difference decides.
      key[31 - at / 2] ^= 0x80;
      keys.push_back(key);
    }
  }
  // Comparing the 145 keys in both directions, and with themselves, also checks that equal keys
  // are not ordered before each other.
  for (const CacheKey& a : keys) {
    for (const CacheKey& b : keys) {
      ASSERT_EQ(CacheKeyLess()(a, b), std::less<CacheKey>()(a, b));
    }
  }
}

}  // namespace
}  // namespace ostrivel::cache
