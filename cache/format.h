#pragma once
/// The byte format of the cache file (`.ostrivel/cache`): a header, then the entries in
/// ascending key order, each a key, a payload length and a payload of five lists.
///
/// All integers are little-endian. The encodings the layout below is made of:
///
///   u8, u16, u32, u64   1, 2, 4 and 8 bytes, unsigned
///   str                 u32 byte length, then that many bytes of UTF-8 (no terminator)
///   list of X           u32 item count, then the items back to back
///   rule id             str: namespace "/" name
///   tag                 u8, 0 or 1: whether the optional fields after it are present
///
/// Header (`kCacheHeaderBytes` = 20 bytes):
///
///   offset  0  8 bytes  magic: "OVCACHE" then the format number as one byte (`kCacheMagic`)
///   offset  8  u32      format number, `kCacheFormat`
///   offset 12  u64      entry count (`kCacheCountOffset`)
///
/// Then the entries, back to back, each framed as (`kEntryFrameBytes` = 40 bytes before the
/// payload):
///
///   offset  0  32 bytes  key: the file's per-file key (`CacheKey`)
///   offset 32  u64       payload length L (`kEntryLengthOffset`)
///   offset 40  L bytes   payload
///
/// and the file ends right after the last entry. A payload is these five lists, in this order,
/// with nothing after them (an entry whose lists are all empty has a 20-byte payload):
///
///   1. violations: list of
///        rule id, str file, u32 line, u32 column (both 1-based), str message,
///        str remediation, u8 severity (0 off, 1 warn, 2 error),
///        tag fix [u32 start, u32 end (byte offsets), str replacement, u8 safe (0 or 1)]
///   2. facts: list of
///        rule id, str file, str kind, str json (the fact object's text),
///        u32 sequence (its index among the facts of the same rule and file)
///   3. suppressions: list of
///        u8 file_wide (0 or 1), u32 line, u32 column (of the directive), str reason,
///        list of rule id, tag expiry [u16 year, u8 month, u8 day]
///   4. used suppressions: list of u32, each an index into this entry's suppressions
///   5. dependencies: list of
///        str path, tag digest [32 bytes: BLAKE3 of the content, or 32 zero bytes for a file
///        that was read but is not UTF-8; no digest: the file could not be read]
///
/// Each list keeps its in-memory order. Paths are project-relative; reading puts one that is not
/// in normal form (`core::is_project_path`) in it as `normalize_path_key` does. Any defect (a short
/// read, a bad tag, severity or index, invalid UTF-8, a rule id that does not parse, bytes left in
/// a payload or after the last entry) makes the whole file read as empty.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/entry.h"
#include "core/digest.h"
#include "core/file_dependency.h"

namespace ostrivel::cache {

/// The format number: the last magic byte, the u32 at offset 8, and a field of the cache
/// identity, so a file or a key of another format never matches.
inline constexpr uint32_t kCacheFormat = 4;
/// The 8 magic bytes at offset 0: "OVCACHE" then the format number.
inline constexpr char kCacheMagicBytes[] = {'O', 'V', 'C', 'A',
                                            'C', 'H', 'E', static_cast<char>(kCacheFormat)};
inline constexpr std::string_view kCacheMagic{kCacheMagicBytes, sizeof kCacheMagicBytes};
/// Where the format number starts: right after the magic.
inline constexpr size_t kCacheFormatOffset = kCacheMagic.size();
/// Where the u64 entry count starts: right after the format number.
inline constexpr size_t kCacheCountOffset = kCacheFormatOffset + 4;
/// Header bytes: magic, format number, entry count.
inline constexpr size_t kCacheHeaderBytes = kCacheCountOffset + 8;
/// Where an entry's u64 payload length starts: right after its key.
inline constexpr size_t kEntryLengthOffset = sizeof(CacheKey);
/// The bytes of an entry before its payload: the key and the payload length.
inline constexpr size_t kEntryFrameBytes = kEntryLengthOffset + 8;

static_assert(kCacheFormat <= 0xff, "the format number is also the last magic byte");
static_assert(kCacheHeaderBytes == 20 && kEntryFrameBytes == 40);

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
  /// The BLAKE3 digest of the payload's facts section (`facts_section`), when the check was
  /// asked for it.
  std::optional<core::Digest> facts_digest;
  /// The payload's facts section (within `bytes`), when the check found it; else empty.
  std::span<const uint8_t> facts{};
};

/// Checked stored entries by key, in ascending key order: a sorted array with a hash index, so
/// that a run's lookup of every file's key costs a probe or two (the keys are hashes), not a
/// walk down a tree.
class StoredPayloads {
 public:
  using value_type = std::pair<CacheKey, StoredPayload>;
  using const_iterator = std::vector<value_type>::const_iterator;

  StoredPayloads() = default;
  StoredPayloads(std::initializer_list<value_type> items) : StoredPayloads(std::vector(items)) {}
  /// `items` in any order; of entries under one key, the last one stays.
  explicit StoredPayloads(std::vector<value_type> items);

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const_iterator find(const CacheKey& key) const;
  bool contains(const CacheKey& key) const { return find(key) != end(); }
  const StoredPayload& at(const CacheKey& key) const;

