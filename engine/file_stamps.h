#pragma once
/// What a process that checks a project run after run (a server) knows of the project's files
/// from its last run: each file's status when it was read and the digest of the bytes read, so
/// that a file whose status has not changed since need not be read and hashed again to find its
/// cache entry. A status is that of the same bytes unless the file changed within the same tick
/// of the file system's clock as the status was taken (`core::FileStamp`); a record is only
/// trusted when the file's last change lies well before the moment its status was taken
/// (`kSettledNs`), which leaves no such tick.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "cache/entry.h"
#include "core/civil_date.h"
#include "core/digest.h"
#include "core/file_stamp.h"
#include "core/position.h"

namespace ostrivel::engine {

using core::file_stamp;
using core::FileStamp;

/// `file_stamp` of `root` joined with the project path `path`, without the path's parts.
std::optional<FileStamp> file_stamp(std::string_view root, std::string_view path);

/// The cache identity (`cache::KeyHasher::finish` of it) and the date that a file's cache keys
/// were made under.
struct KeysMadeUnder {
  cache::CacheKey identity{};
  core::CivilDate today;
  friend bool operator==(const KeysMadeUnder&, const KeysMadeUnder&) = default;
};

/// A file's stamp with the digest and expiry mention of the bytes read after it was taken, and
/// the file's cache keys when they were made under `keyed_under`.
struct StampedDigest {
  FileStamp stamp;
  core::Digest content{};
  bool mentions_expiry = false;
  std::optional<KeysMadeUnder> keyed_under;
  cache::CacheKey plain_key{};
  cache::CacheKey dated_key{};
};

/// How long before its status was taken a file must have changed last for its record to be
/// trusted: far more than any file system's clock tick, and than the skew of a network file
/// system's clock.
inline constexpr int64_t kSettledNs = 5'000'000'000;

/// Whether a file whose status was `then` when it was read still holds the bytes read: its status
/// `now` is the same, and its last change lies at least `settled_ns` before `then` was taken.
bool vouches_for_same_bytes(const FileStamp& then, const FileStamp& now, int64_t settled_ns);

/// Hashes a path given as any kind of text, so that a lookup makes no string.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
};

/// The records of the files a run read, by path as the run's list gives it.
struct FileStamps {
  std::unordered_map<core::ProjectPath, StampedDigest, PathHash, std::equal_to<>> files;
  /// `kSettledNs`; tests set another.
  int64_t settled_ns = kSettledNs;
  /// What the keys of this run's files are made under, when the run tells: records made under
  /// the same keep their keys.
  std::optional<KeysMadeUnder> keys_under;

  /// The record of `path` when `now` is the status it was recorded with and the record is
  /// settled; nothing otherwise.
  const StampedDigest* find(std::string_view path, const FileStamp& now) const;
};

}  // namespace ostrivel::engine
