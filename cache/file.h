#pragma once
/// The cache file `.ostrivel/cache` of a project root: reading it whole, replacing it atomically.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/entry.h"
#include "cache/format.h"

namespace ostrivel::cache {

/// `<root>/.ostrivel/cache`'s entries. Never fails: a missing file, anything but a regular file
/// (links are followed), a foreign or damaged image all give an empty map.
CacheMap read_cache_file(const std::filesystem::path& root);

/// The cache file as read for a run: its bytes and every entry in them, checked as
/// `read_cache_file` checks them (a defect anywhere leaves no entry at all), decoded only when
/// needed (`decode_stored`). The entries are views into `image`, which a move keeps.
struct CacheFileContents {
  std::string image;
  StoredPayloads entries;
};

/// Runs `job(i)` for every i in [0, count), on any threads, and returns when all are done.
using ForEachIndex = std::function<void(size_t count, const std::function<void(size_t)>& job)>;

/// `<root>/.ostrivel/cache` read for a run, its entries checked through `for_each` (so a caller
/// with threads can check them in parallel); the entries `read_cache_file` would give.
CacheFileContents read_cache_contents(const std::filesystem::path& root,
                                      const ForEachIndex& for_each);

/// A stored entry decoded. It was checked when read, so this gives what `read_cache_file`
/// would have.
CacheEntry decode_stored(const StoredPayload& stored);

/// Replaces `<root>/.ostrivel/cache` with the image of `map`. The image goes to
/// `.ostrivel/cache.tmp<pid>`, made fresh (a stale file of that name is removed first, and a
/// link planted there is never followed), then renamed over the cache file. Only a real
/// directory `.ostrivel` is written into, never one reached through a link. Every failure is
/// silent: the old cache file stays and the temporary file is removed as far as possible.
/// The `stored` entries are written with `map`'s as `encode_cache` merges them.
void write_cache_file(const CacheMap& map, const std::filesystem::path& root,
                      const StoredPayloads& stored = {});

/// New entries' payloads as `encode_entry` gives them, by key.
using EncodedPayloads = std::map<CacheKey, std::vector<uint8_t>>;

/// Replaces `<root>/.ostrivel/cache` as `write_cache_file` does with the entries of `fresh` and
/// `stored` in ascending key order (a key in both takes `fresh`'s; a stored entry that is not
/// canonical is encoded afresh). The image goes to the temporary file as it is made, never
/// whole in memory.
void write_cache_entries(const EncodedPayloads& fresh, const StoredPayloads& stored,
                         const std::filesystem::path& root);

/// The folder of a project root that holds the cache file and the other run state.
inline constexpr const char* kStateDirName = ".ostrivel";

/// Replaces `<root>/.ostrivel/<name>` with `image` the way `write_cache_file` does; silent.
void write_state_file(const std::filesystem::path& root, const char* name,
                      const std::vector<uint8_t>& image);

/// `<root>/.ostrivel/<name>`'s bytes; empty when it is missing or not a regular file (links are
/// followed).
std::string read_state_file(const std::filesystem::path& root, const char* name);

/// Appends the BLAKE3 digest of all of `image` so far: the trailer of a sealed state file.
void seal_state_image(std::vector<uint8_t>& image);

/// The bytes of a sealed image between `magic` and the trailer; nothing when the image does not
/// start with `magic` or its trailer does not match.
std::optional<std::span<const uint8_t>> open_state_image(std::span<const uint8_t> image,
                                                         std::string_view magic);

}  // namespace ostrivel::cache
