#include "cache/lookup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/digest.h"
#include "core/file_io.h"

namespace ostrivel::cache {

namespace {

namespace fs = std::filesystem;

// A recorded dependency never has such a path: rule file access refuses them before recording.
bool plausible_relative_path(std::string_view path) {
  if (path.starts_with('/')) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    if (path.substr(start, end - start) == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

fs::path canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  return ec ? root.lexically_normal() : canonical;
}

bool is_within(const fs::path& root, const fs::path& path) {
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

bool unchanged_below(const fs::path& canonical_root, const core::FileDependency& dependency) {
  if (!plausible_relative_path(dependency.path)) return false;
  std::error_code ec;
  const fs::path target = fs::canonical(canonical_root / dependency.path, ec);
  if (ec) return !dependency.digest;
  if (!is_within(canonical_root, target)) return false;
  // `target` has no links left; refusing one at the end keeps a swap-in from leading outside.
  // Rule file access records anything that is not a regular file as missing; so here.
  const auto bytes = core::read_whole_file(target, /*follow_link=*/false);
  if (!bytes) return !dependency.digest;
  if (!dependency.digest) return false;
  return core::blake3_digest(*bytes) == *dependency.digest;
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
    CacheHit hit{key, {}, {}};
    if (!decode_entry_but_facts(found->second.bytes, hit.entry, hit.facts)) continue;
    if (dependencies_hold(hit.entry, root, canonical)) return hit;
  }
  return std::nullopt;
}

}  // namespace ostrivel::cache
