#pragma once
/// The cache identity and the per-file keys: length-prefixed fields fed to plain BLAKE3.

#include <blake3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/entry.h"
#include "core/civil_date.h"
#include "core/file_dependency.h"

namespace ostrivel::cache {

/// A plain BLAKE3 hasher fed with fields, each preceded by its byte length as a 64-bit
/// little-endian number. Copyable: each per-file key continues a copy of the identity.
class KeyHasher {
 public:
  KeyHasher();

  /// The length prefix, then `bytes`.
  void field(std::span<const uint8_t> bytes);
  /// The text's bytes as one field.
  void text(std::string_view text);
  /// Four little-endian bytes as one field.
  void u32(uint32_t value);
  /// Eight little-endian bytes as one field.
  void u64(uint64_t value);
  /// The 32 bytes as one field.
  void digest(const core::Digest& digest);
  /// The standard 32-byte output of everything fed so far; the state is left as it was.
  CacheKey finish() const;

 private:
  // Small fields are gathered and fed in large runs, which the hash processes many chunks at a
  // time; the digest is that of the same bytes fed one by one.
  void feed(const uint8_t* bytes, size_t size);
  void flush();

  blake3_hasher state_;
  std::vector<uint8_t> pending_;
};

/// One registered language as the identity sees it: its id and its grammar's ABI version.
struct LanguageAbi {
  std::string id;
  uint32_t abi = 0;
};

/// The program version as the identity takes it: the text before its second "." ("0.3" for
/// "0.3.2"), or the whole text when it has fewer than two dots.
std::string_view identity_version(std::string_view version);

/// The cache identity: "ostrivel-cache", the format number, `version` as given, the constant 1,
/// the two digests, the number of languages, then each language's id and ABI in list order.
KeyHasher cache_key_hasher(std::string_view version, const core::Digest& ruleset_digest,
                           const core::Digest& config_digest,
                           std::span<const LanguageAbi> languages);

/// A file's two keys and whether its bytes mention "expires:".
struct FileKeys {
  CacheKey plain{};        ///< identity, path, BLAKE3 of the bytes
  CacheKey dated{};        ///< the plain key's fields, then today as "YYYY-MM-DD"
  core::Digest content{};  ///< BLAKE3 of the bytes
  bool mentions_expiry = false;
};

/// The keys of the file at `path` (exactly as the run's list gives it) with content `bytes`.
FileKeys file_keys(const KeyHasher& identity, std::string_view path, std::string_view bytes,
                   core::CivilDate today);

/// `file_keys` of bytes whose BLAKE3 digest is `content` and whose mention of "expires:" is
/// `mentions_expiry`, without the bytes.
FileKeys file_keys_of(const KeyHasher& identity, std::string_view path, const core::Digest& content,
                      bool mentions_expiry, core::CivilDate today);

/// The keys a lookup tries, in order: the dated key alone when the file mentions "expires:",
/// else the dated key, then the plain key.
std::vector<CacheKey> lookup_candidates(const FileKeys& keys);

/// The key a freshly computed result is stored under: the dated key when the file mentions
/// "expires:" or a rule read `ctx.today`, else the plain key.
const CacheKey& storage_key(const FileKeys& keys, bool uses_today);

/// A stored path as the cache uses it: invalid UTF-8 replaced by U+FFFD, every "\" turned into
/// "/", then one leading "./" removed.
std::string normalize_path_key(std::string_view path);

}  // namespace ostrivel::cache
