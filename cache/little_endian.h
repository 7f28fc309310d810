#pragma once
// Private to its folder.
/// Little-endian reading and writing for the cache's byte formats: from or into a place, or at the
/// end of an image.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrivel::cache {

/// Stores the low `width` bytes of `value` at `out`, lowest first.
inline void store_le(uint8_t* out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

/// The `width` bytes at `in`, lowest first, as a number.
inline uint64_t load_le(const uint8_t* in, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{in[i]} << (8 * i);
  return value;
}

/// Appends the low `width` bytes of `value` to `out`, lowest first.
inline void append_le(std::vector<uint8_t>& out, uint64_t value, int width) {
  uint8_t bytes[8];
  store_le(bytes, value, width);
  out.insert(out.end(), bytes, bytes + width);
}

}  // namespace ostrivel::cache
