#pragma once
/// The byte format of the cache file: header, entries in key order, five sections per payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/entry.h"

namespace ostrivel::cache {

/// The 8 magic bytes at offset 0: "OVCACHE" then 0x04.
inline constexpr std::string_view kCacheMagic{"OVCACHE\x04", 8};
/// The format number at offset 8; the cache identity folds in the same value.
inline constexpr uint32_t kCacheFormat = 4;
/// Header bytes: magic, format, entry count.
inline constexpr size_t kCacheHeaderBytes = 20;

/// A read position over a byte range; every read is checked against `bytes.size()`.
struct Cursor {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

/// Reads a u32 byte length, then that many bytes. Nothing when either would run past the end or
/// the bytes are not valid UTF-8; otherwise the text (borrowed from `cursor.bytes`) and the
/// position is moved past it.
std::optional<std::string_view> read_prefixed_str(Cursor& cursor);

/// Reads a little-endian u32; nothing (and the position unmoved) when fewer than 4 bytes are left.
std::optional<uint32_t> read_u32(Cursor& cursor);

/// The whole file image of `map`, entries in ascending key order. An entry the format cannot
/// describe (a text or list longer than 32 bits can count, a fix offset above 32 bits, a text
/// that is not valid UTF-8) is left out, so the image always reads back.
std::vector<uint8_t> encode_cache(const CacheMap& map);

/// Decodes a file image; any defect gives an empty map. Stored paths are normalised with
/// `normalize_path_key`; a repeated key keeps the later entry.
CacheMap decode_cache(std::span<const uint8_t> bytes);

}  // namespace ostrivel::cache
