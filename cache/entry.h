#pragma once
/// The kept result of one file and the map of kept results by per-file key.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "core/fact.h"
#include "core/file_dependency.h"
#include "core/suppression.h"
#include "core/violation.h"

namespace ostrivel::cache {

/// A per-file key: the finished 32-byte BLAKE3 hash of the cache identity, the file's path and
/// the digest of its bytes (and, for the dated key, today's date).
using CacheKey = std::array<uint8_t, 32>;

/// The bytewise order of keys (that of `std::less<CacheKey>`), eight bytes at a time: a map
/// of many keys is searched with few, cheap comparisons, as keys are hashes and their first
/// eight bytes nearly always differ.
struct CacheKeyLess {
  bool operator()(const CacheKey& a, const CacheKey& b) const {
    for (size_t i = 0; i < a.size(); i += 8) {
      const uint64_t x = big_endian_word(a.data() + i);
      const uint64_t y = big_endian_word(b.data() + i);
      if (x != y) return x < y;
    }
    return false;
  }

 private:
  static uint64_t big_endian_word(const uint8_t* bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
};

/// A file's checking result in the form the cache keeps.
struct CacheEntry {
  /// After suppression matching, directive problems and expired directives included.
  std::vector<core::Violation> violations;
  std::vector<core::StoredFact> facts;
  /// The project files that rules read while checking the file.
  std::vector<core::FileDependency> dependencies;
  /// The file's valid suppression directives.
  std::vector<core::Suppression> suppressions;
  /// Indices into `suppressions` of the directives that silenced a `check` handler's violation.
  std::vector<uint32_t> used_suppressions;
  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

/// Entries by per-file key, keys ordered bytewise.
using CacheMap = std::map<CacheKey, CacheEntry>;

}  // namespace ostrivel::cache
