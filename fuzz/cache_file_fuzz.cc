// The result cache decoder; whatever it accepts must encode and decode to the same map (when
// its stored paths are in normal form: reading takes one leading "./" off, so "././a" reads as
// "./a" and only a second round as "a"), and an entry it calls canonical must be exactly the
// bytes the encoder writes for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "cache/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrivel::cache;
  const std::span<const uint8_t> bytes(data, size);
  const CacheMap map = decode_cache(bytes);
  if (map.empty()) return 0;
  const std::vector<uint8_t> image = encode_cache(map);
  auto normal = [](const std::string& path) { return !path.starts_with("./"); };
  bool paths_normal = true;
  for (const auto& [key, entry] : map) {
    for (const auto& v : entry.violations) paths_normal &= normal(v.location.file);
    for (const auto& f : entry.facts) paths_normal &= normal(f.file);
    for (const auto& d : entry.dependencies) paths_normal &= normal(d.path);
  }
  if (paths_normal && decode_cache(image) != map) std::abort();

  // The same entries checked and decoded one by one: checking accepts exactly what decoding
  // does, with the same verdict on the bytes, and written back as stored the image is the one
  // encoded afresh.
  const auto stored = index_cache(bytes);
  if (!stored) std::abort();
  CacheMap entries;
  StoredPayloads payloads;
  for (const StoredEntry& item : *stored) {
    CacheEntry entry;
    bool canonical = false;
    bool checked = false;
    if (!decode_entry(item.payload, entry, canonical) || !check_entry(item.payload, checked) ||
        canonical != checked) {
      std::abort();
    }
    entries.insert_or_assign(item.key, std::move(entry));
    payloads.insert_or_assign(item.key, StoredPayload{item.payload, canonical});
  }
  if (entries != map || encode_cache({}, payloads) != image) std::abort();
  return 0;
}
