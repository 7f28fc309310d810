#pragma once
/// A test helper: a cache key whose bytes all equal one value. Header-only.

#include <cstdint>

#include "cache/entry.h"

namespace ostrivel::cache::testing {

inline CacheKey key_of(uint8_t byte) {
  CacheKey key{};
  key.fill(byte);
  return key;
}

}  // namespace ostrivel::cache::testing
