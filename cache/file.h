#pragma once
/// The cache file `.ostrivel/cache` of a project root: reading it whole, replacing it atomically.

#include <filesystem>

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

}  // namespace ostrivel::cache
