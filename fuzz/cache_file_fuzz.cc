// The result cache reader and writer a run uses. Whatever the reader accepts, checked entry by
// entry, must decode, and an entry it calls canonical must be exactly the bytes the encoder
// writes for it; written back (as stored, or as new entries, or mixed) the image is one and the
// same, and read and written again it is byte for byte that image (when its stored paths are in
// normal form: reading takes one leading "./" off, so "././a" reads as "./a" and only a second
// round as "a").
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cache/format.h"
#include "cache/testing_cache.h"
#include "core/position.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrivel::cache;
  using ostrivel::core::is_project_path;
  using testing::in_turn;
  const StoredPayloads stored = check_cache_image(std::span<const uint8_t>(data, size), in_turn);
  if (stored.empty()) return 0;

  // Each checked entry decodes with the checker's verdict on its bytes, and decoded apart from
  // its facts (as a cache hit is, the facts later) to the same entry.
  CacheMap map;
  EncodedPayloads encoded;
  for (const auto& [key, payload] : stored) {
    CacheEntry entry;
    bool canonical = false;
    if (!decode_entry(payload.bytes, entry, canonical) || canonical != payload.canonical) {
      std::abort();
    }
    CacheEntry rest;
    std::span<const uint8_t> facts;
    if (!decode_entry_but_facts(payload.bytes, rest, facts) || !rest.facts.empty() ||
        !decode_facts(facts, rest.facts) || rest != entry) {
      std::abort();
    }
    const std::optional<std::vector<uint8_t>> bytes = encode_entry(entry);
    if (!bytes) std::abort();  // a decoded entry always fits the format
    if (canonical && !std::ranges::equal(*bytes, payload.bytes)) std::abort();
    encoded.emplace(key, *bytes);
    map.emplace(key, std::move(entry));
  }

  auto walk = [](const EncodedPayloads& fresh, const StoredPayloads& old) {
    testing::ImageBytes sink;
    write_cache_image(fresh, old, sink);
    return sink.bytes;
  };
  const std::vector<uint8_t> image = walk({}, stored);
  // Every other entry new, and then every entry new over all the stored ones.
  EncodedPayloads some;
  StoredPayloads rest;
  bool take = false;
  for (const auto& [key, payload] : stored) {
    if ((take = !take)) {
      some.emplace(key, encoded.at(key));
    } else {
      rest.emplace(key, payload);
    }
  }
  if (walk(some, rest) != image || walk(encoded, stored) != image || walk(encoded, {}) != image) {
    std::abort();
  }

  bool paths_normal = true;
  for (const auto& [key, entry] : map) {
    for (const auto& v : entry.violations) paths_normal &= is_project_path(v.location.file);
    for (const auto& f : entry.facts) paths_normal &= is_project_path(f.file);
    for (const auto& d : entry.dependencies) paths_normal &= is_project_path(d.path);
  }
  if (!paths_normal) return 0;
  // Read back and written again as stored, byte for byte the same.
  const StoredPayloads again = check_cache_image(image, in_turn);
  if (testing::decode_image(image) != map || walk({}, again) != image) std::abort();
  for (const auto& [key, payload] : again) {
    if (!payload.canonical) std::abort();
  }
  return 0;
}
