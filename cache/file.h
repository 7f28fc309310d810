#pragma once
/// The cache file `.ostrivel/cache` of a project root: reading it whole, replacing it atomically.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "cache/entry.h"

namespace ostrivel::cache {

/// `<root>/.ostrivel/cache`'s entries. Never fails: a missing file, anything but a regular file
/// (links are followed), a foreign or damaged image all give an empty map.
CacheMap read_cache_file(const std::filesystem::path& root);

/// Replaces `<root>/.ostrivel/cache` with the image of `map`. The image goes to
/// `.ostrivel/cache.tmp<pid>`, made fresh (a stale file of that name is removed first, and a
/// link planted there is never followed), then renamed over the cache file. Only a real
/// directory `.ostrivel` is written into, never one reached through a link. Every failure is
/// silent: the old cache file stays and the temporary file is removed as far as possible.
void write_cache_file(const CacheMap& map, const std::filesystem::path& root);

/// The folder of a project root that holds the cache file and the other run state.
inline constexpr const char* kStateDirName = ".ostrivel";

/// Replaces `<root>/.ostrivel/<name>` with `image` the way `write_cache_file` does; silent.
void write_state_file(const std::filesystem::path& root, const char* name,
                      const std::vector<uint8_t>& image);

}  // namespace ostrivel::cache
