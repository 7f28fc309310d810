/*
 * Turns a cache identity and a file's path, content and date into BLAKE3 keys. The public feeding
 * methods end in `field`, whose prefix and bytes pass through `feed` into `pending_` or the hash
 * state. `cache_key_hasher` builds the identity, and `file_keys_of` continues a copy of it, so
 * changing the order or width of fields changes the keys and leaves stored entries unfound.
 * `lookup_candidates` and `storage_key` have to agree, since a result is found again only under a
 * key the lookup tries.
 */
#include "cache/key.h"

#include <fmt/format.h>
#include <string.h>

#include "cache/format.h"
#include "cache/little_endian.h"
#include "core/digest.h"
#include "core/position.h"
#include "core/text.h"

namespace ostrivel::cache {

KeyHasher::KeyHasher() { blake3_hasher_init(&state_); }

namespace {

constexpr size_t kFeedRun = size_t{64} << 10;

}  // namespace

void KeyHasher::feed(const uint8_t* bytes, size_t size) {
  // A large piece skips the copy into `pending_`, but the bytes already gathered come earlier in
  // the stream and must be hashed first.
  if (size >= kFeedRun) {
    flush();
    blake3_hasher_update(&state_, bytes, size);
    return;
  }
  pending_.insert(pending_.end(), bytes, bytes + size);
  if (pending_.size() >= kFeedRun) flush();
}

void KeyHasher::flush() {
  if (pending_.empty()) return;
  blake3_hasher_update(&state_, pending_.data(), pending_.size());
  pending_.clear();
}

void KeyHasher::field(std::span<const uint8_t> bytes) {
  uint8_t prefix[8];
  // Without the length, the fields "ab", "c" and "a", "bc" would hash alike.
  store_le(prefix, bytes.size(), 8);
  feed(prefix, sizeof prefix);
  feed(bytes.data(), bytes.size());
}

void KeyHasher::text(std::string_view text) {
  field({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void KeyHasher::u32(uint32_t value) {
  uint8_t bytes[4];
  store_le(bytes, value, 4);
  field(bytes);
}

void KeyHasher::u64(uint64_t value) {
  uint8_t bytes[8];
  store_le(bytes, value, 8);
  field(bytes);
}

void KeyHasher::digest(const core::Digest& digest) { field(digest); }

CacheKey KeyHasher::finish() const {
  CacheKey out;
  if (pending_.empty()) {
    blake3_hasher_finalize(&state_, out.data(), out.size());
    return out;
  }
  // An update changes the state, so pending bytes go into a copy; `file_keys_of` relies on this to
  // keep feeding after taking the plain key.
  blake3_hasher state = state_;
  blake3_hasher_update(&state, pending_.data(), pending_.size());
  blake3_hasher_finalize(&state, out.data(), out.size());
  return out;
}

std::string_view identity_version(std::string_view version) {
  const size_t first = version.find('.');
  if (first == std::string_view::npos) return version;
  // For "0.3.2" the dots are at 1 and 3, so the first 3 characters remain.
  const size_t second = version.find('.', first + 1);
  return second == std::string_view::npos ? version : version.substr(0, second);
}

KeyHasher cache_key_hasher(std::string_view version, const core::Digest& ruleset_digest,
                           const core::Digest& config_digest,
                           std::span<const LanguageAbi> languages) {
  KeyHasher hasher;
  hasher.text("ostrivel-cache");
  hasher.u32(kCacheFormat);
  hasher.text(version);
  hasher.u32(1);
  hasher.digest(ruleset_digest);
  hasher.digest(config_digest);
  // The count marks where the language list ends and a file's own fields begin.
  hasher.u64(languages.size());
  for (const LanguageAbi& language : languages) {
    hasher.text(language.id);
    hasher.u32(language.abi);
  }
  return hasher;
}

FileKeys file_keys(const KeyHasher& identity, std::string_view path, std::string_view bytes,
                   core::CivilDate today) {
  return file_keys_of(identity, path, core::blake3_digest(bytes),
                      core::contains_bytes(bytes, "expires:"), today);
}

FileKeys file_keys_of(const KeyHasher& identity, std::string_view path, const core::Digest& content,
                      bool mentions_expiry, core::CivilDate today) {
  FileKeys keys;
  keys.content = content;
  KeyHasher hasher = identity;
  hasher.text(path);
  hasher.digest(keys.content);
  keys.plain = hasher.finish();
  // The hasher already holds the plain key's fields, so the date is all that separates the two
  // keys.
  hasher.text(fmt::format("{:04}-{:02}-{:02}", unsigned{today.year}, unsigned{today.month},
                          unsigned{today.day}));
  keys.dated = hasher.finish();
  keys.mentions_expiry = mentions_expiry;
  return keys;
}

std::vector<CacheKey> lookup_candidates(const FileKeys& keys) {
  if (keys.mentions_expiry) return {keys.dated};
  return {keys.dated, keys.plain};
}

const CacheKey& storage_key(const FileKeys& keys, bool uses_today) {
  // A file mentioning "expires:" is looked up under its dated key alone, so a result stored under
  // the plain key would not be found.
  return keys.mentions_expiry || uses_today ? keys.dated : keys.plain;
}

std::string normalize_path_key(std::string_view path) { return core::to_project_path(path); }

}  // namespace ostrivel::cache
