#pragma once
/// What a process that checks a project run after run (a server) knows of the project's files
/// from its last run: each file's status when it was read and the digest of the bytes read, so
/// that a file whose status has not changed since need not be read and hashed again to find its
/// cache entry.
///
/// The kernel sets a file's change time to the current time on every change of its bytes (and
/// of its size, links, owner or mode), and no call sets it to another value; a status with the
/// same device, inode, size, change time and modification time is therefore the status of the
/// same bytes, unless the file changed within the same tick of the file system's clock as the
/// status was taken. A record is only trusted when the file's last change lies well before the
/// moment its status was taken (`kSettledNs`), which leaves no such tick.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "cache/entry.h"
#include "core/civil_date.h"
#include "core/digest.h"
#include "core/position.h"

namespace ostrivel::engine {

/// The parts of a file's status that every change of its bytes changes.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t change_ns = 0;
  int64_t modify_ns = 0;
  /// The wall-clock time just before the status was taken.
  int64_t taken_ns = 0;

  /// The same status, whenever taken.
  bool same_file_as(const FileStamp& other) const;
};

/// The status of the regular file at `path` (links followed), with the time it was taken; none
/// when there is no regular file there or it cannot be examined.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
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
