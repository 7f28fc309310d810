#pragma once
/// A test helper: cache images and cache files made from and read into whole maps, through the
/// reader and writer a run uses (`check_cache_image`, `write_cache_image`,
/// `read_cache_contents`, `write_cache_entries`). Header-only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cache/entry.h"
#include "cache/file.h"
#include "cache/format.h"

namespace ostrivel::cache::testing {

/// Runs every job in turn on the calling thread.
inline void in_turn(size_t count, const std::function<void(size_t)>& job) {
  for (size_t i = 0; i < count; ++i) job(i);
}

/// Collects an image in memory.
class ImageBytes final : public ImageSink {
 public:
  void put(std::span<const uint8_t> piece) override {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  std::vector<uint8_t> bytes;
};

/// The payloads of the entries of `map` that the format can hold (`encode_entry`), by key.
inline EncodedPayloads encode_entries(const CacheMap& map) {
  EncodedPayloads out;
  for (const auto& [key, entry] : map) {
    if (std::optional<std::vector<uint8_t>> payload = encode_entry(entry)) {
      out.emplace(key, std::move(*payload));
    }
  }
  return out;
}

/// `stored` without the keys of `map`: a key of `map` hides the stored entry, also when its own
/// entry cannot be written (as a run's new entry under an old key does).
inline StoredPayloads not_in(const StoredPayloads& stored, const CacheMap& map) {
  StoredPayloads rest;
  for (const auto& [key, payload] : stored) {
    if (!map.contains(key)) rest.emplace(key, payload);
  }
  return rest;
}

/// The image `write_cache_image` makes of `map` over `stored`, in memory.
inline std::vector<uint8_t> encode_image(const CacheMap& map, const StoredPayloads& stored = {}) {
  ImageBytes sink;
  write_cache_image(encode_entries(map), not_in(stored, map), sink);
  return std::move(sink.bytes);
}

/// A checked stored entry decoded; an empty entry when it does not decode.
inline CacheEntry decode_stored(const StoredPayload& stored) {
  CacheEntry entry;
  bool canonical = false;
  if (!decode_entry(stored.bytes, entry, canonical)) return {};
  return entry;
}

/// The entries of an image as a run reads them (`check_cache_image`), each decoded; any defect
/// gives an empty map.
inline CacheMap decode_image(std::span<const uint8_t> bytes) {
  CacheMap map;
  for (const auto& [key, stored] : check_cache_image(bytes, in_turn)) {
    map.emplace(key, decode_stored(stored));
  }
  return map;
}

/// `<root>/.ostrivel/cache` as a run reads it (`read_cache_contents`), every entry decoded.
inline CacheMap read_cache_file(const std::filesystem::path& root) {
  const std::shared_ptr<const CacheFileContents> contents = read_cache_contents(root, in_turn);
  CacheMap map;
  for (const auto& [key, stored] : contents->entries) {
    map.emplace(key, decode_stored(stored));
  }
  return map;
}

/// Replaces `<root>/.ostrivel/cache` as a run does (`write_cache_entries`) with the entries of
/// `map` over `stored`.
inline void write_cache_file(const CacheMap& map, const std::filesystem::path& root,
                             const StoredPayloads& stored = {}) {
  write_cache_entries(encode_entries(map), not_in(stored, map), root);
}

}  // namespace ostrivel::cache::testing
