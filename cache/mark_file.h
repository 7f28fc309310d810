#pragma once
/// `.ostrivel/<name>` mark files: a few keys, the most recent first, each recording that an
/// earlier run established something about exactly the inputs the key digests (such as "the
/// queries of this ruleset compile"). Any defect of the file reads as "no mark".

#include <filesystem>

#include "cache/entry.h"

namespace ostrivel::cache {

/// The mark file of rulesets whose queries all compiled.
inline constexpr const char* kQueriesMarkName = "queries";

/// How many keys a mark file keeps.
inline constexpr size_t kMarkEntries = 8;

/// Whether `<root>/.ostrivel/<name>` holds `key`.
bool has_mark(const std::filesystem::path& root, const char* name, const CacheKey& key);

/// Adds `key` as the most recent mark (keeping at most `kMarkEntries`), written with the same
/// safe temporary-file-and-rename as the cache file. Every failure is silent.
void add_mark(const std::filesystem::path& root, const char* name, const CacheKey& key);

}  // namespace ostrivel::cache