  /// Adds the entry unless `key` has one; true when added.
  bool emplace(const CacheKey& key, const StoredPayload& payload);
  /// Adds the entry, or replaces the one under `key`.
  void insert_or_assign(const CacheKey& key, const StoredPayload& payload);

 private:
  // Where `key` is or would go.
  std::vector<value_type>::iterator lower_bound(const CacheKey& key);
  void build_index();

  std::vector<value_type> items_;
  // Open addressing over `items_` (index + 1; 0 is empty), a power of two in size; empty while
  // entries are added one by one (lookups then search the sorted array).
  std::vector<uint32_t> index_;
};

/// New entries' payloads as `encode_entry` gives them, by key.
using EncodedPayloads = std::map<CacheKey, std::vector<uint8_t>, CacheKeyLess>;

/// Takes a file image piece by piece, in order: the cache file as it is streamed, or bytes in
/// memory.
class ImageSink {
 public:
  virtual void put(std::span<const uint8_t> bytes) = 0;

 protected:
  ~ImageSink() = default;
};

/// Puts the file image of `fresh` and `stored` together into `sink`, entries in ascending key
/// order (a key in both takes `fresh`'s entry), header first. A stored entry is copied when
/// canonical and otherwise decoded and encoded afresh (an entry that does not decode is left
/// out). Nothing is built whole: only the rare stored entry encoded afresh is held, so that the
/// header's count is known before the first entry goes out.
void write_cache_image(const EncodedPayloads& fresh, const StoredPayloads& stored, ImageSink& sink);

/// Runs `job(i)` for every i in [0, count), on any threads, and returns when all are done.
using ForEachIndex = std::function<void(size_t count, const std::function<void(size_t)>& job)>;

/// The entries of a file image, each checked (`check_entry`) through `for_each`, so that a caller
/// with threads can check them in parallel; a defect anywhere leaves no entry at all, and a
/// repeated key keeps its later entry. The payloads are views into `image`. An entry whose key
/// and payload bytes are those of an entry of `checked` (entries checked before) is taken as
/// that one was checked, which is what checking it again would find. With `digest_facts`, each
/// entry carries the digest of its facts section (taken from `checked` where it has one) and
/// where the section lies.
StoredPayloads check_cache_image(std::span<const uint8_t> image, const ForEachIndex& for_each,
                                 const StoredPayloads* checked = nullptr,
                                 bool digest_facts = false);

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

/// One entry's payload as the cache file holds it; nothing when the format cannot describe the
/// entry (a text or list longer than 32 bits can count, a fix offset above 32 bits, a text that
/// is not valid UTF-8, a fact text that is not a JSON object), which is then left out of the
/// file, so that the file always reads back.
std::optional<std::vector<uint8_t>> encode_entry(const CacheEntry& entry);

/// Decodes a checked payload (`check_entry`) but for its facts, which stay as stored: `facts` is
/// set to the bytes of the facts section (its count and records), for `decode_facts`. False on a
/// defect of the framing.
bool decode_entry_but_facts(std::span<const uint8_t> payload, CacheEntry& entry,
                            std::span<const uint8_t>& facts);
/// `decode_entry_but_facts` of a checked payload whose facts section `known` is (within
/// `payload`, as `StoredPayload::facts` gives it; empty when not known): the section is passed
/// over without walking it.
bool decode_entry_but_facts(std::span<const uint8_t> payload, CacheEntry& entry,
                            std::span<const uint8_t>& facts, std::span<const uint8_t> known);

/// Decodes a facts section as `decode_entry` reads it; false on any defect.
bool decode_facts(std::span<const uint8_t> section, std::vector<core::StoredFact>& facts);

/// A fact where its stored record holds it.
struct FactView {
  std::string_view rule_id;  ///< the rule id's text
  std::string_view file;
  std::string_view kind;
  std::string_view json;
  uint32_t sequence = 0;
};

/// Calls `each` with every fact of a checked facts section (of an entry that `check_entry`
/// passed, or that `encode_entry` wrote) in stored order, as `decode_facts` would give it, and
/// the offset of its record in the section. Its texts are not checked again, and nothing is
/// copied. False, after the facts before it, on a record that does not fit the section or a
/// path that is not in normal form (decoding puts it in normal form).
bool for_each_fact_view(std::span<const uint8_t> section,
                        const std::function<void(const FactView&, size_t)>& each);

/// The fact whose record starts at `offset` of a checked facts section (an offset that
/// `for_each_fact_view` gave); false where that gave false.
bool read_fact_view_at(std::span<const uint8_t> section, size_t offset, FactView& fact);

/// The facts section of a sound payload (count and records); empty for a damaged one.
std::span<const uint8_t> facts_section(std::span<const uint8_t> payload);

/// The bytes of a facts section that holds no facts: its count alone.
inline constexpr size_t kNoFactsBytes = 4;

/// The BLAKE3 digest of a facts section (`facts_section`), by which `.ostrivel/reduce` knows
/// a file's facts.
core::Digest facts_section_digest(std::span<const uint8_t> section);

/// The BLAKE3 digest of a facts section that holds no facts, by which `.ostrivel/reduce` knows
/// a file that emitted none.
const core::Digest& no_facts_digest();

}  // namespace ostrivel::cache
