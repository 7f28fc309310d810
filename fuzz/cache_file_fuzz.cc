// The result cache decoder; whatever it accepts must encode and decode to the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cache/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ostrivel::cache::decode_cache;
  using ostrivel::cache::encode_cache;
  const ostrivel::cache::CacheMap map = decode_cache(std::span<const uint8_t>(data, size));
  if (map.empty()) return 0;
  const std::vector<uint8_t> image = encode_cache(map);
  if (decode_cache(image) != map) std::abort();
  return 0;
}
