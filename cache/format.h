#pragma once
/// The byte format of the cache file: header, entries in key order, five sections per payload.

#include <cstddef>
#include <cstdint>
#include <map>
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

/// One entry of a cache file, checked (`check_entry`) but not decoded: a view of its payload.
struct StoredPayload {
  std::span<const uint8_t> bytes;
  /// Whether `bytes` are exactly what the encoder writes for the entry they decode to.
  bool canonical = false;
};

/// Checked stored entries by key.
using StoredPayloads = std::map<CacheKey, StoredPayload>;

/// The whole file image of `map` and `stored` together, entries in ascending key order (a key
/// in both takes `map`'s entry). An entry the format cannot describe (a text or list longer
/// than 32 bits can count, a fix offset above 32 bits, a text that is not valid UTF-8) is left
/// out, so the image always reads back. A stored entry is copied when canonical and otherwise
/// decoded and encoded afresh.
std::vector<uint8_t> encode_cache(const CacheMap& map, const StoredPayloads& stored = {});

/// One entry of a file image as it lies there: its key and its undecoded payload.
struct StoredEntry {
  CacheKey key;
  std::span<const uint8_t> payload;
};

/// The entries of a file image in file order, payloads undecoded (views into `bytes`); nothing
/// when the header or the framing of the entries is damaged.
std::optional<std::vector<StoredEntry>> index_cache(std::span<const uint8_t> bytes);

/// Decodes one entry's payload; false on any defect. `canonical` is set to whether encoding the
/// entry gives back exactly `payload` (a stored path that is not in normal form does not).
bool decode_entry(std::span<const uint8_t> payload, CacheEntry& entry, bool& canonical);

/// Checks one entry's payload exactly as `decode_entry` reads it, building nothing: true when
/// `decode_entry` would succeed, with the same `canonical`.
bool check_entry(std::span<const uint8_t> payload, bool& canonical);

/// One entry's payload as `encode_cache` writes it; nothing when the format cannot describe the
/// entry (it is then left out of the file).
std::optional<std::vector<uint8_t>> encode_entry(const CacheEntry& entry);

/// Decodes a checked payload (`check_entry`) but for its facts, which stay as stored: `facts` is
/// set to the bytes of the facts section (its count and records), for `decode_facts`. False on a
/// defect of the framing.
bool decode_entry_but_facts(std::span<const uint8_t> payload, CacheEntry& entry,
                            std::span<const uint8_t>& facts);

/// Decodes a facts section as `decode_entry` reads it; false on any defect.
bool decode_facts(std::span<const uint8_t> section, std::vector<core::StoredFact>& facts);

/// The facts section of a sound payload (count and records); empty for a damaged one.
std::span<const uint8_t> facts_section(std::span<const uint8_t> payload);

/// Decodes a file image; any defect gives an empty map. Stored paths are normalised with
/// `normalize_path_key`; a repeated key keeps the later entry.
CacheMap decode_cache(std::span<const uint8_t> bytes);

}  // namespace ostrivel::cache
