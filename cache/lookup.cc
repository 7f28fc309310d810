#include "cache/lookup.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/confined_read.h"
#include "core/digest.h"

namespace ostrivel::cache {

namespace {

namespace fs = std::filesystem;

fs::path canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  return ec ? root.lexically_normal() : canonical;
}

bool unchanged_below(const fs::path& canonical_root, const core::FileDependency& dependency) {
  // Confined as rule file access confines it: a path it refuses was never recorded, so one here
  // comes from elsewhere (or the tree changed under it) and counts as changed.
  const core::ConfinedRead read = core::read_confined(canonical_root, dependency.path);
  switch (read.status) {
    case core::ConfinedRead::Status::kOutsideRoot:
      return false;
    case core::ConfinedRead::Status::kMissing:
      return !dependency.digest;
    case core::ConfinedRead::Status::kRead:
      break;
  }
  if (!dependency.digest) return false;
  return core::blake3_digest(read.bytes) == *dependency.digest;
}

}  // namespace

bool dependency_unchanged(const fs::path& root, const core::FileDependency& dependency) {
  return unchanged_below(canonical_root(root), dependency);
}

namespace {

// Whether every dependency of `entry` is unchanged; the canonical root is found on first need.
bool dependencies_hold(const CacheEntry& entry, const fs::path& root,
                       std::optional<fs::path>& canonical) {
  if (!entry.dependencies.empty() && !canonical) canonical = canonical_root(root);
  return std::all_of(entry.dependencies.begin(), entry.dependencies.end(),
                     [&](const core::FileDependency& d) { return unchanged_below(*canonical, d); });
}

}  // namespace

std::optional<CacheHit> lookup_stored(const StoredPayloads& stored,
                                      std::span<const CacheKey> candidates, const fs::path& root) {
  if (stored.empty()) return std::nullopt;
  std::optional<fs::path> canonical;
  for (const CacheKey& key : candidates) {
    const auto found = stored.find(key);
    if (found == stored.end()) continue;
    CacheHit hit{key, {}, {}, found->second.facts_digest};
    if (!decode_entry_but_facts(found->second.bytes, hit.entry, hit.facts, found->second.facts)) {
      continue;
    }
    if (dependencies_hold(hit.entry, root, canonical)) return hit;
  }
  return std::nullopt;
}

}  // namespace ostrivel::cache
