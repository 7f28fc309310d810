#include "cache/mark_file.h"

#include <blake3.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/file.h"
#include "cache/posix_file.h"

namespace ostrivel::cache {
namespace {

/// "OVMARKS" then the format number 1; then a count byte, the keys and a BLAKE3 of all before.
constexpr std::string_view kMarkMagic{"OVMARKS\x01", 8};
constexpr size_t kDigestBytes = 32;

void digest_of(std::span<const uint8_t> bytes, uint8_t* out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  blake3_hasher_finalize(&hasher, out, kDigestBytes);
}

std::vector<CacheKey> read_marks(const std::filesystem::path& root, const char* name) {
  std::string text;
  if (read_regular_file(root / kStateDirName / name, true, text) != ReadStatus::Read) return {};
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (bytes.size() < kMarkMagic.size() + 1 + kDigestBytes) return {};
  if (!std::equal(kMarkMagic.begin(), kMarkMagic.end(), bytes.begin())) return {};
  const size_t count = bytes[kMarkMagic.size()];
  if (count > kMarkEntries ||
      bytes.size() != kMarkMagic.size() + 1 + count * sizeof(CacheKey) + kDigestBytes) {
    return {};
  }
  uint8_t digest[kDigestBytes];
  digest_of(bytes.first(bytes.size() - kDigestBytes), digest);
  if (!std::equal(digest, digest + kDigestBytes, bytes.end() - kDigestBytes)) return {};
  std::vector<CacheKey> keys(count);
  for (size_t i = 0; i < count; ++i) {
    std::copy_n(
        bytes.begin() + static_cast<ptrdiff_t>(kMarkMagic.size() + 1 + i * sizeof(CacheKey)),
        sizeof(CacheKey), keys[i].begin());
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
  std::erase(keys, key);
  keys.insert(keys.begin(), key);
  if (keys.size() > kMarkEntries) keys.resize(kMarkEntries);
  std::vector<uint8_t> image(kMarkMagic.begin(), kMarkMagic.end());
  image.push_back(static_cast<uint8_t>(keys.size()));
  for (const CacheKey& k : keys) image.insert(image.end(), k.begin(), k.end());
  uint8_t digest[kDigestBytes];
  digest_of(image, digest);
  image.insert(image.end(), digest, digest + kDigestBytes);
  write_state_file(root, name, image);
}

}  // namespace ostrivel::cache
