#pragma once
/// Finding a file's kept result: the first candidate key whose entry's dependencies are all
/// unchanged on disk.

#include <filesystem>
#include <optional>
#include <span>

#include "cache/entry.h"
#include "cache/format.h"
#include "core/file_dependency.h"

namespace ostrivel::cache {

/// A lookup's success: the key that hit and its entry.
struct CacheHit {
  CacheKey key{};
  /// Decoded, but for its facts: those stay in `facts`.
  CacheEntry entry;
  /// The entry's facts section as stored (a view into the payload), for `decode_facts`.
  std::span<const uint8_t> facts;
  /// The digest of `facts`, when the stored entry carries it (`StoredPayload::facts_digest`).
  std::optional<core::Digest> facts_digest;
};

/// The first of `candidates` under which `stored` holds an entry whose dependencies all pass
/// `dependency_unchanged` (an entry without dependencies always qualifies), decoding only the
/// candidates found, and of the one that hits everything but its facts. A candidate whose
/// payload does not decode is passed over.
std::optional<CacheHit> lookup_stored(const StoredPayloads& stored,
                                      std::span<const CacheKey> candidates,
                                      const std::filesystem::path& root);

/// Whether the project file a dependency names is as recorded, confined as rule file access
/// confines the read that recorded it (`core::read_confined`). A path that is absolute, has a
/// ".." component or resolves (through links, even to something missing) outside `root` counts
/// as changed. A file that cannot be read (anything but a regular file) matches exactly a
/// dependency without digest; a file read matches exactly a dependency whose digest is the
/// BLAKE3 hash of its bytes.
bool dependency_unchanged(const std::filesystem::path& root,
                          const core::FileDependency& dependency);

}  // namespace ostrivel::cache
