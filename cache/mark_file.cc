/*
 * Keeps a short, sealed list of keys in a state file and answers whether a key is on it. Lookup
 * and addition share one strict reader that turns any malformed content into an empty list, so
 * adding to a damaged file starts a new list. An addition rewrites the whole file.
 */
#include "cache/mark_file.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/file.h"

namespace ostrivel::cache {
namespace {

/// "OVMARKS" then the format number 1; then a count byte, the keys and a BLAKE3 of all before.
constexpr std::string_view kMarkMagic{"OVMARKS\x01", 8};

std::vector<CacheKey> read_marks(const std::filesystem::path& root, const char* name) {
  const std::string text = read_state_file(root, name);
  const std::optional<std::span<const uint8_t>> body =
      open_state_image({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, kMarkMagic);
  if (!body || body->empty()) return {};
  const size_t count = body->front();
  // The length must match the count exactly: two keys need 1 + 2 * sizeof(CacheKey) bytes, which
  // keeps the copies below inside the body.
  if (count > kMarkEntries || body->size() != 1 + count * sizeof(CacheKey)) return {};
  std::vector<CacheKey> keys(count);
  for (size_t i = 0; i < count; ++i) {
    std::copy_n(body->begin() + static_cast<ptrdiff_t>(1 + i * sizeof(CacheKey)), sizeof(CacheKey),
                keys[i].begin());
  }
  return keys;
}

}  // namespace

bool has_mark(const std::filesystem::path& root, const char* name, const CacheKey& key) {
  const std::vector<CacheKey> keys = read_marks(root, name);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void add_mark(const std::filesystem::path& root, const char* name, const CacheKey& key) {
  std::vector<CacheKey> keys = read_marks(root, name);
  // Erasing first keeps the keys unique: a repeated key moves to the front instead of taking a
  // second slot.
  std::erase(keys, key);
  keys.insert(keys.begin(), key);
  if (keys.size() > kMarkEntries) keys.resize(kMarkEntries);
  std::vector<uint8_t> image(kMarkMagic.begin(), kMarkMagic.end());
  // The trim to `kMarkEntries` (8) is what lets the count fit one byte.
  image.push_back(static_cast<uint8_t>(keys.size()));
  for (const CacheKey& k : keys) image.insert(image.end(), k.begin(), k.end());
  seal_state_image(image);
  write_state_file(root, name, image);
}

}  // namespace ostrivel::cache
